// Stand-in of the crypto library "libhvt7yrms.so" over OpenSSL 3: the calls
// of yrm.h, thread-safe (a context is only read once attached; every digest
// context belongs to its caller).
//
// FIPS mode "on" only marks the context and makes YRM_SelfTest run the
// known-answer tests below (there is no FIPS provider behind it); every
// digest, MD5 included, stays available in both modes.
//
// Test switch: the environment variable YRM_STANDIN_FAIL, read by YRM_Init,
// names entry points (comma-separated) that fail for the context made then,
// e.g. YRM_STANDIN_FAIL=YRM_SelfTest. The agent never reads it.
#include "agent/net/toolkit/yrm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#ifndef YRM_STANDIN_VERSION
// A build may define its own value; YRM_GetValue puts it into the version text.
#define YRM_STANDIN_VERSION "0.0.0.0"
#endif

// The state behind each call. YRM_Init fills directory and failing, YRM_SetValue may change fips
// until YRM_Attach sets attached, and nothing clears attached again before YRM_Cleanup deletes the
// object.
struct YRM_CTX {
    std::string directory;
    std::vector<std::string> failing;  // entry points told to fail
    bool fips = false;
    bool attached = false;
};

namespace {

const char kFailVariable[] = "YRM_STANDIN_FAIL";

// Splits the list at its commas and drops empty names, so "A,,B" gives A and B. Spaces are kept,
// and a name written with one matches no call.
std::vector<std::string> failingCalls() {
    std::vector<std::string> names;
    const char* list = std::getenv(kFailVariable);
    if (list == nullptr) return names;
    std::string_view rest(list);
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        if (!name.empty()) names.emplace_back(name);
        // The last name has no comma after it. Without this exit npos + 1 would wrap to 0, nothing
        // would be removed and the loop would not end.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return names;
}

// A null context counts as not forced; refusal and usable test for null themselves.
bool forced(const YRM_CTX* c, std::string_view call) {
    if (c == nullptr || c->failing.empty()) return false;
    for (const std::string& name : c->failing)
        if (name == call) return true;
    return false;
}

// Whether an EVP-style call may run on c.
bool usable(const YRM_CTX* c, std::string_view call) { return c != nullptr && c->attached && !forced(c, call); }

// Fills the status if the caller gave one and returns maj, so that a call can report and return in
// one statement. Text longer than the description is cut, and the mode shows FIPS only for a
// context that has it on.
int report(const YRM_CTX* c, YrmStatus* status, int maj, int min, const char* text) {
    if (status != nullptr) {
        status->majRC = maj;
        status->minRC = min;
        std::snprintf(status->description, sizeof status->description, "%s", text);
        status->mode = (c != nullptr && c->fips) ? YRM_MODE_FIPS : 0;
    }
    return maj;
}

int ok(const YRM_CTX* c, YrmStatus* status) { return report(c, status, YRM_MAJ_OK, YRM_MIN_NONE, ""); }

// The failure common to every management call, or -1 when the call may go on.
int refusal(const YRM_CTX* c, YrmStatus* status, const char* call) {
    // Callers go on when the result is negative and return it otherwise, so the major codes
    // reported here must not be negative.
    if (c == nullptr) return report(c, status, YRM_MAJ_ERROR, YRM_MIN_BAD_ARGUMENT, "no context");
    if (forced(c, call)) {
        char text[128];
        std::snprintf(text, sizeof text, "%s failed on request (%s)", call, kFailVariable);
        return report(c, status, YRM_MAJ_ERROR, YRM_MIN_FORCED, text);
    }
    return -1;
}

// Holds the function rather than its result, because OpenSSL hands out its digests through calls.
struct Digest {
    const char* name;
    const EVP_MD* (*md)();
};
const Digest kDigests[] = {
    {"MD5", EVP_md5}, {"SHA1", EVP_sha1}, {"SHA256", EVP_sha256}, {"SHA384", EVP_sha384}, {"SHA512", EVP_sha512},
};

// Known answers of the self-test: the digest of "abc" (FIPS 180 and RFC 1321 examples).
struct Answer {
    const char* digest;
    const char* hex;
};
// Each name here must also be in kDigests, or answerHolds fails for it. SHA384 has no entry, so
// the self-test does not cover it.
const Answer kAnswers[] = {
    {"MD5", "900150983cd24fb0d6963f7d28e17f72"},
    {"SHA1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"SHA256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"SHA512",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
     "2a9ac94fa54ca49f"},
};

// The match is exact and case-sensitive: "SHA256" is found, "sha256" and "SHA-256" give null.
const EVP_MD* digestNamed(const char* name) {
    if (name == nullptr) return nullptr;
    for (const Digest& d : kDigests)
        if (std::strcmp(d.name, name) == 0) return d.md();
    return nullptr;
}

// Looks the digest up by name as callers do, so the self-test covers the table as well as the
// computation.
bool answerHolds(const Answer& a) {
    const EVP_MD* md = digestNamed(a.digest);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (md == nullptr || EVP_Digest("abc", 3, out, &length, md, nullptr) != 1) return false;
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    // Each byte becomes two digits at offset 2 * i, and the size of 3 leaves room for the
    // terminator that the next byte overwrites. The 32 bytes of SHA256 thus give 64 characters.
    for (unsigned int i = 0; i < length; ++i) std::snprintf(hex + 2 * i, 3, "%02x", out[i]);
    hex[2 * length] = '\0';
    return std::strcmp(hex, a.hex) == 0;
}

// Four characters without padding decode to exactly three bytes. With padding EVP_DecodeBlock
// would count the filler bytes too.
bool base64AnswerHolds() {
    unsigned char out[8];
    return EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>("YWJj"), 4) == 3 &&
           std::memcmp(out, "abc", 3) == 0;
}

