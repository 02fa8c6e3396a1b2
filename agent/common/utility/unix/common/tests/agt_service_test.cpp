#include "agent/common/utility/unix/common/agt_service_handler_cmn.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/common/utility/unix/solaris/agt_service_handler.h"
#include "qamtest.h"

namespace {

namespace fs = std::filesystem;

// readlink adds no terminator, so the string is built from the returned length. A missing path or
// one that is no link gives an empty string, which matches no expected target.
std::string linkTarget(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// An installation directory holding the stand-in agent as "qamagent".
std::string installStub(const qamtest::TempTree& tree, const std::string& rel) {
    // The trailing slash matters: file names are appended to the directory as they are.
    const std::string dir = tree.mkdirs(rel) + "/";
    fs::copy_file(QAM_STUB_AGENT, dir + "qamagent");
    fs::permissions(dir + "qamagent", fs::perms(0755));
    return dir;
}

// A daemon the stand-in left behind, ended whatever the test did.
class StubDaemon {
public:
    explicit StubDaemon(std::string dir) : dir_(std::move(dir)) {}
    ~StubDaemon() {
        // The pid comes from a file and may be stale, so it is signalled only while it still runs
        // this copy of the program. The files must still exist here; a StubDaemon local to a test
        // body is destroyed before the fixture's root.
        if (const pid_t p = pid(); runs(p, dir_ + "qamagent")) ::kill(p, SIGKILL);
    }
    pid_t pid() const {
        try {
            // Text without a number makes stoi throw. The resulting 0 is rejected by runs(), which
            // matters because kill(0, ...) would signal the test's own process group.
            return std::stoi(qamtest::readFile(dir_ + "stub.pid"));
        } catch (...) {
            return 0;
        }
    }
    // Whether a process runs the given program (a zombie runs none).
    static bool runs(pid_t pid, const std::string& program) {
        // Comparing inode and device instead of paths tells two copies of the same binary apart,
        // even when both are named qamagent.
        struct stat a, b;
        return pid > 0 && ::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &a) == 0 &&
               ::stat(program.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
    }

private:
    std::string dir_;
};

class BootService : public ::testing::Test {
protected:
    void SetUp() override {
        // dir + 1 skips the leading slash, since mkdirs takes names relative to the tree:
        // "/etc/rc0.d" becomes "etc/rc0.d".
        for (const char* dir : {"/etc/init.d", "/etc/rc0.d", "/etc/rc1.d", "/etc/rc2.d"}) root.tree().mkdirs(dir + 1);
        ASSERT_EQ(zor_system_init(), 0);
    }
    void TearDown() override { zor_system_shutdown(); }

    qamtest::RunResult script(const std::string& verb) {
        return qamtest::run({"/bin/sh", root / "/etc/init.d/qam", verb}, {.timeoutSeconds = 60});
    }
    // A log that was never written reads as empty, so "the agent was not run" can be compared like
    // any other expectation.
    std::string log(const std::string& dir) {
        return qamtest::exists(dir + "stub.log") ? qamtest::readFile(dir + "stub.log") : "";
    }

    qamtest::QamRoot root;
};

TEST_F(BootService, ScriptIsWrittenByteExactWithItsLinks) {
    ASSERT_EQ(setAsService("qamagent", "/opt/qam/bin/"), 1);
    const std::string path = root / "/etc/init.d/qam";
    EXPECT_EQ(qamtest::readFile(path), qamtest::readFile(QAM_SOURCE_DIR "/agent/common/utility/unix/common/tests/qam.golden"));
    EXPECT_EQ(qamtest::modeOf(path), 0700);
    // With -n the shell parses the script without executing it.
    EXPECT_EQ(qamtest::run({"/bin/sh", "-n", path}).exitCode, 0);
    for (const char* link : zorServiceLinks) EXPECT_EQ(linkTarget(root / link), path) << link;
    // Written again, the script is replaced whole and the links stay.
    ASSERT_EQ(setAsService("qamagent", "/opt/qam/bin/"), 1);
    EXPECT_EQ(qamtest::readFile(path).size(), zor::serviceScriptText("qamagent", "/opt/qam/bin/").size());
    EXPECT_EQ(linkTarget(root / zorServiceLinks[2]), path);
}

TEST_F(BootService, OnlyAnExistingProgramGetsItsMode) {
    // A missing program is no error: the service is still set up, and no file is created in its
    // place.
    const std::string missing = root.tree().mkdirs("missing") + "/";
    ASSERT_EQ(setAsService("qamagent", missing.c_str()), 1);
    EXPECT_FALSE(qamtest::exists(missing + "qamagent"));
    const std::string dir = root.tree().mkdirs("present") + "/";
    root.tree().write("present/qamagent", "x", 0644);
    ASSERT_EQ(setAsService("qamagent", dir.c_str()), 1);
    EXPECT_EQ(qamtest::modeOf(dir + "qamagent"), 0700);
}

TEST_F(BootService, UnsafeInstallationDirectoriesAreRefused) {
    // The refused names contain touch commands. With the root as current directory, a command that
    // did run would leave its x there, where the check below looks for it.
    const std::string cwd = fs::current_path();
    fs::current_path(root.path());
    for (const char* dir : {"/opt/$(touch x)/", "/opt/`touch x`/", "relative/", "/a b/", "/a;touch x;/", "/a'b/",
                            "/a\nb/", "/a:b/", ""}) {
        EXPECT_EQ(setAsService("qamagent", dir), 0) << dir;
        EXPECT_FALSE(zor::isServiceInstallDir(dir)) << dir;
    }
    EXPECT_EQ(setAsService("qam agent", "/opt/qam/bin/"), 0);
    // 130 letters and two slashes make 132 characters of otherwise acceptable text, so length
    // alone is the reason for refusal.
    EXPECT_EQ(setAsService("qamagent", ("/" + std::string(130, 'a') + "/").c_str()), 0);
    fs::current_path(cwd);
    EXPECT_FALSE(qamtest::exists(root / "/etc/init.d/qam"));
    EXPECT_FALSE(qamtest::exists(root / "/x"));
    EXPECT_TRUE(zor::isServiceInstallDir("/opt/IBM-qam_7.2+x/bin/"));
}

TEST_F(BootService, LinksAreMadeOnlyWhereMissing) {
    const std::string script = root / "/etc/init.d/qam";
    // Something already at a link's path counts as the link and is left alone.
    root.tree().write("etc/rc0.d/K01qam", "mine");
    EXPECT_EQ(installService(), 1);
    EXPECT_EQ(qamtest::readFile(root / "/etc/rc0.d/K01qam"), "mine");
    EXPECT_EQ(linkTarget(root / "/etc/rc1.d/K01qam"), script);
    EXPECT_EQ(linkTarget(root / "/etc/rc2.d/S01qam"), script);
    EXPECT_EQ(makeLinks(), 1);

    // Removal goes by path alone: the foreign file "mine" disappears together with the real links.
    EXPECT_EQ(removeService(), 1);
    for (const char* link : zorServiceLinks) EXPECT_FALSE(qamtest::exists(root / link)) << link;
    EXPECT_EQ(removeLinks(), 1);  // already gone

    // A failure stops the sequence: links made before stay, later ones are not tried.
    fs::remove(root / "/etc/rc1.d");
    // rc1.d could be removed because removeService had left it empty. The rc0.d link is now made,
    // the rc1.d one fails, and rc2.d is not reached.
    EXPECT_EQ(makeLinks(), 0);
    EXPECT_EQ(linkTarget(root / "/etc/rc0.d/K01qam"), script);
    EXPECT_FALSE(qamtest::exists(root / "/etc/rc2.d/S01qam"));
    root.tree().mkdirs("etc/rc1.d");
    EXPECT_EQ(enableService(), 1);
    EXPECT_EQ(linkTarget(root / "/etc/rc2.d/S01qam"), script);
    fs::remove(root / "/etc/rc1.d/K01qam");
    fs::create_directory(root / "/etc/rc1.d/K01qam");  // not removable as a file
    // Removal stops in the same way: rc0.d is already done, the directory in rc1.d fails, and the
    // rc2.d link stays.
    EXPECT_EQ(disableService(), 0);
    EXPECT_FALSE(qamtest::exists(root / "/etc/rc0.d/K01qam"));
    EXPECT_TRUE(qamtest::exists(root / "/etc/rc2.d/S01qam"));
}

TEST_F(BootService, ScriptDrivesTheAgentThroughItsOptions) {
    const std::string dir = installStub(root.tree(), "inst");
    ASSERT_EQ(setAsService("qamagent", dir.c_str()), 1);
    struct Row {
        const char* verb;
        const char* codes;  // the agent's answers
        int exitCode;
        const char* ran;    // what the agent was asked
    };
    // The script translates the agent's answers instead of passing them on: 12 to -g and 3 to
    // -capture both become exit code 1, while 5 to -e counts as success.
    const Row rows[] = {
        {"start", "", 0, "-g\n"},
        {"start", "-g 12", 1, "-g\n"},
        {"reload", "", 0, "-reload\n"},
        {"capture", "-capture 3", 1, "-capture\n"},
        {"stop", "-e 6", 1, "-e\n"},   // was not running
        {"stop", "-e 5", 0, "-e\n"},   // stopped, nothing left to wait for
        {"bogus", "", 1, ""},
    };
    for (const Row& row : rows) {
        root.tree().write("inst/stub.codes", row.codes);
        // Without this, a row would see the calls of earlier rows, and "bogus" could not show that
        // the agent was left alone.
        fs::remove(dir + "stub.log");
        const auto result = script(row.verb);
        EXPECT_EQ(result.exitCode, row.exitCode) << row.verb << " " << row.codes;
        EXPECT_EQ(log(dir), row.ran) << row.verb << " " << row.codes;
        if (std::string(row.verb) == "bogus") {
            EXPECT_EQ(result.out, "Usage: " + (root / "/etc/init.d/qam") + " { start | stop | reload | capture}\n");
        }
    }
    // Without the program the script does nothing.
    fs::remove(dir + "qamagent");
    fs::remove(dir + "stub.log");
    EXPECT_EQ(script("start").exitCode, 1);
    EXPECT_EQ(log(dir), "");
}

TEST_F(BootService, StopWaitsForTheDaemonToEnd) {
    const std::string dir = installStub(root.tree(), "inst");
    root.tree().write("inst/stub.daemon", "");
    // Declared before the start, so that a failing ASSERT, which returns from the test body, still
    // ends the daemon.
    StubDaemon daemon(dir);
    ASSERT_EQ(setAsService("qamagent", dir.c_str()), 1);
    ASSERT_EQ(script("start").exitCode, 0);
    ASSERT_TRUE(StubDaemon::runs(daemon.pid(), dir + "qamagent"));
    root.tree().write("inst/stub.codes", "-e 5");
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(script("stop").exitCode, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_FALSE(StubDaemon::runs(daemon.pid(), dir + "qamagent"));
}

// The last resort of "stop" kills the processes of the installed program and
// no other program that only shares its name.
TEST_F(BootService, BrutalStopKillsOnlyTheInstalledProgram) {
    const std::string dir = installStub(root.tree(), "inst");
    const std::string other = installStub(root.tree(), "other");
    root.tree().write("inst/stub.daemon", "");
    root.tree().write("other/stub.daemon", "");
    StubDaemon ours(dir), decoy(other);
    // The decoy is started directly, so the script under test has no part in it.
    ASSERT_EQ(qamtest::run({other + "qamagent", "-g"}).exitCode, 0);
    ASSERT_EQ(setAsService("qamagent", dir.c_str()), 1);
    ASSERT_EQ(script("start").exitCode, 0);
    ASSERT_TRUE(StubDaemon::runs(ours.pid(), dir + "qamagent"));
    ASSERT_TRUE(StubDaemon::runs(decoy.pid(), other + "qamagent"));

    std::istringstream lines(qamtest::readFile(root / "/etc/init.d/qam"));
    std::string line, kill;
    // The kill line is taken from the generated script and run by itself, which tests the last
    // resort without going through the rest of "stop". If several lines match, the last one
    // counts.
    while (std::getline(lines, line))
        if (line.find("kill -9") != std::string::npos) kill = line;
    ASSERT_FALSE(kill.empty());
    qamtest::run({"/bin/sh", "-c", kill});
    bool gone = false;
    // The process may outlive the kill command briefly, so its end is polled for: 200 rounds of 10
    // ms, about 2 seconds.
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = !StubDaemon::runs(ours.pid(), dir + "qamagent");
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone);
    EXPECT_TRUE(StubDaemon::runs(decoy.pid(), other + "qamagent"));
}

// Success is 1 and needs exit value 0; "exit 2" gives 0. A shell would accept 600 blanks as an
// empty command and succeed, so the 0 there shows that the text is refused for its length.
TEST_F(BootService, ExecuteRunsAShellLine) {
    const std::string out = root / "/ran";
    EXPECT_EQ(zor_execute(("echo ok > " + out).c_str(), nullptr, "test"), 1);
    EXPECT_EQ(qamtest::readFile(out), "ok\n");
    EXPECT_EQ(zor_execute("exit 2", nullptr, "test"), 0);
    EXPECT_EQ(zor_execute(std::string(600, ' ').c_str(), nullptr, "test"), 0);
}

}  // namespace
