/*
 * Checks files before they are used: a signed one against the public key in pubKey, an unsigned
 * one by requiring a single certificate under a plain name. verifySignedFile loads the signature
 * and passes the opened file to verifySignature, which streams it through the digest;
 * checkUnsignedCertificate uses no key. ctx and pubKey are shared state that must be ready before
 * a signature can be checked. Files named by path are opened through openRegular, and the later
 * steps work on that descriptor instead of the path.
 */
#include "agent/net/toolkit/signature.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/scope_guard.h"
#include "agent/net/toolkit/brelok_bind.h"
#include "agent/net/toolkit/cert_check.h"
#include "agent/net/toolkit/crypto_context.h"

namespace {

// The file is fed to the verification in pieces of this size, so that a
// large download needs no more memory than a small one.
constexpr size_t kVerifyChunk = 65536;

// A name that stays in its directory: not empty, ".", "..", and without "/"
// or control characters.
bool isPlainFileName(const char* name) {
    if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    // The cast keeps bytes from 0x80 up, such as those of UTF-8 names, from counting as control
    // characters where char is signed.
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '/' || static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return false;
    return true;
}

// A regular file opened for reading without following a final link, or -1.
zor::UniqueFd openRegular(const char* path, struct stat& st) {
    // O_NOFOLLOW makes the open fail on a link in the last path component only; links in the
    // directories before it are still followed. The type is tested on the open descriptor, so the
    // file tested is the one read. st is filled only if the open succeeded.
    zor::UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
    return fd;
}

}  // namespace

// Reads the whole file from its start, whatever its position was, so the file must be seekable.
// The caller frees the result, which has no terminating NUL.
unsigned char* readFile(FILE* file, size_t* size) {
    if (file == nullptr || size == nullptr) return nullptr;
    if (fseeko(file, 0, SEEK_END) != 0) return nullptr;
    const off_t end = ftello(file);
    if (end < 0 || fseeko(file, 0, SEEK_SET) != 0) return nullptr;
    const size_t total = static_cast<size_t>(end);
    // An empty file still gets one byte, since malloc(0) may return null and would look like a
    // failure.
    unsigned char* data = static_cast<unsigned char*>(std::malloc(total > 0 ? total : 1));
    if (data == nullptr) return nullptr;
    size_t got = 0;
    while (got < total) {
        const size_t want = total - got < 1024 ? total - got : 1024;
        const size_t n = std::fread(data + got, 1, want, file);
        got += n;
        // The file may have shrunk since it was measured; *size then gives the bytes really read.
        // A read error also ends the loop here and is caught below.
        if (n < want) break;
    }
    if (std::ferror(file)) {
        std::free(data);
        return nullptr;
    }
    *size = got;
    return data;
}

int signatureLength() {
    if (ctx == nullptr || pubKey == nullptr) return -1;
    // The key's size serves as the exact signature length; a 2048-bit RSA key gives 256 bytes.
    const int length = yrm::YRM_EVP_PKEY_size(ctx, pubKey);
    return length > 0 ? length : -1;
}

