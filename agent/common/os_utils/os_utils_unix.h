// Random numbers, page arithmetic, file mappings and sizes, recursive
// creation and removal of directories, and listing files by suffix.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

struct List;

// A mapped file, owned by the caller between zor_file_mmap and zor_file_munmap.
struct FileMapping {
    void* addr;  // start of the mapping
    size_t len;  // mapped length
    int fd;      // the open descriptor
};

// What zor_file_mmap returns on failure.
#define ZOR_MMAP_FAILED (reinterpret_cast<void*>(-1))

// A pseudo-random number in 0 .. n-1 (n at least 1) from the system's rand.
unsigned zor_rand(unsigned n);

long zor_get_page_size();
// x modulo the page size.
int64_t zor_page_off(int64_t x);
// x when page-aligned, else rounded down (down == 1) or up to a page boundary.
int64_t zor_page_align(int64_t x, int down);
// Maps len bytes of path at offset, shared, readable and (writable) writable;
// with align the offset is rounded down and len up to pages. A missing file
// is created (mode 0640). The start address and a new FileMapping in
// *mappingOut, or ZOR_MMAP_FAILED.
void* zor_file_mmap(const char* path, int64_t offset, size_t len, int align, int writable, FileMapping** mappingOut);
// Unmaps, closes and frees. 0, or -1 when the unmapping failed.
int zor_file_munmap(FileMapping* mapping);
// Size in bytes, 0 when the path cannot be examined.
int64_t zor_get_file_size(const char* path);

// Creates path and its missing parents with mode 0700 (less the umask). 0 when
// it exists afterwards, 1 otherwise (also for a missing path over 511
// characters).
int zor_mkdir(const char* path);
// Removes a directory and everything below it, links as links. 0, or 1.
int zor_rmdir(const char* path);
// Appends dir + "/" + name of every regular file of dir whose path ends with
// suffix to a list of 1024-byte elements. The number appended, 0 when dir
// cannot be opened, -1 on failure.
int getFiles(List* list, const char* dir, const char* suffix);
