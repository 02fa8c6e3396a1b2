// Signals of a running service: a storm of SIGHUP while the command line
// asks for reloads, then SIGTERM. Under the sanitizer builds the service
// reports any fault on its standard error, which the test reads.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent_sandbox.h"
#include "process.h"

namespace {

using qamtest::AgentSandbox;

// Starts the agent in the foreground as a child process, waits until it answers reloads, then
// sends SIGHUP from a second thread while this one keeps asking for reloads. The storm is joined
// before SIGTERM is sent, and the error log is read after the child has been reaped, when its
// output is complete.
TEST(AgentSignalsThreaded, SighupStormDuringReloads) {
    AgentSandbox box;
    const std::string log = box.root().tree() / "service.err";
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    std::map<std::string, std::optional<std::string>> env = box.environment();
    // ThreadSanitizer then carries on after a report, so the service lives on to the SIGTERM step.
    env["TSAN_OPTIONS"] = std::string("halt_on_error=0");
    const pid_t pid = qamtest::spawnInOwnGroup({AgentSandbox::program(), "-f"}, qamtest::mergedEnvironment(env), "",
                                               -1, -1, err);
    ::close(err);
    ASSERT_GT(pid, 0);
    bool serving = false;
    // The reload is tried only once the pid matches. The pauses alone allow 400 x 25 ms = 10 s.
    for (int i = 0; i < 400 && !serving; ++i) {
        serving = box.daemonPid() == pid && box.run({"-reload"}).exitCode == 0;
        if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(serving);

    std::atomic<bool> storming{true};
    std::atomic<int> sent{0};
    std::thread storm([&] {
        while (storming) {
            ::kill(pid, SIGHUP);
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const int64_t until = qamtest::monotonicMs() + 1500;
    int answered = 0;
    for (int i = 0; i < 20 || qamtest::monotonicMs() < until; ++i) {
        const int code = box.run({"-reload"}).exitCode;
        // Breaking out, not returning, matters: destroying a joinable std::thread would terminate
        // the test program.
        if (code != 0) {
            ADD_FAILURE() << "request " << i << " exited " << code;
            break;
        }
        ++answered;
    }
    storming = false;
    storm.join();
    EXPECT_GE(answered, 20);
    // At one signal per 2 ms, 1500 ms gives at most about 750, so 100 leaves room for a slow
    // machine.
    EXPECT_GT(sent, 100);

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 20) << status;
    const std::string errors = qamtest::readFile(log);
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("runtime error"), std::string::npos) << errors;
}

}  // namespace
