// Runs killed half-way, and what they leave: whatever point a fresh
// installation or an upgrade is killed at, the next install and removal
// succeed and leave exactly what undisturbed runs leave. The litter earlier
// releases left on hosts (a partly written control program beside its
// backup, the properties set aside, temporary files) is put right first.
#include "prog_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

using namespace progtest;
namespace fs = std::filesystem;

namespace {

class Interrupted : public UbeRun {
protected:
    // Starts ubesetup in a process group of its own, kills the group after
    // delay (none: waits for it), and returns how long it ran.
    std::chrono::microseconds runKilledAfter(const std::vector<std::string>& args,
                                             std::optional<std::chrono::microseconds> delay) const {
        std::vector<std::string> argv{kUbesetup};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        std::vector<std::string> envStore;
        for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
        envStore.push_back("UBE_STANDIN_LOG=" + controlLog);
        std::vector<char*> cenv;
        for (auto& s : envStore) cenv.push_back(s.data());
        cenv.push_back(nullptr);
        const std::string cwd = root.path();

        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            if (::chdir(cwd.c_str()) != 0) _exit(126);
            ::execve(cargv[0], cargv.data(), cenv.data());
            _exit(127);
        }
        EXPECT_GT(pid, 0);
        ::setpgid(pid, pid);
        if (delay) {
            std::this_thread::sleep_for(*delay);
            ::kill(-pid, SIGKILL);
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        const auto ran = std::chrono::steady_clock::now() - start;
        // Whatever it started goes with it.
        ::kill(-pid, SIGKILL);
        return std::chrono::duration_cast<std::chrono::microseconds>(ran);
    }

    // The tree, with the index file as the set of paths it lists: a run that
    // repeats a fresh installation over the list of an interrupted one lists
    // the install type file in the sorted part and again after it.
    Tree listing() const {
        Tree t = tree();
        for (auto& [path, node] : t) {
            if (!path.ends_with("/UBE_files")) continue;
            auto all = lines(node.content);
            std::set<std::string> unique(all.begin(), all.end());
            node.content.clear();
            for (const std::string& line : unique) node.content += line + "\n";
        }
        return t;
    }

    // Back to an empty sandbox.
    void clearRoot() const {
        for (const auto& entry : fs::directory_iterator(root.path())) {
            if (entry.path() != controlLog) fs::remove_all(entry.path());
        }
    }

    // The tree after each of the given command lines, run from an empty sandbox.
    Tree treeAfter(const std::vector<std::vector<std::string>>& runs) const {
        clearRoot();
        for (const auto& args : runs) ok(args);
        return listing();
    }

