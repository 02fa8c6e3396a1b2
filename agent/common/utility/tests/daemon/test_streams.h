// Stream kinds for the tests of the buffered stream and the protocol text
// layer: a real socketpair whose peer trickles its bytes 1-3 at a time and
// whose write side takes 1-3 bytes per call (so every short count is real),
// and a scripted stream for exact call counts and injected failures.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/stream.h"

namespace teststreams {

// Our end of a socketpair as a Stream; the peer is driven by two threads:
// one sends `toSend` in pieces of 1-3 bytes and then shuts its write side,
// the other collects everything we write until we shut ours.
class TricklingPeer {
public:
    explicit TricklingPeer(std::string toSend, unsigned seed = 1) : rng_(seed) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
        ours_.reset(fds[0]);
        theirs_.reset(fds[1]);
        stream_ = Stream{this, nullptr, &TricklingPeer::read, &TricklingPeer::write, &TricklingPeer::closeOurs,
                         nullptr};
        sender_ = std::thread([this, bytes = std::move(toSend), seed] {
            std::mt19937 r(seed * 7 + 1);
            for (size_t i = 0; i < bytes.size();) {
                const size_t n = std::min<size_t>(1 + r() % 3, bytes.size() - i);
                if (zor::sendFull(theirs_.get(), bytes.data() + i, n) != 0) break;
                i += n;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            ::shutdown(theirs_.get(), SHUT_WR);
        });
        receiver_ = std::thread([this] {
            char chunk[4096];
            for (;;) {
                const ssize_t n = ::recv(theirs_.get(), chunk, sizeof chunk, 0);
                if (n <= 0) break;
                received_.append(chunk, static_cast<size_t>(n));
            }
        });
    }
    ~TricklingPeer() {
        // Both directions, so that a sender still blocked on a full socket ends too.
        ::shutdown(ours_.get(), SHUT_RDWR);
        sender_.join();
        if (receiver_.joinable()) receiver_.join();
    }
    TricklingPeer(const TricklingPeer&) = delete;
    TricklingPeer& operator=(const TricklingPeer&) = delete;

    Stream* stream() { return &stream_; }
    // Everything the peer received, once we have finished writing.
    const std::string& received() {
        shutdownOurs();
        if (receiver_.joinable()) receiver_.join();
        return received_;
    }
    // Bytes our end has sent so far.
    size_t sent() const { return sent_; }
    int reads() const { return reads_; }
    int writes() const { return writes_; }
    int closes() const { return closes_; }

private:
    static TricklingPeer* self(void* h) { return static_cast<TricklingPeer*>(h); }
    static int read(void* h, void* buffer, int length, int) {
        TricklingPeer* p = self(h);
        ++p->reads_;
        const ssize_t n = ::recv(p->ours_.get(), buffer, static_cast<size_t>(length), 0);
        if (n > 0) return static_cast<int>(n);
        return n == 0 ? ZOR_STREAM_END : ZOR_STREAM_ERROR;
    }
    // One send of at most 1-3 bytes: a short count on nearly every call.
    static int write(void* h, const void* data, int length, int) {
        TricklingPeer* p = self(h);
        ++p->writes_;
        const size_t n = std::min<size_t>(static_cast<size_t>(length), 1 + p->rng_() % 3);
        const ssize_t sent = ::send(p->ours_.get(), data, n, MSG_NOSIGNAL);
        if (sent > 0) p->sent_ += static_cast<size_t>(sent);
        return sent >= 0 ? static_cast<int>(sent) : ZOR_STREAM_ERROR;
    }
    static int closeOurs(void* h) {
        ++self(h)->closes_;
        self(h)->shutdownOurs();
        return 0;
    }
    void shutdownOurs() { ::shutdown(ours_.get(), SHUT_WR); }

    std::mt19937 rng_;
    zor::UniqueFd ours_, theirs_;
    Stream stream_{};
    std::thread sender_, receiver_;
    std::string received_;
    size_t sent_ = 0;
    int reads_ = 0, writes_ = 0, closes_ = 0;
};

// A stream that serves reads from a script (pieces of bytes or codes) and
// records writes, failing them with writeFailure once failAfter bytes went.
class ScriptedStream {
public:
    struct Step {
        std::string bytes;
        int code = 0;  // when not 0, the read gives this instead
    };
    explicit ScriptedStream(std::deque<Step> script = {}) : script_(std::move(script)) {
        stream_ = Stream{this, &ScriptedStream::open, &ScriptedStream::read, &ScriptedStream::write,
                         &ScriptedStream::close, nullptr};
    }
    Stream* stream() { return &stream_; }

    int openResult = 0;
    size_t failAfter = SIZE_MAX;
    int writeFailure = ZOR_STREAM_ERROR;
    std::string written;
    int reads = 0, writes = 0, opens = 0, closes = 0;
    std::vector<int> writeLengths;

private:
    static ScriptedStream* self(void* h) { return static_cast<ScriptedStream*>(h); }
    static int open(void* h) {
        ++self(h)->opens;
        return self(h)->openResult;
    }
    static int read(void* h, void* buffer, int length, int) {
        ScriptedStream* s = self(h);
        ++s->reads;
        if (s->script_.empty()) return ZOR_STREAM_END;
        Step& step = s->script_.front();
        if (step.code != 0) {
            const int code = step.code;
            s->script_.pop_front();
            return code;
        }
        const size_t n = std::min(step.bytes.size() - s->offset_, static_cast<size_t>(length));
        std::memcpy(buffer, step.bytes.data() + s->offset_, n);
        s->offset_ += n;
        if (s->offset_ == step.bytes.size()) {
            s->script_.pop_front();
            s->offset_ = 0;
        }
        return static_cast<int>(n);
    }
    static int write(void* h, const void* data, int length, int) {
        ScriptedStream* s = self(h);
        ++s->writes;
        s->writeLengths.push_back(length);
        if (s->written.size() + static_cast<size_t>(length) > s->failAfter) return s->writeFailure;
        s->written.append(static_cast<const char*>(data), static_cast<size_t>(length));
        return length;
    }
    static int close(void* h) {
        ++self(h)->closes;
        return 0;
    }

    std::deque<Step> script_;
    size_t offset_ = 0;  // bytes of the first step already read
    Stream stream_{};
};

}  // namespace teststreams
