// 200 TLS connections in a row from the agent's secure socket stream (over
// the SSL stand-in) to openssl s_server, with full handshakes and with the
// cached session resumed, side by side with openssl s_time -new and -reuse
// against the same server. The server speaks TLS 1.2, where a session is
// made in the handshake itself, so that both clients can resume without
// reading application data.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>

#include "agent/common/utility/socket_if.h"
#include "agent/common/utility/stream.h"
#include "agent/net/toolkit/brelok_env.h"
#include "agent/net/toolkit/secure_socket.h"
#include "agent/net/toolkit/ssl_manager.h"
#include "certs.h"
#include "loopback.h"
#include "process.h"
#include "qamtest.h"

namespace {

constexpr int kConnections = 200;

class Setup {
public:
    Setup() : pki_(root_.tree().path() + "/pki") {
        initSocketIF();
        const std::string data = root_.tree().mkdirs("data", 0700);
        root_.tree().mkdirs("data/keydb", 0700);
        qamtest::writeFile(data + "/keydb/cert.arm", qamtest::readFile(pki_.caCert()), 0600);
        status_ = initBrelokEnvironment(QAM_BUILD_DIR "/brelok", data.c_str(), 0);
        port_ = qamtest::freeLoopbackPort();
        server_ = std::make_unique<qamtest::BackgroundProcess>(std::vector<std::string>{
            "/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_), "-cert",
            pki_.server().cert, "-key", pki_.server().key, "-tls1_2", "-quiet"});
        qamtest::waitUntilAccepting(port_, 10000);
    }
    ~Setup() {
        server_->stop();
        closeBrelokEnvironment();
        closeSocketIF();
    }
    int port() const { return port_; }
    bool ready() const { return status_ == HVT_STATUS_WORKING; }

private:
    qamtest::QamRoot root_;
    qamtest::TestPki pki_;
    int status_ = 0;
    int port_ = 0;
    std::unique_ptr<qamtest::BackgroundProcess> server_;
};

Setup& setup() {
    static Setup s;
    return s;
}

// One connection: connect, handshake, close in order. The open's result.
int connectOnce(int port) {
    Stream* socket = newSocketStream("127.0.0.1", 9, static_cast<uint16_t>(port), 10);
    int rc = socket->open(socket->handle);
    if (rc == 0) {
        Stream* tls = newSecureSocketStream(socket);
        rc = tls->open(tls->handle);
        tls->close(tls->handle);
        closeSecureSocketStream(tls);
        socket->close(socket->handle);
    }
    closeSocketStream(socket);
    return rc;
}

void forgetPeer() {
    std::free(peerId);
    peerId = nullptr;
    peerIdLen = 0;
}

void BM_AgentTlsConnections(benchmark::State& state) {
    const bool resume = state.range(0) != 0;
    Setup& s = setup();
    if (!s.ready()) {
        state.SkipWithError("the toolkit environment did not start");
        return;
    }
    forgetPeer();
    if (resume) connectOnce(s.port());  // the session to resume
    int failed = 0;
    for (auto _ : state) {
        for (int i = 0; i < kConnections; ++i) {
            if (!resume) forgetPeer();
            failed += connectOnce(s.port()) != 0;
        }
    }
    if (failed != 0) state.SkipWithError("a connection failed");
    state.counters["connections/s"] =
        benchmark::Counter(static_cast<double>(kConnections) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AgentTlsConnections)->ArgName("resume")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// openssl s_time for a few seconds against the same server: its own count
// of connections over real seconds.
void BM_OpensslSTime(benchmark::State& state) {
    const bool resume = state.range(0) != 0;
    Setup& s = setup();
    double connections = 0, seconds = 0;
    const std::regex line(R"((\d+) connections in (\d+) real seconds)");
    for (auto _ : state) {
        const qamtest::RunResult r =
            qamtest::run({"/usr/bin/openssl", "s_time", "-connect", "127.0.0.1:" + std::to_string(s.port()),
                          resume ? "-reuse" : "-new", "-time", "3"});
        std::smatch m;
        if (!std::regex_search(r.out, m, line)) {
            state.SkipWithError("s_time gave no count");
            return;
        }
        connections += std::stod(m[1]);
        seconds += std::stod(m[2]);
    }
    state.counters["connections/s"] = benchmark::Counter(seconds > 0 ? connections / seconds : 0);
}
BENCHMARK(BM_OpensslSTime)->ArgName("reuse")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
