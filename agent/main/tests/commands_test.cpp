// The command line's options: their argument counts, and the built qamagent
// against a fake daemon that answers canned results, for the message and
// exit code of each result, the "-e" retries and the follow-up requests.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/common/utility/fd.h"
#include "agent/main/agent_commands.h"
#include "agent/main/unix/common/cli_channel.h"
#include "agent_sandbox.h"
#include "certs.h"
#include "process.h"
#include "toolkit_test_util.h"

namespace {

using qamtest::AgentSandbox;
using zor::UniqueFd;

// ---- Argument counts ----

struct Bounds {
    // The expected argument range of one option, kept apart from the program's own table so that
    // the test compares two independent statements.
    const char* option;
    int min, max;  // argc, the program and the option included
};
// Only options that take parameters are listed. As the program and the option count too,
// {"-impcert", 3, 4} means one or two parameters.
constexpr Bounds kWithParameters[] = {
    {"-impcert", 3, 4}, {"-set", 4, 4},         {"-innerimpcert", 3, 4},   {"-param", 3, 3},
    {"-scanfs", 3, 10}, {"-swscan", 3, 10},     {"-read_parameters", 4, 10}, {"-selfupdate", 2, 3},
};

// An option missing from the table must stand alone, which is an argc of exactly 2. A new option
// with parameters therefore needs a row above, or the parse test fails for it.
Bounds boundsOf(const char* option) {
    for (const Bounds& b : kWithParameters)
        if (std::strcmp(b.option, option) == 0) return b;
    return {option, 2, 2};
}

// An argv of argc entries: the program, the option and numbered parameters.
struct Args {
    std::vector<std::string> texts;
    std::vector<char*> argv;
    // Pointers are taken only once all the texts are in place, since a growing vector moves its
    // strings. An argc of 4 gives "qamagent", the option, "p1" and "p2"; the closing null is not
    // counted. A copied Args would still point into the original's texts.
    Args(const char* option, int argc) {
        texts.push_back("qamagent");
        if (argc > 1) texts.push_back(option);
        for (int i = 2; i < argc; ++i) texts.push_back("p" + std::to_string(i - 1));
        for (std::string& t : texts) argv.push_back(t.data());
        argv.push_back(nullptr);
    }
};

TEST(AgentOptions, ParseHoldsEveryOptionToItsArgumentCount) {
    for (const AgentCommand& row : agentCommands) {
        // Rows with an empty option text cannot be chosen on a command line and have no range to
        // check.
        if (row.option[0] == '\0') continue;
        const Bounds b = boundsOf(row.option);
        // Runs from no option at all (1) to one past the largest maximum in the table (11), so
        // both ends of each range are crossed.
        for (int argc = 1; argc <= 11; ++argc) {
            SCOPED_TRACE(std::string(row.option) + " argc " + std::to_string(argc));
            Args args(row.option, argc);
            AgentCommandRecord record{};
            const bool fits = argc >= b.min && argc <= b.max;
            ASSERT_EQ(parse(argc, args.argv.data(), &record), fits ? 0 : 1);
            if (!fits) continue;
            EXPECT_EQ(record.command.id, row.id);
            EXPECT_EQ(record.nparms, argc - 2);
            for (int i = 0; i < record.nparms; ++i) EXPECT_EQ(record.parms[i], "p" + std::to_string(i + 1));
        }
    }
}

// The refused texts include a wrong case ("-G") and a missing dash ("g"), so matching is exact.
// The rest of the test looks at what parse stores and at what it does to the caller's argv.
TEST(AgentOptions, ParseRefusesUnknownOptionsCutsLongParametersAndWipesThePassword) {
    for (const char* option : {"-zz", "", "-G", "g"}) {
        Args args(option, 2);
        AgentCommandRecord record{};
        EXPECT_EQ(parse(2, args.argv.data(), &record), 1) << option;
    }
    std::string longValue(600, 'v');
    std::string key = "trace_level";
    char program[] = "qamagent", option[] = "-set";
    char* argv[] = {program, option, key.data(), longValue.data(), nullptr};
    AgentCommandRecord record{};
    ASSERT_EQ(parse(4, argv, &record), 0);
    // 511 of the 600 characters are kept and parse still succeeds, so an overlong value is
    // shortened without an error.
    EXPECT_EQ(std::string(record.parms[1]), std::string(511, 'v'));

    std::string file = "/tmp/key.kdb", password = "s3cret";
    char impcert[] = "-impcert";
    char* importArgv[] = {program, impcert, file.data(), password.data(), nullptr};
    ASSERT_EQ(parse(4, importArgv, &record), 0);
    EXPECT_STREQ(record.parms[1], "s3cret");
    // Compared through c_str(), because the string object keeps its size of 6 even when parse has
    // zeroed the characters in place. The record still holds the password, and the file name in
    // argv is untouched.
    EXPECT_EQ(std::string(password.c_str()), "");
    EXPECT_EQ(std::string(file.c_str()), "/tmp/key.kdb");
}

// ---- Against a fake daemon ----

// Listens on the sandbox's socket and answers each request with the next
// canned result (the last one repeats); after `connections` requests it
// stops listening and removes its socket, as a daemon that went away.
class FakeDaemon {
public:
    // The socket is bound and listening before the thread starts, so a client may connect as soon
    // as the constructor returns. A negative connections value means no limit, and answers must
    // not be empty.
    FakeDaemon(const AgentSandbox& box, std::vector<int> answers, int connections = -1)
        : path_(box.socketPath()), answers_(std::move(answers)), connections_(connections) {
        box.root().tree().mkdirs("var/qam/data", 0700);
        listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_.get(), 5) != 0)
            throw std::runtime_error("fake daemon cannot listen on " + path_);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread is joined before the members it uses are destroyed. It sees stop_ within one poll
    // timeout of 50 ms, unless it is busy with a client. The second unlink does no harm if serve()
    // has already removed the path.
    ~FakeDaemon() {
        stop_ = true;
        thread_.join();
        ::unlink(path_.c_str());
    }

