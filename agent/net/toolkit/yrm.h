// The crypto library "libhvt7yrms.so" as the agent sees it: a context made
// once per process, digests, RSA signature verification, public keys and a
// Base64 decoder. The agent never links the library; it opens it at run time
// and calls these entry points through the pointers of brelok_bind.h. The
// library's build includes this header, so both sides agree on every type.
//
// Every call but the management ones takes the context as its first argument
// and otherwise behaves as the OpenSSL EVP function of the same name without
// the YRM_ prefix. Management calls fill a YrmStatus.
#pragma once

#include <cstddef>

extern "C" {

// Filled by every management call.
struct YrmStatus {
    int majRC;              // YRM_MAJ_*
    int minRC;              // YRM_MIN_*: what failed
    char description[256];  // the failure in words, "" on success
    int mode;               // YRM_MODE_* bits of the context after the call
};

// Major codes.
inline constexpr int YRM_MAJ_OK = 0;
inline constexpr int YRM_MAJ_WARNING = 1;  // done, with a remark in description
inline constexpr int YRM_MAJ_ERROR = 2;

// Minor codes.
inline constexpr int YRM_MIN_NONE = 0;
inline constexpr int YRM_MIN_BAD_ARGUMENT = 1;      // null context or status, bad attribute
inline constexpr int YRM_MIN_BAD_VALUE = 2;         // a value the attribute does not take
inline constexpr int YRM_MIN_NO_MEMORY = 3;
inline constexpr int YRM_MIN_STATE = 4;             // call out of order (not attached, attached twice)
inline constexpr int YRM_MIN_SELF_TEST = 5;         // a known-answer test gave another answer
inline constexpr int YRM_MIN_BUFFER_TOO_SMALL = 6;  // a value longer than the caller's buffer (cut)
inline constexpr int YRM_MIN_FORCED = 99;           // the library was told to fail this call

// Status mode bits.
inline constexpr int YRM_MODE_FIPS = 0x1;

// Attributes of YRM_SetValue and YRM_GetValue.
inline constexpr int YRM_ATTR_FIPS_MODE = 1;  // "on" | "off" (set before YRM_Attach; readable)
inline constexpr int YRM_ATTR_VERSION = 2;    // the library's version text (read only)

// Key types of YRM_d2i_PublicKey (the values of OpenSSL's EVP_PKEY_* ids).
inline constexpr int YRM_EVP_PKEY_RSA = 6;

// Longest digest YRM_EVP_DigestFinal writes.
inline constexpr int YRM_EVP_MAX_MD_SIZE = 64;

// Opaque handles.
struct YRM_CTX;
struct YRM_EVP_MD;
struct YRM_EVP_MD_CTX;
struct YRM_EVP_PKEY;
struct YRM_EVP_ENCODE_CTX;

// ---- Management, in the order of use ----

// A new context for the library installed in directory, or null (status says why).
YRM_CTX* YRM_Init(YrmStatus* status, const char* directory);
// Sets an attribute. The status's major code.
int YRM_SetValue(YRM_CTX* ctx, YrmStatus* status, int attribute, const char* value);
// Makes the context usable for the calls below; the FIPS mode is fixed from here on.
int YRM_Attach(YRM_CTX* ctx, YrmStatus* status);
// Runs the library's known-answer tests (in FIPS mode; outside it there are
// none to run and it passes). Passed when the major code is YRM_MAJ_OK.
int YRM_SelfTest(YRM_CTX* ctx, YrmStatus* status);
// Copies at most length characters of an attribute's text into buffer, and a
// terminator when the text is shorter than length (so a buffer of length + 1
// zeroed bytes always ends terminated). A longer text is cut with
// YRM_MAJ_WARNING, YRM_MIN_BUFFER_TOO_SMALL.
int YRM_GetValue(YRM_CTX* ctx, YrmStatus* status, int attribute, char* buffer, int length);
// Mixes num bytes into the random generator; they add to the system's seeding,
// never replace it, and count for no entropy.
void YRM_RAND_seed(YRM_CTX* ctx, const void* buffer, int num);
// Ends the context and frees it (ctx is invalid afterwards, also on failure).
int YRM_Cleanup(YRM_CTX* ctx, YrmStatus* status);

// ---- Digests and verification ----

// "MD5", "SHA1", "SHA256", "SHA384", "SHA512"; null for any other name.
const YRM_EVP_MD* YRM_EVP_get_digestbyname(YRM_CTX* ctx, const char* name);
YRM_EVP_MD_CTX* YRM_EVP_MD_CTX_new(YRM_CTX* ctx);
// Brings a digest context back to its freshly made state.
void YRM_EVP_MD_CTX_init(YRM_CTX* ctx, YRM_EVP_MD_CTX* md);
int YRM_EVP_MD_CTX_copy(YRM_CTX* ctx, YRM_EVP_MD_CTX* out, const YRM_EVP_MD_CTX* in);
const YRM_EVP_MD* YRM_EVP_MD_CTX_md(YRM_CTX* ctx, const YRM_EVP_MD_CTX* md);
// Releases what the digest context holds (it stays allocated); 1.
int YRM_EVP_MD_CTX_cleanup(YRM_CTX* ctx, YRM_EVP_MD_CTX* md);
void YRM_EVP_MD_CTX_free(YRM_CTX* ctx, YRM_EVP_MD_CTX* md);
// 1 on success, 0 on failure (also the verification's init).
int YRM_EVP_DigestInit(YRM_CTX* ctx, YRM_EVP_MD_CTX* md, const YRM_EVP_MD* type);
// 1 on success, 0 on failure (also the verification's update).
int YRM_EVP_DigestUpdate(YRM_CTX* ctx, YRM_EVP_MD_CTX* md, const void* data, size_t count);
// Writes the digest (YRM_EVP_MD_size bytes) and its length; 1 or 0.
int YRM_EVP_DigestFinal(YRM_CTX* ctx, YRM_EVP_MD_CTX* md, unsigned char* digest, unsigned int* length);
int YRM_EVP_MD_size(YRM_CTX* ctx, const YRM_EVP_MD* type);
// RSA PKCS#1 v1.5 check of the digest so far against signature: 1 valid,
// 0 not valid, -1 on failure.
int YRM_EVP_VerifyFinal(YRM_CTX* ctx, YRM_EVP_MD_CTX* md, const unsigned char* signature,
                        unsigned int length, YRM_EVP_PKEY* key);

// ---- Keys ----

YRM_EVP_PKEY* YRM_EVP_PKEY_new(YRM_CTX* ctx);
// The largest signature the key makes, in bytes (the modulus length for RSA).
int YRM_EVP_PKEY_size(YRM_CTX* ctx, const YRM_EVP_PKEY* key);
void YRM_EVP_PKEY_free(YRM_CTX* ctx, YRM_EVP_PKEY* key);
// A public key of the type from its DER encoding (for RSA the PKCS#1
// RSAPublicKey). With key and *key non-null the key is filled in place and
// returned; *der moves past what was read. Null on failure (*key untouched).
YRM_EVP_PKEY* YRM_d2i_PublicKey(YRM_CTX* ctx, int type, YRM_EVP_PKEY** key, const unsigned char** der,
                                long length);

// ---- Base64 (line breaks and blanks are skipped) ----

YRM_EVP_ENCODE_CTX* YRM_EVP_ENCODE_CTX_new(YRM_CTX* ctx);
void YRM_EVP_ENCODE_CTX_free(YRM_CTX* ctx, YRM_EVP_ENCODE_CTX* e);
void YRM_EVP_DecodeInit(YRM_CTX* ctx, YRM_EVP_ENCODE_CTX* e);
// Decodes length characters of text into out (at most 3/4 of the text length
// plus 3 bytes); *count receives the bytes written. -1 on a bad character,
// 0 when the padding ended the text, 1 when more may follow.
int YRM_EVP_DecodeUpdate(YRM_CTX* ctx, YRM_EVP_ENCODE_CTX* e, unsigned char* out, int* count,
                         const unsigned char* text, int length);
// The bytes of a last group still held; 1, or -1 when the text ended inside a group.
int YRM_EVP_DecodeFinal(YRM_CTX* ctx, YRM_EVP_ENCODE_CTX* e, unsigned char* out, int* count);

}  // extern "C"
