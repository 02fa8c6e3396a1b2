// The self-update against the stand-in server: what it asks, which files it
// takes, when it starts the installer (a recording stand-in), and every
// refusal that keeps unchecked code from running.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "agent/common/trace/status.h"
#include "agent/common/utility/directories.h"
#include "agent/main/commands.h"
#include "agent/main/selfupdate.h"
#include "core_fixture.h"
#include "json.h"
#include "process.h"

namespace {

class SelfUpdate : public qamtest::AgentCoreTest {
protected:
    void SetUp() override {
        AgentCoreTest::SetUp();
        record = sandbox->root() / "/installer.record";
        ASSERT_EQ(startCommunication(), 0);
    }

    // The installer stand-in: records its arguments, process and session id.
    std::string installerText() const {
        // The record is written under another name and then moved, so waitRecord() never reads
        // half of it. Field 6 of /proc/PID/stat is the session id, and $$ inside $(...) is still
        // the pid of the script itself.
        return "#!/bin/sh\n{ for a in \"$@\"; do echo \"arg=$a\"; done\n"
               "  echo \"pid=$$\"; echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\"; } > '" +
               record + ".tmp'\nmv '" + record + ".tmp' '" + record + "'\n";
    }

    // The server's answer naming files, with arguments, script name and text.
    void answer(const std::vector<std::string>& names, const std::string& args = "-silent -f resp.txt",
                const std::string& script = "install.sh") {
        // Two names give "installagent", "agent.tar" with the quotes included. Nothing is escaped,
        // so names, arguments and script must be plain text that JSON takes as it is.
        std::string list;
        for (const std::string& n : names) list += (list.empty() ? "\"" : ", \"") + n + "\"";
        server->setScenario(R"({"default": {"selfupdate": {"install_args": ")" + args + R"(", "files": [)" + list +
                            R"(], "script_name": ")" + script + R"(", "script_text": "echo installing"}}})");
    }

    int run(const char* word = nullptr) {
        // A null word stands for a run without an argument; the cast is needed because the command
        // takes a non-const pointer.
        return zorAgentCheckForNewAgentCommand(nullptr, const_cast<char*>(word));
    }

    bool flagSet() const { return (getAgentStatus() & ERR_SELF_UPDATE_FAILED) != 0; }

    // Waits (bounded) for the installer's record.
    std::string waitRecord() const {
        // At most 500 waits of 10 ms, about 5 s; after that the result is an empty string, and the
        // caller's checks fail on it.
        for (int i = 0; i < 500 && !qamtest::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return qamtest::exists(record) ? qamtest::readFile(record) : "";
    }

    // Reads tempDir at each call, so it follows a test that changes the directory.
    std::string temp(const std::string& name) const { return std::string(tempDir) + "/" + name; }

    std::string record;
};

TEST_F(SelfUpdate, NoNewAgentClearsTheFlagAndWritesNothing) {
    // Set beforehand, so that the check below proves the run cleared it.
    setAgentErrors(ERR_SELF_UPDATE_FAILED);
    EXPECT_EQ(run(), CMD_RESULT_DONE_AGAIN);
    EXPECT_FALSE(flagSet());
    // -A lists dot files too, so empty output means not even a hidden file was left.
    EXPECT_EQ(qamtest::run({"/bin/ls", "-A", tempDir}).out, "");
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].service, 12);
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"agentVersion", "7.2.2.27"},
                                                          {"osName", "Solaris"},
                                                          {"osArch", "Solaris_x86"},
                                                          {"certStartDate", "0"},
                                                          {"certExpDate", "0"}})
        EXPECT_EQ(requests[0].property(name), value) << name;
    EXPECT_EQ(requests[0].property("forceUpdate"), "");

    // Cleared before each run, so at(0) is the request of that run. An empty word must act like no
    // word at all.
    server->clear();
    EXPECT_EQ(run(ZOR_SELFUPDATE_FORCE), CMD_RESULT_DONE_AGAIN);
    EXPECT_EQ(server->requests().at(0).property("forceUpdate"), "1");
    server->clear();
    EXPECT_EQ(run(""), CMD_RESULT_DONE_AGAIN);
    EXPECT_EQ(server->requests().at(0).property("forceUpdate"), "");
}

