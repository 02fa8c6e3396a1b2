// The one place where partial reads and writes are completed. Every caller
// that needs a whole buffer moved goes through these.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace zor {

// Reads until size bytes arrived or the end of input; retries EINTR.
// Returns the bytes read (less than size only at the end), or -1 with errno.
ssize_t readFull(int fd, void* buffer, size_t size);

// Writes every byte, retrying EINTR and short writes. 0, or -1 with errno.
int writeFull(int fd, const void* data, size_t size);

// The same for a socket: send with MSG_NOSIGNAL, so a closed peer gives EPIPE
// instead of killing the process.
int sendFull(int fd, const void* data, size_t size);

// Appends everything up to the end of input to out, refusing to hold more
// than limit bytes (EFBIG). 0, or -1 with errno.
int readToEnd(int fd, std::string& out, size_t limit);

}  // namespace zor
