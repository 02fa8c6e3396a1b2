// MD5 digests through the crypto context (crypto_context.h): of a memory
// block, of the rest of an open file, of the rest of a descriptor. Each call
// makes its own digest context, so several threads may digest at once.
#pragma once

#include <cstddef>
#include <cstdio>

inline constexpr int ZOR_MD5_SIZE = 16;
// Largest chunk the file digests read at a time.
inline constexpr int ZOR_MD5_MAX_CHUNK = 512;

// MD5 of length bytes into digest (ZOR_MD5_SIZE bytes). 0 or -1.
int hashMd5FromBuffer(const void* data, size_t length, unsigned char* digest);
// MD5 of the file from its current position to its end, read in chunks of
// chunkSize (1 to ZOR_MD5_MAX_CHUNK) bytes. 0 or -1.
int hashMd5(int chunkSize, FILE* file, unsigned char* digest);
// The same over a file descriptor.
int hashMd5LL(int chunkSize, int fd, unsigned char* digest);
