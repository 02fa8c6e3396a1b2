#include "agent/common/utility/stream.h"

// The one loop that completes partial stream writes: a kind whose write may
// take fewer bytes than asked (a socket's single send) never loses the rest.
int streamWriteAll(Stream* stream, const void* data, int length, int flag) {
    if (length <= 0) return 0;
    if (stream == nullptr || stream->write == nullptr || data == nullptr) return ZOR_STREAM_ERROR;
    const auto* p = static_cast<const char*>(data);
    int done = 0;
    while (done < length) {
        const int n = stream->write(stream->handle, p + done, length - done, flag);
        if (n < 0) return n;
        if (n == 0 || n > length - done) return ZOR_STREAM_ERROR;
        done += n;
    }
    return done;
}
