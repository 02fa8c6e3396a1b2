/*
 * Loops over the system calls until a transfer is complete, the input ends or an error other than
 * EINTR occurs. The two writers share one loop and differ only in the call they pass to it.
 */
#include "agent/common/utility/io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zor {

ssize_t readFull(int fd, void* buffer, size_t size) {
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, p + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // The count of bytes already read is lost here, though they have left the descriptor.
            return -1;
        }
    }
    return static_cast<ssize_t>(done);
}

namespace {

// An EINTR failure matches none of the branches and simply goes round again with p and size
// unchanged.
template <class Op>
int putAll(const void* data, size_t size, Op op) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = op(p, size);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return -1;
        } else if (n == 0) {
            // A write of a non-empty buffer that moves nothing would loop for ever.
            errno = EIO;
            return -1;
        }
    }
    return 0;
}

}  // namespace

int writeFull(int fd, const void* data, size_t size) {
    return putAll(data, size, [fd](const char* p, size_t n) { return ::write(fd, p, n); });
}

int sendFull(int fd, const void* data, size_t size) {
    return putAll(data, size, [fd](const char* p, size_t n) { return ::send(fd, p, n, MSG_NOSIGNAL); });
}

int readToEnd(int fd, std::string& out, size_t limit) {
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // Bytes already in out count towards the limit, and the chunk that crosses it is dropped
        // whole: with limit 10000, 8192 bytes held and 3000 arriving, out stays at 8192.
        if (out.size() + static_cast<size_t>(n) > limit) {
            errno = EFBIG;
            return -1;
        }
        out.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace zor