TEST_F(SelfUpdate, SignedFilesStartTheInstallerInItsOwnSession) {
    serve("installagent", installerText(), true);
    serve("agent.tar", "the new agent", true);
    answer({"installagent", "agent.tar"});
    setAgentErrors(ERR_SELF_UPDATE_FAILED);
    ASSERT_EQ(run(), CMD_RESULT_DONE);
    EXPECT_FALSE(flagSet());
    // The installer runs on its own after the command has returned, so its record has to be waited
    // for.
    const std::string got = waitRecord();
    // The argument string must arrive split at the blanks, as three arguments.
    EXPECT_NE(got.find("arg=-silent\narg=-f\narg=resp.txt\n"), std::string::npos) << got;
    const size_t pid = got.find("pid="), sid = got.find("sid=");
    ASSERT_NE(pid, std::string::npos);
    ASSERT_NE(sid, std::string::npos);
    // stol stops at the line end, so each number is read from the middle of the record.
    const long installer = std::stol(got.substr(pid + 4)), session = std::stol(got.substr(sid + 4));
    // A process whose pid equals its session id leads that session; the next check shows it is not
    // the session of the test.
    EXPECT_EQ(installer, session) << "a session leader of its own";
    EXPECT_NE(session, static_cast<long>(::getsid(0)));
    EXPECT_EQ(qamtest::readFile(temp("agent.tar")), "the new agent");
    EXPECT_EQ(qamtest::readFile(temp("install.sh")), "echo installing");
    EXPECT_EQ(qamtest::modeOf(temp("installagent")), 0700);
    EXPECT_NE(trace().find("SelfUpdate - Launching \"\"" + temp("installagent") + "\" -silent -f resp.txt\""),
              std::string::npos);
}

// Every refusal: the result, the flag, and nothing launched.
TEST_F(SelfUpdate, UncheckedCodeIsNeverStarted) {
    serve("installagent", installerText(), true);
    serve("agent.tar", "the new agent", true);
    serve("bad.tar", "signed, then changed", true);
    // Changed after signing, so the signature no longer fits the content.
    qamtest::writeFile(files + "/bad.tar", "signed, then changed!", 0644);
    serve("unsigned", installerText(), false);

    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::string script;
        // In the order ls prints them, since the listing is compared as one string.
        std::vector<std::string> left;  // what stays in the temporary directory
    };
    // Files verified before a bad one stay, and those after it are not kept: with bad.tar first,
    // installagent is missing. A script that bears the installer's name does not count as a
    // verified installer, and a script name with a slash leaves nothing behind.
    const Case cases[] = {
        {"bad second signature", {"agent.tar", "bad.tar"}, "install.sh", {"agent.tar", "install.sh"}},
        {"no installer", {"agent.tar"}, "install.sh", {"agent.tar", "install.sh"}},
        {"unsigned installer", {"Sinstallagent"}, "install.sh", {"install.sh"}},
        {"installer after a bad file", {"bad.tar", "installagent"}, "install.sh", {"install.sh"}},
        {"the script as installer", {"agent.tar"}, "installagent", {"agent.tar", "installagent"}},
        {"script outside", {"installagent"}, "../x", {}},
        {"script in a directory", {"installagent"}, "a/b", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Directory and flag are reset, so that neither a file nor an error from the case before
        // can satisfy the checks.
        qamtest::run({"/bin/rm", "-rf", tempDir});
        unsetAgentErrors(ERR_SELF_UPDATE_FAILED);
        answer(c.names, "-x", c.script);
        EXPECT_EQ(run(), CMD_RESULT_RETRY);
        EXPECT_TRUE(flagSet());
        std::string left;
        for (const std::string& n : c.left) left += n + "\n";
        EXPECT_EQ(qamtest::run({"/bin/ls", "-A", tempDir}).out, left);
        EXPECT_FALSE(qamtest::exists(sandbox->root() / "/tmp/x"));
    }
    // A launch would happen in the background, so give it time to show. The record is not deleted
    // between cases, so this one check covers them all.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(qamtest::exists(record));
}

