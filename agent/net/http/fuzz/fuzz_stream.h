// The input of a fuzz target as a Stream, handed out in pieces of 1 to 7
// bytes (sizes taken from the input), so that every read boundary is tried;
// what is written to it is dropped.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/common/utility/stream.h"

namespace fuzznet {

inline void check(bool ok) {
    if (!ok) std::abort();
}

class InputStream {
public:
    explicit InputStream(std::string bytes) : bytes_(std::move(bytes)) {
        stream_ = Stream{this, nullptr, &InputStream::read, &InputStream::write, nullptr, nullptr};
    }
    Stream* stream() { return &stream_; }

private:
    static int read(void* h, void* buffer, int length, int) {
        auto* s = static_cast<InputStream*>(h);
        if (s->at_ == s->bytes_.size()) return ZOR_STREAM_END;
        size_t n = 1 + static_cast<unsigned char>(s->bytes_[s->at_]) % 7;
        n = std::min({n, static_cast<size_t>(length), s->bytes_.size() - s->at_});
        std::memcpy(buffer, s->bytes_.data() + s->at_, n);
        s->at_ += n;
        return static_cast<int>(n);
    }
    // Takes whatever is written (a request going nowhere).
    static int write(void*, const void*, int length, int) { return length; }
    std::string bytes_;
    size_t at_ = 0;
    Stream stream_{};
};

}  // namespace fuzznet
