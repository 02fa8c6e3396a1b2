/*
 * Computes MD5 digests with the toolkit's EVP functions for a memory block, an open FILE or a
 * descriptor. The public functions check their source and pass a feed function to digestMd5, which
 * owns the digest state and gives the feed a sink to push bytes into. The two file variants share
 * feedChunks and differ only in how they read. The shared crypto context ctx must be set up first,
 * or the result is -1. The caller's digest is written only after every step has succeeded.
 */
#include "agent/net/toolkit/md5.h"

#include <cstring>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/scope_guard.h"
#include "agent/net/toolkit/brelok_bind.h"
#include "agent/net/toolkit/crypto_context.h"

namespace {

// The MD5 of what feed hands to its sink (a function taking data and a
// length, false on failure); feed returns false when reading failed.
template <class Feed>
int digestMd5(unsigned char* digest, Feed&& feed) {
    if (ctx == nullptr || digest == nullptr) return -1;
    const YRM_EVP_MD* md = yrm::YRM_EVP_get_digestbyname(ctx, "MD5");
    YRM_EVP_MD_CTX* state = yrm::YRM_EVP_MD_CTX_new(ctx);
    // Declared before the checks below, so that each early return frees the state; the allocation
    // itself may have failed, hence the null test.
    zor::ScopeGuard release([state] {
        if (state != nullptr) {
            yrm::YRM_EVP_MD_CTX_cleanup(ctx, state);
            yrm::YRM_EVP_MD_CTX_free(ctx, state);
        }
    });
    if (md == nullptr || state == nullptr || yrm::YRM_EVP_MD_size(ctx, md) != ZOR_MD5_SIZE) return -1;
    yrm::YRM_EVP_MD_CTX_init(ctx, state);
    if (yrm::YRM_EVP_DigestInit(ctx, state, md) != 1) return -1;
    auto sink = [state](const void* data, size_t length) {
        return yrm::YRM_EVP_DigestUpdate(ctx, state, data, length) == 1;
    };
    if (!feed(sink)) return -1;
    // The result goes into a buffer of the toolkit's largest digest size first, and its length is
    // checked before the 16 bytes are copied out.
    unsigned char out[YRM_EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (yrm::YRM_EVP_DigestFinal(ctx, state, out, &length) != 1 || length != ZOR_MD5_SIZE) return -1;
    std::memcpy(digest, out, ZOR_MD5_SIZE);
    return 0;
}

bool validChunk(int chunkSize) {
    if (chunkSize >= 1 && chunkSize <= ZOR_MD5_MAX_CHUNK) return true;
    ZOR_ERROR(ZOR_COMP_NETWORK, "MD5 chunk size %1$d is not between 1 and %2$d", chunkSize, ZOR_MD5_MAX_CHUNK);
    return false;
}

// Feeds chunks from read (a function filling a buffer, giving the bytes read
// or -1) until the first short one.
template <class Read, class Sink>
bool feedChunks(int chunkSize, Read&& read, Sink&& sink) {
    unsigned char buffer[ZOR_MD5_MAX_CHUNK];
    const size_t chunk = static_cast<size_t>(chunkSize);
    for (;;) {
        const long n = read(buffer, chunk);
        if (n < 0) return false;
        if (n > 0 && !sink(buffer, static_cast<size_t>(n))) return false;
        // A short read means the end: 1024 bytes in chunks of 512 take three reads of 512, 512 and
        // 0. The read function must therefore fill the chunk while data remains.
        if (static_cast<size_t>(n) < chunk) return true;
    }
}

}  // namespace

int hashMd5FromBuffer(const void* data, size_t length, unsigned char* digest) {
    if (data == nullptr && length != 0) return -1;
    // Empty input skips the sink, so a null data pointer never reaches the toolkit; the digest is
    // then that of no bytes.
    return digestMd5(digest, [&](auto&& sink) { return length == 0 || sink(data, length); });
}

int hashMd5(int chunkSize, FILE* file, unsigned char* digest) {
    if (file == nullptr || !validChunk(chunkSize)) return -1;
    return digestMd5(digest, [&](auto&& sink) {
        return feedChunks(
            chunkSize,
            [file](unsigned char* buffer, size_t size) -> long {
                const size_t n = std::fread(buffer, 1, size, file);
                // A short fread is the normal end of the file unless the stream's error flag is
                // set.
                return n < size && std::ferror(file) ? -1 : static_cast<long>(n);
            },
            sink);
    });
}

int hashMd5LL(int chunkSize, int fd, unsigned char* digest) {
    if (fd < 0 || !validChunk(chunkSize)) return -1;
    return digestMd5(digest, [&](auto&& sink) {
        return feedChunks(
            chunkSize, [fd](unsigned char* buffer, size_t size) -> long { return zor::readFull(fd, buffer, size); },
            sink);
    });
}
