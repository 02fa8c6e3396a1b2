// qamconf under faults it cannot avoid: a full file system where it writes
// the configuration file or the certificates, a cache it cannot remove,
// and an installation directory whose name a shell would run.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qamconf_sandbox.h"

namespace {

namespace fs = std::filesystem;
using qamconftest::kRowText;
using qamconftest::Sandbox;

// Mounts a small tmpfs over the sandbox directory dir with its present
// content, then fills it up.
std::string fullTmpfsOver(const std::string& dir) {
    // The shell expands $sandbox inside the quotes, so dir is given relative to the sandbox root.
    const std::string d = "\"$sandbox/" + dir + "\"";
    // The copy has to come before the mount, which hides the directory's content. It is restored
    // before the filling, while there is still room. dd is expected to fail once the 256 KB are
    // used up, and || true keeps that from ending the script.
    return "cp -a " + d + " " + d + ".seed\n"
           "mount -t tmpfs -o size=256k,mode=0755 qamtest " + d + "\n"
           "cp -a " + d + ".seed/. " + d + "/\n"
           "dd if=/dev/zero of=" + d + "/.fill bs=1k 2>/dev/null || true\n";
}

// Files of dir that are not in names (a temporary file left behind, say).
std::vector<std::string> strayFiles(const std::string& dir, std::initializer_list<std::string> names) {
    // Looks only at the top level, where directories count as entries too; callers therefore list
    // the subdirectories they expect.
    std::vector<std::string> stray;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename();
        if (std::find(names.begin(), names.end(), name) == names.end()) stray.push_back(name);
    }
    return stray;
}

TEST(QamconfFaults, FullConfigurationDirectoryKeepsTheOldFile) {
    QAMCONF_REQUIRE_ROOT();
    // Being root is not always enough to mount, in a container for example, so the test is skipped
    // rather than failed.
    if (!qamconftest::canMount()) GTEST_SKIP() << "no mount namespace here";
    Sandbox s;
    const std::string old = qamconftest::oldIniText(9, s.install, s.install);
    s.oldIni(old);
    // Points the common directory at var, which lies outside the file system that is filled up.
    qamtest::writeFile(s.at("/etc/vuq/zelvan/common/cfg/log.properties"),
                       "zelvan_common_dir=" + s.at("/var/vuq/zelvan/common"));
    // The mount disappears with the namespace, so the directory named in the second argument is
    // looked at afterwards through its copy, etc.after.
    const qamtest::RunResult r = s.runInMountNamespace(fullTmpfsOver("etc"), s.at("/etc"), {s.install});
    EXPECT_EQ(r.exitCode, 253) << r.err;
    // 28 is ENOSPC on Linux, which shows that the run failed for lack of space and not for another
    // reason.
    EXPECT_EQ(r.out, "Cannot create configuration file, fopen failed with errno=28 on " + s.at("/etc/qamagent.ini") +
                         ".\n" + kRowText.at(74));
    const std::string after = s.at("/etc.after");
    EXPECT_EQ(qamtest::readFile(after + "/qamagent.ini"), old);
    // .fill comes from the set-up script and the rest was there before, so anything else would be
    // an unfinished file of the tool.
    EXPECT_EQ(strayFiles(after, {"qamagent.ini", ".fill", "vuq", "init.d", "rc0.d", "rc1.d", "rc2.d"}),
              std::vector<std::string>{});
    // The failure comes before the first child is run, so the old agent has not been stopped and
    // still has its old file.
    EXPECT_TRUE(s.calls().empty());
}

TEST(QamconfFaults, FullKeyDirectoryKeepsTheCertificate) {
    QAMCONF_REQUIRE_ROOT();
    if (!qamconftest::canMount()) GTEST_SKIP() << "no mount namespace here";
    Sandbox s;
    const std::string response = s.response("installCertificate=y\nServerCustomSSLCertificate=n\n");
    const qamtest::RunResult r =
        s.runInMountNamespace(fullTmpfsOver("opt/qam/keydb"), s.install + "keydb", {s.install, s.install, response});
    EXPECT_EQ(r.exitCode, 252) << r.err;
    EXPECT_EQ(r.out, kRowText.at(75));
    // The source may be deleted only after the copy is complete; here the copy fails, so the only
    // certificate has to be where it was.
    EXPECT_EQ(qamtest::readFile(s.install + "utilities/default/cert.arm"), "-----BEGIN CERTIFICATE-----\nserver\n");
    // Neither a partly written cert.arm nor a temporary file may remain in the key directory.
    EXPECT_EQ(strayFiles(s.install + "keydb.after", {".fill", "private"}), std::vector<std::string>{});
}

TEST(QamconfFaults, CacheThatCannotBeRemoved) {
    QAMCONF_REQUIRE_ROOT();
    if (!qamconftest::canMount()) GTEST_SKIP() << "no mount namespace here";
    Sandbox s;
    // The data directory lies apart from the installation, so only it becomes read-only and the
    // rest of the run can still write.
    const std::string data = s.root.path() + "/var/qamdata/";
    s.oldIni(qamconftest::oldIniText(9, s.install, data));
    s.root.tree().write("var/qamdata/cache/agent.properties", "x\n");
    // The directory is first mounted onto itself because only a mount point can be remounted.
    // Read-only then holds for root too, which file modes would not achieve.
    const std::string readOnly =
        "mount --bind \"$sandbox/var/qamdata\" \"$sandbox/var/qamdata\"\n"
        "mount -o remount,bind,ro \"$sandbox/var/qamdata\"\n";
    // The empty second argument asks for no copy: the bind mount shows the real directory, so its
    // files can be checked in place afterwards.
    const qamtest::RunResult r = s.runInMountNamespace(readOnly, "", {s.install, data});
    EXPECT_EQ(r.exitCode, 249) << r.err;
    EXPECT_EQ(r.out, kRowText.at(79));
    EXPECT_TRUE(fs::exists(data + "cache/agent.properties"));
}

// No shell ever sees the installation directory: a name that one would run
// is refused before anything is written.
TEST(QamconfFaults, InstallationDirectoryAShellWouldRun) {
    QAMCONF_REQUIRE_ROOT();
    // Command substitution in both spellings, a command separator and a plain blank; all four are
    // refused in the same way.
    for (const char* name : {"$(touch x)", "`touch x`", "qam;touch x", "qam dir"}) {
        SCOPED_TRACE(name);
        Sandbox s;
        const std::string install = s.root.path() + "/opt/" + name + "/";
        // The complete installation moves to the new name, so nothing is missing there and the
        // name is the only reason for the refusal.
        fs::rename(s.install, install);
        const std::string work = s.root.tree().mkdirs("work");
        qamtest::RunOptions options;
        // A shell would create x in its working directory, so the run gets one of its own; the
        // loop below also looks in the other likely places.
        options.cwd = work;
        const qamtest::RunResult r = s.run({install}, options);
        EXPECT_EQ(r.exitCode, 255);
        EXPECT_EQ(r.out, std::string("Usage: \"") + QAM_QAMCONF + " [install_path] [response_file]\"\n");
        for (const std::string& dir : {work, s.root.path(), install, s.root.path() + "/opt"})
            EXPECT_FALSE(fs::exists(dir + "/x")) << dir;
        EXPECT_FALSE(fs::exists(s.at("/etc/qamagent.ini")));
        EXPECT_TRUE(s.calls().empty());
    }
}

}  // namespace
