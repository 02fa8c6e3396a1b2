// Signed files: a file and beside it "<name>.sign2", the RSA PKCS#1 v1.5
// signature of the file's digest (the verification digest of
// crypto_context.h) with the verification key; the signature is exactly as
// long as the key's modulus. And the one exception, a certificate fetched
// without a signature.
#pragma once

#include <cstddef>
#include <cstdio>

inline constexpr const char* ZOR_SIGNATURE_SUFFIX = ".sign2";
// Longest certificate text taken without a signature.
inline constexpr size_t ZOR_UNSIGNED_CERT_MAX = 65536;

// The whole of an open file from its start in a new malloc'ed block (free
// it), its size in *size; null on failure.
unsigned char* readFile(FILE* file, size_t* size);

// 0 when signature (signatureLength() bytes) is valid for the whole file,
// read from its start wherever its position is; -1 otherwise, also for any
// failure on the way or without a crypto context.
int verifySignature(FILE* file, const unsigned char* signature);

// The length in bytes of a valid signature, or -1 without a key.
int signatureLength();

// Checks the file at path against the signature file at signaturePath,
// which must hold exactly signatureLength() bytes. 0 or -1. Neither file is
// followed through a final symbolic link.
int verifySignedFile(const char* path, const char* signaturePath);

// Whether a file fetched under remoteName may be kept without a signature:
// remoteName is "S" and a plain file name (no "/", not "." or "..", no
// control character), that name is none of the run's signed files
// (signedNames, count entries: every name the run fetches with a signature,
// also those still to come), and the file at path is exactly one X.509
// certificate as PEM or Base64 text. On success the file loses any execute
// permission, so nothing can run it. 0 when it may be kept, -1 otherwise.
int checkUnsignedCertificate(const char* remoteName, const char* path, const char* const* signedNames,
                             size_t count);
