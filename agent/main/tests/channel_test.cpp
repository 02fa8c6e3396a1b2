// The administration channel of a running daemon, driven with raw sockets:
// whole and split requests, clients that stall or leave, requests the
// daemon refuses, and peers of another user.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "agent/common/utility/fd.h"
#include "agent/main/agent_commands.h"
#include "agent/main/unix/common/cli_channel.h"
#include "agent_sandbox.h"
#include "process.h"

namespace {

using qamtest::AgentSandbox;
using zor::UniqueFd;

UniqueFd connectTo(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
    return fd;
}

CliServiceRequest request(int id, int parmNum) {
    CliServiceRequest r{};
    r.serviceId = id;
    r.parm_num = parmNum;
    return r;
}

void sendBytes(int fd, const void* data, size_t size) {
    ASSERT_EQ(::send(fd, data, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
}

// What the daemon did with a connection.
struct Outcome {
    bool answered = false;
    int answer = 0;
    int64_t elapsedMs = 0;  // until the answer or the close
};

// Waits (at most timeoutMs) for the answer or for the connection to close.
Outcome outcomeOf(int fd, int timeoutMs = 15000) {
    Outcome o;
    const int64_t start = qamtest::monotonicMs();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) == 1) {
        int value = 0;
        o.answered = ::recv(fd, &value, sizeof value, MSG_WAITALL) == static_cast<ssize_t>(sizeof value);
        o.answer = value;
    }
    o.elapsedMs = qamtest::monotonicMs() - start;
    return o;
}

class AgentChannel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(box_.run({"-g"}).exitCode, 0);
        pid_ = box_.daemonPid();
        ASSERT_GT(pid_, 0);
    }
    void TearDown() override { EXPECT_EQ(box_.stopDaemon().exitCode, 5); }

    // A whole request on a new connection and what came of it.
    Outcome ask(const CliServiceRequest& r) {
        UniqueFd fd = connectTo(box_.socketPath());
        if (!fd) return {};
        sendBytes(fd.get(), &r, sizeof r);
        return outcomeOf(fd.get());
    }

    AgentSandbox box_;
    pid_t pid_ = 0;
};

TEST_F(AgentChannel, ServesWholeSplitAndAbandonedRequests) {
    const CliServiceRequest reload = request(ZOR_CMD_RELOAD, 0);
    struct Case {
        const char* name;
        std::function<void(int fd)> client;
        bool answered;
        int minMs, maxMs;
    };
    const Case cases[] = {
        {"whole", [&](int fd) { sendBytes(fd, &reload, sizeof reload); }, true, 0, 2000},
        {"four pieces a second apart",
         [&](int fd) {
             const char* bytes = reinterpret_cast<const char*>(&reload);
             const size_t piece = sizeof reload / 4;
             for (int i = 0; i < 4; ++i) {
                 if (i > 0) std::this_thread::sleep_for(std::chrono::seconds(1));
                 sendBytes(fd, bytes + i * piece, i < 3 ? piece : sizeof reload - 3 * piece);
             }
         },
         true, 0, 2000},
        {"100 bytes, then closed", [&](int fd) { sendBytes(fd, &reload, 100); ::shutdown(fd, SHUT_WR); }, false, 0,
         2000},
        {"silence", [](int) {}, false, 4500, 7000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniqueFd fd = connectTo(box_.socketPath());
        ASSERT_TRUE(fd);
        c.client(fd.get());
        const Outcome o = outcomeOf(fd.get());
        EXPECT_EQ(o.answered, c.answered);
        if (c.answered) {
            EXPECT_EQ(o.answer, 0);
        }
        EXPECT_GE(o.elapsedMs, c.minMs);
        EXPECT_LE(o.elapsedMs, c.maxMs);
        // The next client is served.
        const Outcome next = ask(reload);
        EXPECT_TRUE(next.answered);
        EXPECT_EQ(next.answer, 0);
    }
    // A client gone before its answer: the daemon's write fails, quietly.
    for (int i = 0; i < 5; ++i) {
        UniqueFd gone = connectTo(box_.socketPath());
        ASSERT_TRUE(gone);
        sendBytes(gone.get(), &reload, sizeof reload);
    }
    EXPECT_EQ(ask(reload).answer, 0);
    EXPECT_EQ(box_.daemonPid(), pid_);
}

TEST_F(AgentChannel, RefusesBadRequestsAndCommandLineRows) {
    struct Case {
        const char* name;
        int id;
        int parmNum;
    };
    std::vector<Case> cases = {{"id 99", 99, 0}, {"id -1", -1, 0}, {"parm_num 11", ZOR_CMD_SET, 11},
                               {"parm_num -1", ZOR_CMD_SET, -1}};
    // Rows of the command line would fork the daemon, drop its lock or make it
    // wait for itself.
    for (const AgentCommand& row : agentCommands)
        if (row.inDaemon == 0) cases.push_back({row.option, row.id, 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = ask(request(c.id, c.parmNum));
        EXPECT_TRUE(o.answered);
        EXPECT_EQ(o.answer, 1);
    }
    EXPECT_EQ(box_.daemonPid(), pid_);
    EXPECT_EQ(box_.run({"-g"}).exitCode, 12);
    EXPECT_EQ(ask(request(ZOR_CMD_RELOAD, 0)).answer, 0);
}

TEST_F(AgentChannel, ServesOnlyItsOwnUserAndTheSuperuser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    // The socket's own mode keeps others out; open the way so that the
    // daemon's own check is what refuses them.
    for (const std::string& dir : {box_.root().path(), box_.root() / "/var", box_.root() / "/var/qam", box_.dataDir()})
        ASSERT_EQ(::chmod(dir.c_str(), 0711), 0) << dir;
    ASSERT_EQ(::chmod(box_.socketPath().c_str(), 0666), 0);
    const CliServiceRequest reload = request(ZOR_CMD_RELOAD, 0);
    const std::string path = box_.socketPath();
    int answer = -1;
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls from here: nobody's peer asks and reports what it got.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
        ::send(fd, &reload, sizeof reload, MSG_NOSIGNAL);
        int value = -1;
        const ssize_t n = ::recv(fd, &value, sizeof value, MSG_WAITALL);
        const int got = n == static_cast<ssize_t>(sizeof value) ? value : -1;
        (void)!::write(result[1], &got, sizeof got);
        ::_exit(0);
    }
    ::close(result[1]);
    const ssize_t reported = ::read(result[0], &answer, sizeof answer);
    ::close(result[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0) << "2: cannot change user, 3: cannot connect";
    ASSERT_EQ(reported, static_cast<ssize_t>(sizeof answer));
    EXPECT_EQ(answer, -1) << "the daemon answered a peer of user 65534";
    EXPECT_EQ(ask(reload).answer, 0);
}

}  // namespace
