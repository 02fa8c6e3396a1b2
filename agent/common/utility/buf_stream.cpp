#include "agent/common/utility/buf_stream.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "agent/common/trace/logger.h"

namespace {

int unread(const BufferedStream* b) { return b->stored - static_cast<int>(b->cur - b->data); }

// One read of the stream into data[stored .. stored + room). A kind that
// claims more bytes than it was given room for is treated as failing, so
// nothing beyond the buffer is ever counted as stored.
int readInto(BufferedStream* b, int room) {
    Stream* s = b->stream;
    if (s == nullptr || s->read == nullptr) return ZOR_STREAM_ERROR;
    const int n = s->read(s->handle, b->data + b->stored, room, 0);
    if (n > room) return ZOR_STREAM_ERROR;
    if (n > 0) b->stored += n;
    return n;
}

// A refill that brought nothing ends reading: 0 counts as the end.
int stickyStatus(BufferedStream* b, int refill) {
    b->status = refill == 0 ? ZOR_STREAM_END : refill;
    return b->status;
}

// A delimiter without bytes, or of length 0 or less, never matches.
bool validDelimiter(const StreamDelimiter* d) { return d != nullptr && d->bytes != nullptr && d->length > 0; }

// Whether delimiter d starts at data[at]; it is compared only where it fits
// wholly inside the stored bytes.
bool matchesAt(const BufferedStream* b, const StreamDelimiter* d, int at) {
    if (!validDelimiter(d)) return false;
    return at + d->length <= b->stored && std::memcmp(b->data + at, d->bytes, static_cast<size_t>(d->length)) == 0;
}

// Scans the unread bytes, from skip bytes after cur, for B, then A, at each
// position: the result code and where the delimiter starts, or 0 when
// neither occurs.
int scanDelimiters(const BufferedStream* b, const StreamDelimiter* a, const StreamDelimiter* bDelim, int skip,
                   int* at, int* delimLength) {
    for (int p = static_cast<int>(b->cur - b->data) + skip; p < b->stored; ++p) {
        if (matchesAt(b, bDelim, p)) {
            *at = p;
            *delimLength = bDelim->length;
            return BUF_TOKEN_B;
        }
        if (matchesAt(b, a, p)) {
            *at = p;
            *delimLength = a->length;
            return BUF_TOKEN_A;
        }
    }
    return 0;
}

// Doubles the buffer for a growing write; false when it cannot grow.
bool growBuffer(BufferedStream* b) {
    if (b->capacity > (INT_MAX - 1) / 2) return false;
    const int bigger = b->capacity * 2;
    const ptrdiff_t at = b->cur - b->data;
    auto* data = static_cast<unsigned char*>(std::realloc(b->data, static_cast<size_t>(bigger) + 1));
    if (data == nullptr) return false;
    std::memset(data + b->capacity, 0, static_cast<size_t>(bigger - b->capacity) + 1);
    b->data = data;
    b->cur = data + at;
    b->capacity = bigger;
    return true;
}

}  // namespace

BufferedStream* initBufferStream(int units, int unitSize, Stream* stream) {
    ZOR_TRACE_MID(ZOR_COMP_3RDPARTY, "initBufferStream()");
    if (units <= 0 || unitSize <= 0 || units > (INT_MAX - 1) / unitSize) return nullptr;
    auto* b = static_cast<BufferedStream*>(std::calloc(1, sizeof(BufferedStream)));
    if (b == nullptr) return nullptr;
    b->unitSize = unitSize;
    b->capacity = units * unitSize;
    b->data = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(b->capacity) + 1, 1));
    if (b->data == nullptr) {
        std::free(b);
        return nullptr;
    }
    b->stream = stream;
    resetBufferedStream(b);
    if (stream == nullptr || (stream->open != nullptr && stream->open(stream->handle) != 0)) {
        ZOR_TRACE_MIN(ZOR_COMP_3RDPARTY, "ERROR - Init stream");
        std::free(b->data);
        std::free(b);
        return nullptr;
    }
    return b;
}

void closeBufferedStream(BufferedStream* buffered) {
    ZOR_TRACE_MID(ZOR_COMP_3RDPARTY, "closeBufferedStream()");
    if (buffered == nullptr) return;
    std::free(buffered->data);
    Stream* s = buffered->stream;
    if (s != nullptr && s->close != nullptr) s->close(s->handle);
    std::free(buffered);
}

int resetBufferedStream(BufferedStream* buffered) {
    if (buffered == nullptr) return 0;
    buffered->stored = 0;
    buffered->cur = buffered->data;
    buffered->status = 0;
    return 0;
}

int getStoredBytes(const BufferedStream* buffered) { return buffered == nullptr ? 0 : buffered->stored; }

int getStreamStatus(const BufferedStream* buffered) { return buffered == nullptr ? 0 : buffered->status; }

int refillBufferedStream(BufferedStream* buffered, int mode) {
    if (buffered == nullptr) return 0;
    if (mode == BUF_REFILL_RESTART) {
        buffered->stored = 0;
        buffered->cur = buffered->data;
        return readInto(buffered, buffered->capacity);
    }
    if (mode != BUF_REFILL_KEEP) return 0;
    const int left = unread(buffered);
    // Only a buffer with no room at all is refused: a partly filled one with
    // nothing consumed yet (a token still arriving) can take more.
    if (left >= buffered->capacity) return BUF_REFILL_FULL;
    std::memmove(buffered->data, buffered->cur, static_cast<size_t>(left));
    buffered->stored = left;
    buffered->cur = buffered->data;
    return readInto(buffered, buffered->capacity - left);
}