    // Returns a copy made under the lock, so a test can walk through it while the thread goes on
    // recording.
    std::vector<CliServiceRequest> requests() {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }
    std::vector<int64_t> times() {
        std::lock_guard<std::mutex> hold(lock_);
        return times_;
    }

private:
    void serve() {
        int served = 0;
        while (!stop_ && (connections_ < 0 || served < connections_)) {
            // The short timeout lets the loop look at stop_ again even when no client ever
            // connects.
            pollfd p{listener_.get(), POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            // The request travels as the raw struct. A connection that closes before sending all
            // of it is neither recorded nor answered, and does not count towards the limit.
            CliServiceRequest request{};
            if (::recv(client.get(), &request, sizeof request, MSG_WAITALL) != static_cast<ssize_t>(sizeof request))
                continue;
            // The index stops at the last answer: with {3}, the fifth request (served is 4) takes
            // min(4, 0) = 0 and gets 3 again.
            const int answer = answers_[std::min<size_t>(static_cast<size_t>(served), answers_.size() - 1)];
            {
                // Recorded before the answer is sent, so once a client has its answer and exits,
                // the test is sure to find its request.
                std::lock_guard<std::mutex> hold(lock_);
                requests_.push_back(request);
                times_.push_back(qamtest::monotonicMs());
            }
            ::send(client.get(), &answer, sizeof answer, MSG_NOSIGNAL);
            ++served;
        }
        // Closing the listener and removing the path makes later connection attempts fail at once,
        // instead of waiting in the backlog for an answer.
        listener_.reset();
        ::unlink(path_.c_str());
    }

    std::string path_;
    std::vector<int> answers_;
    int connections_;
    UniqueFd listener_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<CliServiceRequest> requests_;
    std::vector<int64_t> times_;
    std::thread thread_;
};

// Moves on by one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Each case gets a fresh sandbox and a daemon with one fixed answer. The exit code is often the
// answer itself, but 19, 44 and the preparation's 6 become 0, and -1 becomes 255 because an exit
// status keeps only 8 bits.
TEST(AgentOptions, ResultsBecomeMessagesAndExitCodes) {
    struct Case {
        const char* option;
        int answer;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"-s", 19, 0, "VIVAR021I The command has been successfully scheduled.\n"},
        {"-s", -1, 255, "VIVAR011E - The command cannot be executed.\n"},
        {"-s", 63, 63, "VIVAR013W - The command cannot be run because the agent is still processing another command.\n"},
        {"-s", 70, 70, "VIVAR011E - The command cannot be executed.\n"},
        {"-s", 7, 7, "VIVAR013W"},
        {"-p", 0, 0, "VIVAR010I The command has successfully executed.\n"},
        {"-p", 44, 0, "VIVAR032I The catalog file has been successfully imported."},
        {"-reload", 26, 26, "VIVAR026W The configuration file reloaded but some parameters are not valid"},
        // No daemon for the upload preparation: it runs in the command line.
        {"-prepare_upload", 6, 0, "VIVAR010I The command has successfully executed.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " answered " + std::to_string(c.answer));
        AgentSandbox box;
        FakeDaemon fake(box, {c.answer});
        const qamtest::RunResult r = box.run({c.option});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        // Every message starts with this prefix, so a count of one rules out a second message
        // beside the expected one.
        EXPECT_EQ(count(r.out, "VIVAR"), 1u) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        const auto requests = fake.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(std::string(requests[0].parms[0]), "");
    }
}

TEST(AgentOptions, StopIsRetriedWhileTheDaemonAnswersOtherResults) {
    AgentSandbox box;
    FakeDaemon fake(box, {3});
    const qamtest::RunResult r = box.run({"-e"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.out.find("VIVAR011E - The command cannot be executed.\n"), std::string::npos) << r.out;
    const auto times = fake.times();
    // One first attempt and five retries. The gaps are about a second; the wide upper bound allows
    // for a slow machine.
    ASSERT_EQ(times.size(), 6u);
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 900);
        EXPECT_LE(times[i] - times[i - 1], 2500);
    }
    for (const CliServiceRequest& request : fake.requests()) EXPECT_EQ(request.serviceId, ZOR_CMD_STOP);
}