    static std::string firstDifference(const Tree& got, const Tree& want) {
        for (const auto& [path, node] : got) {
            auto it = want.find(path);
            if (it == want.end()) return "unexpected " + path;
            if (!(it->second == node))
                return "differs " + path + ":\n" + node.content + "\ninstead of:\n" + it->second.content;
        }
        for (const auto& [path, node] : want) {
            if (!got.count(path)) return "missing " + path;
        }
        return "";
    }
};

const std::vector<std::string> kInstall = {"i", "7713-K52", "-s", package("ube.qpk")};
const std::vector<std::string> kUpgrade = {"i", "7713-K52", "-s", package("ube-next.qpk")};
const std::vector<std::string> kRemove = {"r", "7713-K52"};

TEST_F(Interrupted, KilledAnywhereTheNextInstallAndRemovalMendEverything) {
    // What undisturbed runs leave. A killed run may have got as far as its
    // registry file, so the next install repeats the upgrade in full.
    const Tree removed = treeAfter({kInstall, kRemove});
    const Tree installed = treeAfter({kInstall});
    const Tree installedTwice = treeAfter({kInstall, kInstall});
    const Tree upgraded = treeAfter({kInstall, kUpgrade});
    const Tree upgradedTwice = treeAfter({kInstall, kUpgrade, kUpgrade});

    struct Kind {
        const char* name;
        std::vector<std::vector<std::string>> before;  // run undisturbed first
        std::vector<std::string> killed;
        const Tree* result;
        const Tree* repeated;
    } kinds[] = {
        {"fresh installation", {}, kInstall, &installed, &installedTwice},
        {"upgrade", {kInstall}, kUpgrade, &upgraded, &upgradedTwice},
    };
    std::mt19937 random(28);
    constexpr int kRounds = 20;
    for (const Kind& kind : kinds) {
        clearRoot();
        for (const auto& args : kind.before) ok(args);
        const auto whole = runKilledAfter(kind.killed, std::nullopt);
        std::uniform_int_distribution<long> delays(0, whole.count());
        for (int round = 0; round < kRounds; ++round) {
            const std::chrono::microseconds delay(delays(random));
            SCOPED_TRACE(std::string(kind.name) + " killed after " + std::to_string(delay.count()) + " us");
            clearRoot();
            for (const auto& args : kind.before) ok(args);
            runKilledAfter(kind.killed, delay);

            auto again = ube(kind.killed);
            ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
            const Tree after = listing();
            EXPECT_TRUE(after == *kind.result || after == *kind.repeated)
                << firstDifference(after, *kind.result) << "\n" << again.out;
            auto rm = ube(kRemove);
            ASSERT_EQ(rm.exitCode, 0) << rm.out << rm.err;
            EXPECT_EQ(firstDifference(listing(), removed), "") << rm.out;
        }
    }
}

// The state the first fault left on hosts: the control program killed while
// it was rewritten in place, its backup beside it. The stop could never run
// again, so no install or removal could succeed.
TEST_F(Interrupted, PartlyWrittenControlProgramIsPutBackFromItsBackup) {
    const Tree upgraded = treeAfter({kInstall, kUpgrade});
    const Tree removed = treeAfter({kInstall, kRemove});
    clearRoot();
    ok(kInstall);
    const std::string ubefs = home() + "/bin/ubefs";
    fs::copy_file(ubefs, ubefs + ".bak");
    fs::resize_file(ubefs, fs::file_size(ubefs) / 2);
    ASSERT_EQ(::chmod(ubefs.c_str(), 0644), 0);

    auto r = ok(kUpgrade);
    EXPECT_TRUE(contains(r.out, "Restored " + ubefs + " from the backup left by an interrupted run\n"));
    EXPECT_EQ(firstDifference(listing(), upgraded), "");
    ok(kRemove);
    EXPECT_EQ(firstDifference(listing(), removed), "");
}

TEST_F(Interrupted, LitterNoLongerKeepsTheInstallationInPlace) {
    const Tree removed = treeAfter({kInstall, kRemove});
    clearRoot();
    ok(kInstall);
    const std::string h = home();
    // The properties an upgrade set aside and did not get to delete, the
    // temporary files of rewrites (as earlier releases and this one name
    // them) and the probe file of the home directory check.
    const std::vector<std::string> litter = {
        root.tree().write("opt/zelvan/ube/properties.bak/old.properties", "old"),
        root.tree().write("etc/ube/ube.ini.Ab12Cd", "UBE_Version = 2.7"),
        root.tree().write("opt/zelvan/ube/config/Ube.properties.Xy34Zw", "half"),
        root.tree().write("opt/zelvan/ube/install/ubecfg.sh.Qw12Er", "half"),
        root.tree().write("opt/zelvan/ube/UBE_files.Zz99Yy", "# File"),
        root.tree().write("opt/zelvan/ube/bin/ubefs.ubetmp.K2j4Lm", "half"),
        root.tree().write("opt/zelvan/ube/properties.bak.ubetmp.Q1w2E3/p/x.properties", "going"),
        root.tree().write("opt/zelvan/ube/$_UBE_$", ""),
    };
    root.tree().write("opt/zelvan/ube/properties.bak/deeper/more.properties", "old");

    auto r = ok(kRemove);
    for (const char* left : {"/properties.bak", "/UBE_files.Zz99Yy", "/bin/ubefs.ubetmp.K2j4Lm",
                             "/properties.bak.ubetmp.Q1w2E3", "/config/Ube.properties.Xy34Zw",
                             "/install/ubecfg.sh.Qw12Er", "/$_UBE_$"})
        EXPECT_TRUE(contains(r.out, "Removed " + h + left + " left by an interrupted run\n")) << left;
    EXPECT_TRUE(contains(r.out, "Removed " + ini() + ".Ab12Cd left by an interrupted run\n"));
    EXPECT_EQ(firstDifference(listing(), removed), "") << r.out;
}

// The properties directory an upgrade set aside, found by a run that only
// registers an exploiter (so that it leaves the properties alone itself).
TEST_F(Interrupted, PropertiesSetAsideComeBackUnlessTheRunGotPastItsCommit) {
    struct Case {
        const char* name;
        bool replacementInPlace;  // the interrupted run had extracted new properties
        const char* backupLeft;   // a backup of the run: none, a program, the registry file
        bool asideComesBack;
    } cases[] = {
        {"nothing in its place", false, "", true},
        {"replaced, a program's backup left", true, "/opt/zelvan/ube/bin/ubefs", true},
        {"replaced, the registry's backup left", true, "/etc/ube/ube.ini", true},
        {"replaced, no backup left", true, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearRoot();
        ok(kInstall);
        // Newer than this installer's package: "i" only registers.
        writeIni("2.7.0.2031", "13/04/09", "7713-K52:", home());
        const std::string props = home() + "/properties";
        fs::rename(props, props + ".bak");
        if (c.replacementInPlace) root.tree().write("opt/zelvan/ube/properties/new.properties", "new");
        if (*c.backupLeft) fs::copy_file(root / c.backupLeft, root / (std::string(c.backupLeft) + ".bak"));

        auto r = ok({"i", "SECOND", "-s", package("ube.qpk")});
        EXPECT_TRUE(contains(r.out, "Installed UBE is not older than this version, updating exploiters only\n"));
        EXPECT_FALSE(qamtest::exists(props + ".bak"));
        EXPECT_EQ(qamtest::exists(props + "/legacy.properties"), c.asideComesBack);
        EXPECT_EQ(qamtest::exists(props + "/new.properties"), !c.asideComesBack);
        EXPECT_EQ(contains(r.out, "Restored " + props + " set aside by an interrupted run\n"), c.asideComesBack);
        for (const auto& [path, node] : tree()) EXPECT_FALSE(path.ends_with(".bak")) << path;
    }
}

}  // namespace