int flushBufferedStream(BufferedStream* buffered) {
    if (buffered == nullptr) return ZOR_STREAM_ERROR;
    Stream* s = buffered->stream;
    if (buffered->stored == 0) {
        // Nothing to write: the stream still sees the (empty) write.
        if (s == nullptr || s->write == nullptr) return ZOR_STREAM_ERROR;
        return s->write(s->handle, buffered->data, 0, 0);
    }
    const int n = streamWriteAll(s, buffered->data, buffered->stored, 0);
    if (n > 0) {
        buffered->stored = 0;
        buffered->cur = buffered->data;
    }
    return n;
}

int writeBufferStr(BufferedStream* buffered, const void* bytes, int length, int mode) {
    if (buffered == nullptr || length <= 0) return 0;
    if (bytes == nullptr) return ZOR_STREAM_ERROR;
    const auto* p = static_cast<const unsigned char*>(bytes);
    int taken = 0;
    while (taken < length) {
        if (buffered->stored == buffered->capacity) {
            if (mode == BUF_WRITE_GROW) {
                // Memory refused: what was taken stays counted.
                if (!growBuffer(buffered)) return taken > 0 ? taken : ZOR_STREAM_ERROR;
            } else {
                const int flushed = flushBufferedStream(buffered);
                if (flushed <= 0) return taken > 0 ? taken : flushed;
            }
        }
        const int n = std::min(length - taken, buffered->capacity - buffered->stored);
        std::memcpy(buffered->data + buffered->stored, p + taken, static_cast<size_t>(n));
        buffered->stored += n;
        buffered->cur = buffered->data + buffered->stored;
        taken += n;
    }
    return taken;
}

int readBufferStr(BufferedStream* buffered, void* destination, int length) {
    if (buffered == nullptr || destination == nullptr || length <= 0) return 0;
    auto* out = static_cast<unsigned char*>(destination);
    int copied = 0;
    while (copied < length) {
        if (unread(buffered) == 0) {
            if (buffered->status != 0) break;
            const int r = refillBufferedStream(buffered, BUF_REFILL_RESTART);
            if (r <= 0) {
                stickyStatus(buffered, r);
                break;
            }
        }
        const int n = std::min(length - copied, unread(buffered));
        std::memcpy(out + copied, buffered->cur, static_cast<size_t>(n));
        buffered->cur += n;
        copied += n;
    }
    return copied > 0 ? copied : buffered->status;
}

int tokenizeStream(BufferedStream* buffered, const StreamDelimiter* a, const StreamDelimiter* b,
                   StreamToken* output, int mode) {
    ZOR_TRACE_MAX(ZOR_COMP_3RDPARTY, "tokenizeStream()");
    if (buffered == nullptr || output == nullptr) return BUF_TOKEN_NO_DELIM;
    if (output->buffer != nullptr && output->size > 0)
        std::memset(output->buffer, 0, static_cast<size_t>(output->size));
    output->used = 0;
    const int longest = std::max(validDelimiter(a) ? a->length : 0, validDelimiter(b) ? b->length : 0);
    if (longest == 0) return BUF_TOKEN_NO_DELIM;
    int settled = 0;  // unread bytes, from cur, at which neither delimiter can start
    for (;;) {
        int at = 0;
        int delimLength = 0;
        const int found = scanDelimiters(buffered, a, b, settled, &at, &delimLength);
        if (found != 0) {
            const int start = static_cast<int>(buffered->cur - buffered->data);
            const int n = at - start;
            if (n > output->size || (n > 0 && output->buffer == nullptr)) return BUF_TOKEN_TOO_LONG;
            if (n > 0) std::memcpy(output->buffer, buffered->cur, static_cast<size_t>(n));
            output->used = n;
            if (mode != BUF_TOKEN_PEEK) buffered->cur = buffered->data + at + delimLength;
            return found;
        }
        if (buffered->status != 0) return BUF_TOKEN_NO_DELIM;
        // A token may arrive over many reads: refill as long as the buffer has
        // room, and give up only when it is full of the unfinished token. The
        // positions already compared with both delimiters are not scanned again.
        settled = std::max(0, unread(buffered) - longest + 1);
        const int r = refillBufferedStream(buffered, BUF_REFILL_KEEP);
        if (r == BUF_REFILL_FULL) return BUF_TOKEN_NO_DELIM;
        if (r <= 0) {
            stickyStatus(buffered, r);
            return r;
        }
    }
}

int bufferedStreamRead(void* handle, void* buffer, int length, int /*flag*/) {
    return readBufferStr(static_cast<BufferedStream*>(handle), buffer, length);
}

int bufferedStreamWrite(void* handle, const void* data, int length, int flag) {
    return writeBufferStr(static_cast<BufferedStream*>(handle), data, length, flag);
}

int bufferedStreamClose(void* handle) {
    closeBufferedStream(static_cast<BufferedStream*>(handle));
    return 0;
}
