// A read-only line stream over a text file that removes every white-space
// character from each line it delivers.
#pragma once

#include <cstdio>

#include "agent/common/utility/stream.h"

inline constexpr int KCF_LINE_SIZE = 1000;  // a line of up to 999 characters and its NUL

// The handle of a line stream.
struct KerConfFileHandle {
    char* path;  // owned, NUL-terminated
    FILE* file;  // null while closed
};

// A line stream over the file at path[0 .. pathLength) (not yet open);
// null when memory runs out.
Stream* newKerConfFileStream(const char* path, int pathLength);
// Closes the file if still open, frees the path, the handle and the record.
void closeKerConfFileStream(Stream* stream);

// Opens the file for reading: 0, or ZOR_STREAM_ERROR.
int zor_kcfopen(void* handle);
// The next line (at most min(999, length - 1) characters; a longer line comes
// in pieces) without its white space, copied with its NUL to buffer: the
// copied length plus one; ZOR_STREAM_END at the end of the file,
// ZOR_STREAM_ERROR on a read error, when the stream is not open or length
// is below 2.
int zor_kcfread(void* handle, void* buffer, int length, int flag);
// Always ZOR_STREAM_ERROR: the stream is read-only.
int zor_kcfwrite(void* handle, const void* data, int length, int flag);
// Closes the file; 0.
int zor_kcfclose(void* handle);