// The daemon vanishes after the third request. The failed fourth attempt is taken as success, with
// exit code 5 and not the 3 answered before.
TEST(AgentOptions, StopCountsADaemonThatWentAwayAsStopped) {
    AgentSandbox box;
    FakeDaemon fake(box, {3}, 3);
    const qamtest::RunResult r = box.run({"-e"});
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_NE(r.out.find("VIVAR003I Agent has been stopped successfully.\n"), std::string::npos) << r.out;
    EXPECT_EQ(fake.requests().size(), 3u);
}

TEST(AgentOptions, CertificateImportAsksTheDaemonToReloadItsSecurity) {
    struct Case {
        int answer;
        int exitCode;
        std::vector<std::string> messages;
        const char* level;  // the configuration's security level afterwards
    };
    const Case cases[] = {
        {0, 0, {"VIVAR010I"}, "1"},
        // No daemon: the command line writes what the reload would.
        {CLI_NOT_RUNNING, 0, {"VIVAR010I"}, "2"},
        {1, 1, {"VIVAR033E The certificate has been imported but the SSL configuration cannot reload.",
                "VIVAR011E"}, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        AgentSandbox box({.securityLevel = 1, .keys = {{"organization", "QAM Test"}, {"agentid", "42"}}});
        // The daemon's first start sets its key database up.
        qamtest::writeFile(box.dataDir() + "/keydb/cert.arm",
                           qamtest::readFile(toolkit_test::sharedPki().caCert()), 0644);
        // A real daemon is started and stopped first, because the import needs the key database
        // that this start creates. Exit code 5 is what a successful stop returns.
        ASSERT_EQ(box.run({"-g"}).exitCode, 0);
        ASSERT_EQ(box.stopDaemon().exitCode, 5);
        const std::string file = toolkit_test::sharedPki().pkcs12File(
            box.root() / "/agent.kdb", "varq agent certificate", toolkit_test::agentCert("reload"),
            {toolkit_test::sharedPki().caCert()}, "pa55word");

        ::unlink(box.socketPath().c_str());
        // Binding fails while a file exists at the socket path, so any leftover of the real daemon
        // has to be removed before the fake one takes its place.
        FakeDaemon fake(box, {c.answer});
        const qamtest::RunResult r = box.run({"-innerimpcert", file, "pa55word"});
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(count(r.out, "VIVAR"), c.messages.size()) << r.out;
        for (const std::string& m : c.messages) EXPECT_NE(r.out.find(m), std::string::npos) << r.out;
        const auto requests = fake.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].serviceId, ZOR_CMD_SSLRELOAD);
        // Only the option's name goes to the daemon; the file and the password stay in the command
        // line process.
        EXPECT_EQ(requests[0].parm_num, 1);
        EXPECT_STREQ(requests[0].parms[0], "-innerimpcert");
        const std::string trace = qamtest::readFile(box.traceFile(true));
        // The trace shows the parameters with the password masked, so both its absence and the
        // mask are checked.
        EXPECT_EQ(trace.find("pa55word"), std::string::npos);
        EXPECT_NE(trace.find("-innerimpcert " + file + " ********"), std::string::npos);
        // The level moves from 1 to 2 only in the case without a daemon; in the other two the
        // command line leaves the file's value alone.
        EXPECT_NE(qamtest::readFile(box.confFile()).find(std::string("security_level = ") + c.level + "\n"),
                  std::string::npos);
    }
}

// Covers too few parameters, an unknown option and one parameter too many. All end with exit code
// 25 and the same text, and no daemon is needed.
TEST(AgentOptions, UsageErrorsShowTheUsageText) {
    AgentSandbox box;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-set", "trace_level"}, {"-nosuchoption"}, {"-e", "extra"}}) {
        const qamtest::RunResult r = box.run(args);
        EXPECT_EQ(r.exitCode, 25) << args[0];
        EXPECT_NE(r.out.find("qamagent version 7.2.2.27 - Build 20121016-1150"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Usage: \"qamagent [option]\" where the option may be:"), std::string::npos);
        EXPECT_NE(r.out.find("\t-g : Start agent service\n\t-e : Stop agent service\n"), std::string::npos);
    }
}

}  // namespace
