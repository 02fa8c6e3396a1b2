// The process's one crypto context: the crypto library loaded from the
// toolkit directory, its context (in FIPS mode or not) and the public key
// that signed downloads are checked against. The daemon's start makes it
// before the worker threads run and its end releases it after they stopped;
// the checks and digests in between only read it.
//
// The verification key and digest are a setting only root can change: the
// file "/etc/qamverify.properties" (under QAM_ROOT), read when the key is
// built. Without the file the built-in key and "SHA256" hold. With it:
//   verification_key_file = <path of an "RSA PUBLIC KEY" PEM file>
//   verification_digest   = SHA256 | SHA384 | SHA512
// (either may be left out). The file and the key file must be regular files
// owned by root (or by the user the process runs as) that neither group nor
// others can write, in a directory of the same kind; anything else, a
// malformed line, an unknown digest or a key under 2048 bits fails the set-up
// rather than falling back to the built-in key.
#pragma once

#include <cstddef>

#include "agent/net/toolkit/yrm.h"

// The crypto context, or null.
extern YRM_CTX* ctx;
// The verification key, or null.
extern YRM_EVP_PKEY* pubKey;

// The built-in key: Base64 text of the DER RSAPublicKey, lines of 64
// characters each ended by a line feed (made by the build).
extern const char zorBuiltInPublicKey[];

inline constexpr const char* ZOR_VERIFY_SETTINGS_FILE = "/etc/qamverify.properties";
inline constexpr const char* ZOR_VERIFY_KEY_FILE_KEY = "verification_key_file";
inline constexpr const char* ZOR_VERIFY_DIGEST_KEY = "verification_digest";
inline constexpr const char* ZOR_VERIFY_DEFAULT_DIGEST = "SHA256";
// Keys shorter than this are refused.
inline constexpr int ZOR_VERIFY_MIN_KEY_BITS = 2048;
// Longest key file read.
inline constexpr size_t ZOR_VERIFY_KEY_FILE_MAX = 16384;

// Loads the crypto library, makes the context and the key. 0 or -1 (nothing
// kept). A second call keeps what exists.
int initZorRSAContext(const char* toolkitDir, int fips);
// Frees the key, releases the context, unloads the library.
void disposeZorRSAContext();

// A new attached context (self-tested in FIPS mode, its generator seeded), or null.
YRM_CTX* initYrmCrypto(const char* directory, int fips);
// Makes ctx once (0 when it exists); -1 for a null directory or a failure.
int setContext(const char* directory, int fips);
// Releases ctx.
void disposeContext();
// Reads the verification setting and builds pubKey once (0 when it exists);
// -1 without a context or on any failure.
int setPublicKey();
// Frees pubKey; -1 without a context.
int disposePublicKey();
// The verification key of the setting (the built-in one by default) as a
// library key, or null; also records the setting's digest.
YRM_EVP_PKEY* read_public_key(YRM_CTX* context);
// The digest name signatures are checked with ("SHA256" until the setting
// names another).
const char* verificationDigest();

// Decodes length characters of Base64 text (line breaks skipped) into
// *output, which is either a caller's buffer of at least length bytes or,
// when null, a new malloc'ed one of length + 1 bytes for the caller to free.
// The byte count; 0 when no decoder could be made, -1 without a context or
// for text that is not Base64 (a new buffer is then freed, *output null).
int varq_do_b64decode_string(YRM_CTX* context, const char* text, int length, unsigned char** output);