// The handles given to callers are the OpenSSL objects themselves under another type, with no
// wrapper around them. These casts undo the ones made where the handles are returned.
EVP_MD_CTX* md(YRM_EVP_MD_CTX* m) { return reinterpret_cast<EVP_MD_CTX*>(m); }
const EVP_MD* type(const YRM_EVP_MD* t) { return reinterpret_cast<const EVP_MD*>(t); }
EVP_PKEY* key(YRM_EVP_PKEY* k) { return reinterpret_cast<EVP_PKEY*>(k); }
EVP_ENCODE_CTX* enc(YRM_EVP_ENCODE_CTX* e) { return reinterpret_cast<EVP_ENCODE_CTX*>(e); }

}  // namespace

extern "C" {

// Reads the switch before there is a context, so that this call can be made to fail too. Every
// failure returns null with the reason in status only; on success the caller owns the context and
// ends it with YRM_Cleanup.
YRM_CTX* YRM_Init(YrmStatus* status, const char* directory) {
    std::vector<std::string> failing = failingCalls();
    for (const std::string& name : failing)
        if (name == "YRM_Init") {
            report(nullptr, status, YRM_MAJ_ERROR, YRM_MIN_FORCED, "YRM_Init failed on request");
            return nullptr;
        }
    if (directory == nullptr) {
        report(nullptr, status, YRM_MAJ_ERROR, YRM_MIN_BAD_ARGUMENT, "no directory");
        return nullptr;
    }
    // With nothrow a failed allocation of the context becomes a status instead of an exception.
    YRM_CTX* c = new (std::nothrow) YRM_CTX;
    if (c == nullptr) {
        report(nullptr, status, YRM_MAJ_ERROR, YRM_MIN_NO_MEMORY, "out of memory");
        return nullptr;
    }
    c->directory = directory;
    c->failing = std::move(failing);
    ok(c, status);
    return c;
}

int YRM_SetValue(YRM_CTX* c, YrmStatus* status, int attribute, const char* value) {
    if (const int r = refusal(c, status, "YRM_SetValue"); r >= 0) return r;
    if (attribute != YRM_ATTR_FIPS_MODE)
        return report(c, status, YRM_MAJ_ERROR, YRM_MIN_BAD_ARGUMENT, "attribute cannot be set");
    // Refusing the change here keeps fips constant for threads that share an attached context.
    if (c->attached) return report(c, status, YRM_MAJ_ERROR, YRM_MIN_STATE, "FIPS mode is fixed once attached");
    if (value != nullptr && std::strcmp(value, "on") == 0)
        c->fips = true;
    else if (value != nullptr && std::strcmp(value, "off") == 0)
        c->fips = false;
    else
        return report(c, status, YRM_MAJ_ERROR, YRM_MIN_BAD_VALUE, "FIPS mode is \"on\" or \"off\"");
    return ok(c, status);
}

int YRM_Attach(YRM_CTX* c, YrmStatus* status) {
    if (const int r = refusal(c, status, "YRM_Attach"); r >= 0) return r;
    // A second attach is an error, not a repeat without effect.
    if (c->attached) return report(c, status, YRM_MAJ_ERROR, YRM_MIN_STATE, "already attached");
    c->attached = true;
    return ok(c, status);
}

int YRM_SelfTest(YRM_CTX* c, YrmStatus* status) {
    if (const int r = refusal(c, status, "YRM_SelfTest"); r >= 0) return r;
    if (!c->attached) return report(c, status, YRM_MAJ_ERROR, YRM_MIN_STATE, "not attached");
    // With FIPS mode off the call succeeds without running a test.
    if (!c->fips) return ok(c, status);
    // The first wrong answer ends the test, and its digest is named in the description.
    for (const Answer& a : kAnswers)
        if (!answerHolds(a)) {
            char text[64];
            std::snprintf(text, sizeof text, "known-answer test of %s failed", a.digest);
            return report(c, status, YRM_MAJ_ERROR, YRM_MIN_SELF_TEST, text);
        }
    if (!base64AnswerHolds())
        return report(c, status, YRM_MAJ_ERROR, YRM_MIN_SELF_TEST, "known-answer test of Base64 failed");
    return ok(c, status);
}

int YRM_GetValue(YRM_CTX* c, YrmStatus* status, int attribute, char* buffer, int length) {
    if (const int r = refusal(c, status, "YRM_GetValue"); r >= 0) return r;
    if (buffer == nullptr || length < 0) return report(c, status, YRM_MAJ_ERROR, YRM_MIN_BAD_ARGUMENT, "no buffer");
    std::string text;
    if (attribute == YRM_ATTR_VERSION)
        text = std::string("Yrm ") + YRM_STANDIN_VERSION + " (stand-in over " + OpenSSL_version(OPENSSL_VERSION) + ")";
    else if (attribute == YRM_ATTR_FIPS_MODE)
        text = c->fips ? "on" : "off";
    else
        return report(c, status, YRM_MAJ_ERROR, YRM_MIN_BAD_ARGUMENT, "unknown attribute");
    const size_t room = static_cast<size_t>(length);
    // Copies what fits and adds a terminator only if there is room. For "off", a length of 4 gives
    // a terminated string, 3 gives the three letters without a terminator and still succeeds, and
    // 2 gives "of" with a warning.
    std::memcpy(buffer, text.data(), std::min(room, text.size()));
    if (text.size() < room) buffer[text.size()] = '\0';
    if (text.size() > room) return report(c, status, YRM_MAJ_WARNING, YRM_MIN_BUFFER_TOO_SMALL, "value cut");
    return ok(c, status);
}

// There is no result to return, so an unusable context or an empty buffer is passed over silently.
void YRM_RAND_seed(YRM_CTX* c, const void* buffer, int num) {
    if (!usable(c, "YRM_RAND_seed") || buffer == nullptr || num <= 0) return;
    // An entropy estimate of 0: the bytes are mixed in, the system's seeding stays what counts.
    RAND_add(buffer, num, 0.0);
}

int YRM_Cleanup(YRM_CTX* c, YrmStatus* status) {
    if (c == nullptr) return report(c, status, YRM_MAJ_ERROR, YRM_MIN_BAD_ARGUMENT, "no context");
    // Asked before the delete, because the list of failing calls belongs to the context. A forced
    // failure changes only the status: the context is gone either way, and the reports below
    // therefore get null in its place.
    const bool fail = forced(c, "YRM_Cleanup");
    delete c;
    if (fail) return report(nullptr, status, YRM_MAJ_ERROR, YRM_MIN_FORCED, "YRM_Cleanup failed on request");
    return ok(nullptr, status);
}

// The result belongs to OpenSSL and is not freed by the caller. Null stands for an unknown name as
// well as for a context that is null, not attached or told to fail.
const YRM_EVP_MD* YRM_EVP_get_digestbyname(YRM_CTX* c, const char* name) {
    if (!usable(c, "YRM_EVP_get_digestbyname")) return nullptr;
    return reinterpret_cast<const YRM_EVP_MD*>(digestNamed(name));
}

// The caller owns the result and releases it with YRM_EVP_MD_CTX_free.
YRM_EVP_MD_CTX* YRM_EVP_MD_CTX_new(YRM_CTX* c) {
    if (!usable(c, "YRM_EVP_MD_CTX_new")) return nullptr;
    return reinterpret_cast<YRM_EVP_MD_CTX*>(EVP_MD_CTX_new());
}

void YRM_EVP_MD_CTX_init(YRM_CTX* c, YRM_EVP_MD_CTX* m) {
    if (usable(c, "YRM_EVP_MD_CTX_init") && m != nullptr) EVP_MD_CTX_reset(md(m));
}

// Replaces whatever out held. A copy lets a caller finish the digest of the data so far while the
// original takes more.
int YRM_EVP_MD_CTX_copy(YRM_CTX* c, YRM_EVP_MD_CTX* out, const YRM_EVP_MD_CTX* in) {
    if (!usable(c, "YRM_EVP_MD_CTX_copy") || out == nullptr || in == nullptr) return 0;
    return EVP_MD_CTX_copy(md(out), reinterpret_cast<const EVP_MD_CTX*>(in));
}

// The digest is borrowed from OpenSSL, and it is null while m has not been initialised with one.
const YRM_EVP_MD* YRM_EVP_MD_CTX_md(YRM_CTX* c, const YRM_EVP_MD_CTX* m) {
    if (!usable(c, "YRM_EVP_MD_CTX_md") || m == nullptr) return nullptr;
    return reinterpret_cast<const YRM_EVP_MD*>(EVP_MD_CTX_get0_md(reinterpret_cast<const EVP_MD_CTX*>(m)));
}

// Empties m but does not free it: it can be initialised again and still needs YRM_EVP_MD_CTX_free.
int YRM_EVP_MD_CTX_cleanup(YRM_CTX* c, YRM_EVP_MD_CTX* m) {
    if (!usable(c, "YRM_EVP_MD_CTX_cleanup") || m == nullptr) return 0;
    return EVP_MD_CTX_reset(md(m));
}

void YRM_EVP_MD_CTX_free(YRM_CTX* c, YRM_EVP_MD_CTX* m) {
    (void)c;  // freeing never fails, also on a context told to
    // Null is accepted by OpenSSL and does nothing.
    EVP_MD_CTX_free(md(m));
}

int YRM_EVP_DigestInit(YRM_CTX* c, YRM_EVP_MD_CTX* m, const YRM_EVP_MD* t) {
    if (!usable(c, "YRM_EVP_DigestInit") || m == nullptr || t == nullptr) return 0;
    return EVP_DigestInit_ex(md(m), type(t), nullptr);
}

int YRM_EVP_DigestUpdate(YRM_CTX* c, YRM_EVP_MD_CTX* m, const void* data, size_t count) {
    // Null data is allowed with a count of 0, so an empty piece of input is no error.
    if (!usable(c, "YRM_EVP_DigestUpdate") || m == nullptr || (data == nullptr && count != 0)) return 0;
    return EVP_DigestUpdate(md(m), data, count);
}

// The buffer needs room for YRM_EVP_MD_size bytes, and length may be null. Afterwards m needs a
// new YRM_EVP_DigestInit before it takes more data.
int YRM_EVP_DigestFinal(YRM_CTX* c, YRM_EVP_MD_CTX* m, unsigned char* digest, unsigned int* length) {
    if (!usable(c, "YRM_EVP_DigestFinal") || m == nullptr || digest == nullptr) return 0;
    return EVP_DigestFinal_ex(md(m), digest, length);
}

int YRM_EVP_MD_size(YRM_CTX* c, const YRM_EVP_MD* t) {
    if (!usable(c, "YRM_EVP_MD_size") || t == nullptr) return -1;
    return EVP_MD_get_size(type(t));
}

// Expects the signed data to have gone through YRM_EVP_DigestUpdate already. Only 1 means that the
// signature holds: 0 is a mismatch, and refused arguments give -1, which a plain test for nonzero
// would take for success.
int YRM_EVP_VerifyFinal(YRM_CTX* c, YRM_EVP_MD_CTX* m, const unsigned char* signature, unsigned int length,
                        YRM_EVP_PKEY* k) {
    if (!usable(c, "YRM_EVP_VerifyFinal") || m == nullptr || signature == nullptr || k == nullptr) return -1;
    return EVP_VerifyFinal(md(m), signature, length, key(k));
}

YRM_EVP_PKEY* YRM_EVP_PKEY_new(YRM_CTX* c) {
    if (!usable(c, "YRM_EVP_PKEY_new")) return nullptr;
    return reinterpret_cast<YRM_EVP_PKEY*>(EVP_PKEY_new());
}

// The size is in bytes, 256 for an RSA key of 2048 bits; 0 stands for a refused call.
int YRM_EVP_PKEY_size(YRM_CTX* c, const YRM_EVP_PKEY* k) {
    if (!usable(c, "YRM_EVP_PKEY_size") || k == nullptr) return 0;
    return EVP_PKEY_get_size(reinterpret_cast<const EVP_PKEY*>(k));
}

void YRM_EVP_PKEY_free(YRM_CTX* c, YRM_EVP_PKEY* k) {
    (void)c;
    EVP_PKEY_free(key(k));
}

// Reads an RSA key in the PKCS#1 form and, on success, moves *der past the bytes used, so callers
// should pass a copy of their pointer. k may be null; other key types are refused before OpenSSL
// sees them.
YRM_EVP_PKEY* YRM_d2i_PublicKey(YRM_CTX* c, int keyType, YRM_EVP_PKEY** k, const unsigned char** der, long length) {
    if (!usable(c, "YRM_d2i_PublicKey") || der == nullptr || *der == nullptr || length <= 0) return nullptr;
    if (keyType != YRM_EVP_PKEY_RSA) return nullptr;
    return reinterpret_cast<YRM_EVP_PKEY*>(
        d2i_PublicKey(EVP_PKEY_RSA, reinterpret_cast<EVP_PKEY**>(k), der, length));
}

YRM_EVP_ENCODE_CTX* YRM_EVP_ENCODE_CTX_new(YRM_CTX* c) {
    if (!usable(c, "YRM_EVP_ENCODE_CTX_new")) return nullptr;
    return reinterpret_cast<YRM_EVP_ENCODE_CTX*>(EVP_ENCODE_CTX_new());
}

void YRM_EVP_ENCODE_CTX_free(YRM_CTX* c, YRM_EVP_ENCODE_CTX* e) {
    (void)c;
    EVP_ENCODE_CTX_free(enc(e));
}

void YRM_EVP_DecodeInit(YRM_CTX* c, YRM_EVP_ENCODE_CTX* e) {
    // Must come before the first YRM_EVP_DecodeUpdate, also when e is used for another text.
    if (usable(c, "YRM_EVP_DecodeInit") && e != nullptr) EVP_DecodeInit(enc(e));
}

int YRM_EVP_DecodeUpdate(YRM_CTX* c, YRM_EVP_ENCODE_CTX* e, unsigned char* out, int* count,
                         const unsigned char* text, int length) {
    // Set before the checks, so that a caller who advances by *count after a refused call moves by
    // nothing.
    if (count != nullptr) *count = 0;
    if (!usable(c, "YRM_EVP_DecodeUpdate") || e == nullptr || out == nullptr || count == nullptr ||
        text == nullptr || length < 0)
        return -1;
    // A result of 0 is no failure but the end of the Base64 data; 1 means that more may follow,
    // and -1 is an error.
    return EVP_DecodeUpdate(enc(e), out, count, text, length);
}

int YRM_EVP_DecodeFinal(YRM_CTX* c, YRM_EVP_ENCODE_CTX* e, unsigned char* out, int* count) {
    if (count != nullptr) *count = 0;
    if (!usable(c, "YRM_EVP_DecodeFinal") || e == nullptr || out == nullptr || count == nullptr) return -1;
    // Fails with -1 if characters are left over that do not make a full group of four.
    return EVP_DecodeFinal(enc(e), out, count);
}

}  // extern "C"