// A temporary directory so long that the command line cut to its limit
// would name the server's script "inst" in place of the verified installer:
// nothing is started.
TEST_F(SelfUpdate, InstallerPathThatTheCommandLineWouldCut) {
    // With N as the limit, the opening quote, N - 7 characters of directory and a slash make N -
    // 5. A buffer of N keeps one place for the final zero, so 4 characters are left: "inst" of
    // "installagent".
    const std::string longTemp = qamtest::pathOfLength(sandbox->root().path(), ZOR_SELFUPDATE_COMMAND_SIZE - 7);
    // Guards the copy below: a shortened path would no longer have the length this test depends
    // on.
    ASSERT_LT(longTemp.size(), sizeof tempDir);
    std::snprintf(tempDir, sizeof tempDir, "%s", longTemp.c_str());
    serve("installagent", installerText(), true);
    // The doubled backslash leaves \n for the JSON parser to turn into a line end. The script
    // writes the same record as the installer, so a start of either one is noticed.
    const std::string script = "#!/bin/sh\\necho script ran > '" + record + "'\\n";
    server->setScenario(R"({"default": {"selfupdate": {"install_args": "-x", "files": ["installagent"], )"
                        R"("script_name": "inst", "script_text": ")" + script + R"("}}})");
    EXPECT_EQ(run(), CMD_RESULT_RETRY);
    EXPECT_TRUE(flagSet());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(qamtest::exists(record));
    EXPECT_NE(trace().find("SelfUpdate - the installer path " + temp("installagent") + " does not fit"),
              std::string::npos);
}

// The temporary directory must be the agent user's own and closed.
TEST_F(SelfUpdate, TemporaryDirectoryOfAnotherOrALink) {
    serve("installagent", installerText(), true);
    answer({"installagent"});
    // Closed and owned by the test's user, so in the link case only the link itself can be the
    // reason for the refusal.
    const std::string real = sandbox->root().tree().mkdirs("elsewhere", 0700);
    struct Case {
        const char* what;
        void (*make)(const std::string& dir, const std::string& real);
    };
    // Giving a directory to another user needs root. A failed ASSERT in these functions leaves
    // only the function, and the case goes on.
    const Case cases[] = {
        {"another user's", [](const std::string& d, const std::string&) { ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0); }},
        {"open to others", [](const std::string& d, const std::string&) { ::chmod(d.c_str(), 0755); }},
        {"a link", [](const std::string& d, const std::string& r) {
             // symlink fails on an existing name, so the directory made by the loop has to go
             // first.
             qamtest::run({"/bin/rm", "-rf", d});
             ASSERT_EQ(::symlink(r.c_str(), d.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qamtest::run({"/bin/rm", "-rf", tempDir});
        // Each case starts from a directory that is the user's own and closed, and then spoils one
        // property.
        ASSERT_EQ(::mkdir(tempDir, 0700), 0);
        c.make(tempDir, real);
        EXPECT_EQ(run(), CMD_RESULT_RETRY);
        EXPECT_TRUE(flagSet());
        // Nothing may have been written through the link into its target.
        EXPECT_EQ(qamtest::run({"/bin/ls", "-A", real}).out, "");
    }
    EXPECT_FALSE(qamtest::exists(record));
}

// A run while another is under way (the scheduled row holds no task slot,
// "-selfupdate" does): the second returns at once with a retry.
TEST_F(SelfUpdate, RunsNeverOverlapThreaded) {
    // The delayed answer keeps the first run busy while the second one is tried.
    server->setScenario(R"({"default": {"delay": 2}})");
    auto first = std::async(std::launch::async, [this] { return run(); });
    // Once the server has the request, the first run is surely under way; without this wait the
    // second could start before it.
    ASSERT_EQ(server->waitForRequests(1, 5000), 1u);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(ZOR_SELFUPDATE_FORCE), CMD_RESULT_RETRY);
    // Returning well before the delayed answer shows that the second run did not queue behind the
    // first.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(first.get(), CMD_RESULT_DONE_AGAIN);
    // Counted after the first run has ended: the refused run never asked the server.
    EXPECT_EQ(server->requests().size(), 1u);
    // A later run works again, so the first one gave up its hold when it ended.
    EXPECT_EQ(run(), CMD_RESULT_DONE_AGAIN);
}

}  // namespace