// The signature carries no length of its own: the buffer must hold at least signatureLength()
// bytes.
int verifySignature(FILE* file, const unsigned char* signature) {
    const int length = signatureLength();
    if (file == nullptr || signature == nullptr || length < 0) return -1;
    const YRM_EVP_MD* md = yrm::YRM_EVP_get_digestbyname(ctx, verificationDigest());
    YRM_EVP_MD_CTX* digest = yrm::YRM_EVP_MD_CTX_new(ctx);
    zor::ScopeGuard freeDigest([digest] {
        if (digest != nullptr) yrm::YRM_EVP_MD_CTX_free(ctx, digest);
    });
    if (md == nullptr || digest == nullptr) return -1;
    yrm::YRM_EVP_MD_CTX_init(ctx, digest);
    if (yrm::YRM_EVP_VerifyInit(ctx, digest, md) != 1) return -1;
    // Starts from the beginning, so that the whole file is covered wherever the caller left its
    // position.
    if (fseeko(file, 0, SEEK_SET) != 0) return -1;
    std::vector<unsigned char> chunk(kVerifyChunk);
    for (;;) {
        const size_t n = std::fread(chunk.data(), 1, chunk.size(), file);
        if (n > 0 && yrm::YRM_EVP_VerifyUpdate(ctx, digest, chunk.data(), n) != 1) return -1;
        if (n < chunk.size()) break;
    }
    if (std::ferror(file)) return -1;
    // Only 1 means a match; a mismatch (0) and an error (negative) both become -1.
    return yrm::YRM_EVP_VerifyFinal(ctx, digest, signature, static_cast<unsigned int>(length), pubKey) == 1 ? 0 : -1;
}

int verifySignedFile(const char* path, const char* signaturePath) {
    const int length = signatureLength();
    if (path == nullptr || signaturePath == nullptr || length < 0) return -1;
    struct stat st;
    // With a 256-byte signature the buffer holds 257: a longer file reads as 257, a shorter one as
    // fewer than 256, and both are refused.
    std::vector<unsigned char> signature(static_cast<size_t>(length) + 1);
    {
        zor::UniqueFd sig = openRegular(signaturePath, st);
        // One byte more than a signature is read, so that a longer file shows.
        if (!sig || zor::readFull(sig.get(), signature.data(), signature.size()) != length) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "The signature file %1$s does not hold a signature of %2$d bytes",
                      signaturePath, length);
            return -1;
        }
    }
    zor::UniqueFd fd = openRegular(path, st);
    FILE* file = fd ? fdopen(fd.get(), "rb") : nullptr;
    if (file == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "The signed file %1$s cannot be opened", path);
        return -1;
    }
    // The FILE now owns the descriptor and fclose will close it, so fd must let go or it would be
    // closed twice. If fdopen fails, fd still closes it.
    fd.release();
    const int result = verifySignature(file, signature.data());
    std::fclose(file);
    return result;
}

int checkUnsignedCertificate(const char* remoteName, const char* path, const char* const* signedNames,
                             size_t count) {
    if (remoteName == nullptr || path == nullptr || remoteName[0] != 'S') return -1;
    // The leading "S" marks an unsigned file and is not part of its name: "Scert.arm" stands for
    // "cert.arm". A bare "S" leaves an empty name, which isPlainFileName refuses.
    const char* name = remoteName + 1;
    if (!isPlainFileName(name)) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "The unsigned file name %1$s is not a plain file name", remoteName);
        return -1;
    }
    // The comparison uses the name without its "S", so "Sagent.bin" is refused when "agent.bin" is
    // among the signed names.
    for (size_t i = 0; i < count; ++i)
        if (signedNames != nullptr && signedNames[i] != nullptr && std::strcmp(signedNames[i], name) == 0) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "The unsigned file %1$s would take the name of the signed file %2$s",
                      remoteName, name);
            return -1;
        }
    struct stat st;
    zor::UniqueFd fd = openRegular(path, st);
    std::string text;
    // The size from fstat turns away a large file before anything is read; the read has the same
    // limit because the file may grow in between.
    if (!fd || static_cast<size_t>(st.st_size) > ZOR_UNSIGNED_CERT_MAX ||
        zor::readToEnd(fd.get(), text, ZOR_UNSIGNED_CERT_MAX) != 0 || !isCertificateText(text.data(), text.size())) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "The unsigned file %1$s is not one certificate", path);
        return -1;
    }
    // Keeps the read and write bits and drops execute, set-user-ID, set-group-ID and sticky: 0755
    // becomes 0644.
    if (::fchmod(fd.get(), st.st_mode & 0666) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "The unsigned file %1$s cannot be made not executable", path);
        return -1;
    }
    return 0;
}
