// The programs qamconf runs, seen from the stand-ins that record each call:
// their order and arguments, the environment the software-distribution
// query leaves to the later ones, the clean-up of an upgrade, and what the
// tool removes (or refuses to remove) for the software distribution.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "agent/common/utility/list.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/install/qamconf.h"
#include "qamconf_sandbox.h"

namespace {

namespace fs = std::filesystem;
using qamconftest::Sandbox;
using qamtest::StubCall;
using Args = std::vector<std::string>;

std::string startOf(const std::string& text, size_t n) { return text.substr(0, n); }

// A previous installation with the software distribution's command line
// (the recording stand-in as wdvxlvar) reporting line on its output.
void previousWithVexil(const Sandbox& s, const std::string& output, int mode = 9) {
    // The installation directory is passed twice, so it serves as the data directory of the old
    // release as well.
    s.oldIni(qamconftest::oldIniText(mode, s.install, s.install));
    const std::string bin = s.install + "utilities/vxlcli/bin/";
    qamtest::installRecordingStub(bin + "wdvxlvar");
    qamtest::writeFile(bin + "stub.output", output);
}

TEST(QamconfChildren, UpgradeOrderArgumentsAndEnvironment) {
    QAMCONF_REQUIRE_ROOT();
    Sandbox s;
    // The space in the name makes sure that trimming the answer takes blanks from its ends only.
    const std::string vexilDir = s.install + "vexil product";
    fs::create_directories(vexilDir + "/sub");
    // Two blanks on either side and a second line: only the first line, trimmed, names a directory
    // that exists. A tool that kept the blanks would leave vexilDir behind and fail the last
    // check.
    previousWithVexil(s, "  " + vexilDir + "  \nsecond line\n");
    s.stubUbesetup();
    const qamtest::RunResult r = s.run({s.install});
    ASSERT_EQ(r.exitCode, 0) << r.out;

    const std::vector<StubCall> calls = s.calls();
    std::vector<std::pair<std::string, Args>> seen;
    for (const StubCall& c : calls) seen.emplace_back(c.program, c.args);
    const std::string ube = s.install + "utilities/ube/";
    // The old agent is stopped with -e before anything else, then the software distribution is
    // queried, the scanner installed, the new agent started with -g and its plug-in step run with
    // -p.
    const std::vector<std::pair<std::string, Args>> expected = {
        {"qamagent", {"-e"}},
        {"wdvxlvar", {"-g", "product_dir"}},
        {"ubesetup", {"i", "7713-K52", "-s", ube + "ube.qpk"}},
        {"qamagent", {"-g"}},
        {"qamagent", {"-p"}},
    };
    // This has to be an ASSERT: equality also proves that there are five calls, which the indexing
    // below relies on.
    ASSERT_EQ(seen, expected);
    // The query's environment stays for every later child.
    const std::string vxlcli = s.install + "utilities/vxlcli/";
    // Starts at 1 because the query itself already runs with the changed environment; call 0, the
    // stop of the old agent, came before the change and is checked after the loop.
    for (size_t i = 1; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].program);
        EXPECT_EQ(calls[i].env.at("VEXIL_INI_SECTION"), "7713-K52");
        // The 4 is the length of "bin:". Including the colon proves that the directory is a whole
        // entry at the front of PATH, not just the start of a longer name.
        EXPECT_EQ(startOf(calls[i].env.at("PATH"), vxlcli.size() + 4), vxlcli + "bin:");
        // The library search path has a different name on different Unix systems, and all three
        // are set alike. The 3 is the length of "lib"; what follows it is not compared.
        for (const char* var : {"LD_LIBRARY_PATH", "LIBPATH", "SHLIB_PATH"})
            EXPECT_EQ(startOf(calls[i].env.at(var), vxlcli.size() + 3), vxlcli + "lib") << var;
    }
    EXPECT_EQ(calls[0].env.count("VEXIL_INI_SECTION"), 0u);
    // The reported directory, trimmed, lay inside the installation: it is gone.
    EXPECT_FALSE(fs::exists(vexilDir));
}

TEST(QamconfChildren, ScannerInstallerArguments) {
    QAMCONF_REQUIRE_ROOT();
    struct Row {
        const char* response;
        Args extra;  // after the package
    };
    // Two keys can give the directory, and both y and true switch the single-user option on. With
    // both settings, as in the last row, the arguments end in -d /opt/ube_here -r, in that order.
    const Row rows[] = {
        {"", {}},
        {"UBE_DestinationDirectory=/opt/ube_here\n", {"-d", "/opt/ube_here"}},
        {"UBESingleUserMode=y\n", {"-r"}},
        {"UBEInstallPath=/opt/ube_here\nUBESingleUserMode=true\n", {"-d", "/opt/ube_here", "-r"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.response);
        // The sandbox is made anew for each row, so calls() holds the calls of one run and
        // calls[0] is that run's installer.
        Sandbox s;
        s.stubUbesetup();
        // The response file is the third argument, so the data directory has to be given too; here
        // it is the installation directory again.
        ASSERT_EQ(s.run({s.install, s.install, s.response(row.response)}).exitCode, 0);
        Args expected = {"i", "7713-K52", "-s", s.install + "utilities/ube/ube.qpk"};
        expected.insert(expected.end(), row.extra.begin(), row.extra.end());
        const std::vector<StubCall> calls = s.calls();
        // Without a previous configuration file there is no old agent to stop and no query, which
        // leaves the installer and the new agent's -g and -p.
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[0].program, "ubesetup");
        EXPECT_EQ(calls[0].args, expected);
    }
}

TEST(QamconfChildren, OnlyTheInstallersExitCodeCounts) {
    QAMCONF_REQUIRE_ROOT();
    struct Row {
        const char* output;
        const char* codes;
        int status;
    };
    // The first row prints an error but exits with 0, and the run succeeds. The second prints good
    // news but exits with 1 when called with i, and the run ends with 7.
    const Row rows[] = {
        {"*** Error: something went wrong\n", "", 0},
        {"all fine\n", "i 1\n", 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.codes);
        Sandbox s;
        s.stubUbesetup(row.codes);
        qamtest::writeFile(s.install + "utilities/ube/stub.output", row.output);
        EXPECT_EQ(s.run({s.install}).exitCode, row.status);
    }
}

TEST(QamconfChildren, FailingPlugInStillSucceeds) {
    QAMCONF_REQUIRE_ROOT();
    Sandbox s;
    // The agent exits with 3 when called with -p, the last step of a run; its other calls succeed.
    s.agentCodes("-p 3\n");
    const std::string data = s.root.tree().mkdirs("var/qamdata") + "/";
    fs::create_directories(data + "keydb/private");
    const qamtest::RunResult r = s.run({s.install, data});
    EXPECT_EQ(r.exitCode, 0);
    // Row 14 is the message of a successful fresh installation, so the failed step leaves no trace
    // in the output either.
    EXPECT_EQ(r.out, qamconftest::kRowText.at(14));
    const std::vector<StubCall> calls = s.calls();
    // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
    // recorded.
    ASSERT_FALSE(calls.empty());
    // The installation directory's agent, whatever the data directory.
    EXPECT_EQ(calls.back().args, Args{"-p"});
}

TEST(QamconfChildren, UpgradeCleanUp) {
    QAMCONF_REQUIRE_ROOT();
    struct Row {
        int mode;  // 0: the current release, whose caches stay
        bool cacheKept;
    };
    // The mode decides only about cache/agent.properties; the other old files go in both rows.
    for (const Row& row : {Row{0, true}, Row{9, false}}) {
        SCOPED_TRACE(row.mode);
        Sandbox s;
        const std::string data = s.root.path() + "/var/qamdata/";
        s.oldIni(qamconftest::oldIniText(row.mode, s.install, data));
        fs::create_directories(data + "keydb/private");
        // The ending "mif" is what counts: bmif goes although it has no dot, while c.mif.bak
        // stays. Among the XML files two go by name, and keep.xml shows that the others are not
        // swept along.
        for (const char* f : {"cache/agent.properties", "scanner/a.mif", "scanner/bmif", "scanner/c.mif.bak",
                              "scanner/signatures.xml", "scanner/ubener_sw.xml", "scanner/keep.xml"})
            s.root.tree().write("var/qamdata/" + std::string(f), "x\n");
        s.root.tree().write("opt/qam/vexil_tmp/t", "x\n");
        s.root.tree().write("opt/qam/QAMAGENT0203.sys2", "x\n");
        s.root.tree().write("opt/qam/stltmp/t", "x\n");
        const std::string mobility = s.root.tree().write("etc/qam_mobility.cfg", "x\n");
        // A link named like an old file is removed as a link; what it points at stays.
        const std::string outside = s.root.tree().write("outside/NEPAGENT0701.SYS2", "x\n");
        fs::create_symlink(outside, s.install + "NEPAGENT0701.SYS2");

        ASSERT_EQ(s.run({s.install, data}).exitCode, 0);
        EXPECT_EQ(fs::exists(data + "cache/agent.properties"), row.cacheKept);
        for (const char* gone : {"scanner/a.mif", "scanner/bmif", "scanner/signatures.xml", "scanner/ubener_sw.xml"})
            EXPECT_FALSE(fs::exists(data + gone)) << gone;
        EXPECT_TRUE(fs::exists(data + "scanner/c.mif.bak"));
        EXPECT_TRUE(fs::exists(data + "scanner/keep.xml"));
        for (const char* gone : {"vexil_tmp", "QAMAGENT0203.sys2", "stltmp"})
            EXPECT_FALSE(fs::exists(s.install + gone)) << gone;
        // symlink_status looks at the link itself. The next check covers its target, which a
        // removal through the link would have taken.
        EXPECT_FALSE(fs::exists(fs::symlink_status(s.install + "NEPAGENT0701.SYS2")));
        EXPECT_TRUE(fs::exists(outside));
        EXPECT_FALSE(fs::exists(mobility));
    }
}

TEST(QamconfChildren, OlderReleaseDirectoriesAreRemoved) {
    QAMCONF_REQUIRE_ROOT();
    // No previous configuration file is written, so these directories have to go in a fresh
    // installation too.
    Sandbox s;
    s.root.tree().write("opt/qam/stltmp/a/file", "x\n");
    s.root.tree().write("opt/qam/stlagent/bin/old", "x\n");
    const std::string outside = s.root.tree().write("outside/file", "x\n");
    // A link to a directory deep inside a tree to be removed: a recursive removal that followed it
    // would delete outside/file.
    fs::create_symlink(s.root / "/outside", s.install + "stlagent/bin/link");
    ASSERT_EQ(s.run({s.install}).exitCode, 0);
    EXPECT_FALSE(fs::exists(s.install + "stltmp"));
    EXPECT_FALSE(fs::exists(s.install + "stlagent"));
    EXPECT_TRUE(fs::exists(outside));
}

// The software distribution reports a directory that is not the tool's to
// remove. These runs are confined: were the tool at fault, it could not
// reach anything outside the sandbox.
TEST(QamconfChildren, VexilDirectoryOutsideTheInstallationStays) {
    struct Row {
        const char* name;
        // A function rather than a string, because most answers contain the path of a sandbox that
        // is made only inside the loop.
        std::string (*reported)(const Sandbox&);
        bool removed;
    };
    // The climb begins with the installation's own path, so comparing prefixes as text would
    // accept it. Resolved, vexil/.. is opt/qam, the next .. is opt, the third is the sandbox root,
    // and the path ends at its outside directory.
    const Row rows[] = {
        {"inside", [](const Sandbox& s) { return s.install + "vexil"; }, true},
        {"the root", [](const Sandbox&) { return std::string("/"); }, false},
        {"the system's /etc", [](const Sandbox&) { return std::string("/etc"); }, false},
        {"outside the installation", [](const Sandbox& s) { return s.root / "/outside"; }, false},
        {"a link out of it", [](const Sandbox& s) { return s.install + "vexil-link"; }, false},
        {"a climb out of it", [](const Sandbox& s) { return s.install + "vexil/../../../outside"; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox s;
        s.oldIni(qamconftest::oldIniText(9, s.install, s.install));
        // The real stand-in of the software distribution, with its answer beside it.
        const std::string bin = s.install + "utilities/vxlcli/bin/";
        fs::create_directories(bin);
        fs::copy_file(QAM_WDVXLVAR, bin + "wdvxlvar");
        const std::string reported = row.reported(s);
        // The section [other] comes first with a different directory, so the right answer depends
        // on the section 7713-K52, the name the query's environment carries in VEXIL_INI_SECTION.
        qamtest::writeFile(bin + "vexil.ini", "[other]\nproduct_dir=/nowhere\n[7713-K52]\nproduct_dir=" + reported + "\n");
        s.root.tree().write("opt/qam/vexil/file", "x\n");
        s.root.tree().write("outside/file", "x\n");
        fs::create_symlink(s.root / "/outside", s.install + "vexil-link");

        const qamtest::RunResult r = s.runConfined({s.install});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(fs::exists(s.install + "vexil/file"), !row.removed);
        EXPECT_TRUE(fs::exists(s.root / "/outside/file"));
        EXPECT_TRUE(fs::is_symlink(s.install + "vexil-link"));
    }
}

TEST(QamconfChildren, VexilQueryWithoutAnswerRemovesNothing) {
    QAMCONF_REQUIRE_ROOT();
    struct Row {
        const char* output;
        const char* codes;
    };
    // No output at all, a directory without its newline, and a complete line from a query that
    // exits with 1. In each case the directory exists and lies inside the installation, so only
    // the unusable answer keeps it.
    const Row rows[] = {{"", ""}, {"@DIR@", ""}, {"@DIR@\n", "-g 1\n"}};
    for (const Row& row : rows) {
        Sandbox s;
        const std::string dir = s.install + "vexil";
        s.root.tree().write("opt/qam/vexil/file", "x\n");
        // The marker stands in for a path known only once the sandbox exists.
        previousWithVexil(s, std::regex_replace(std::string(row.output), std::regex("@DIR@"), dir));
        qamtest::writeFile(s.install + "utilities/vxlcli/bin/stub.codes", row.codes);
        SCOPED_TRACE(std::string(row.output) + row.codes);
        ASSERT_EQ(s.run({s.install}).exitCode, 0);
        EXPECT_TRUE(fs::exists(dir + "/file"));
    }
}

TEST(QamconfChildren, WithoutVexilTheEnvironmentStaysAsItWas) {
    QAMCONF_REQUIRE_ROOT();
    Sandbox s;
    s.oldIni(qamconftest::oldIniText(9, s.install, s.install));
    ASSERT_EQ(s.run({s.install}).exitCode, 0);
    for (const StubCall& c : s.calls()) {
        EXPECT_EQ(c.env.count("VEXIL_INI_SECTION"), 0u);
        // The test's own PATH is the yardstick: the sandbox passes it to qamconf, which has to
        // hand it on unchanged.
        EXPECT_EQ(c.env.at("PATH"), std::getenv("PATH"));
    }
}

// execvxl hands on every complete line of a child's output, cut to 1023
// bytes; text after the last newline is not a line.
TEST(QamconfChildren, ExecvxlLines) {
    // execvxl is used between this call and zor_system_shutdown at the end of the test.
    ASSERT_EQ(zor_system_init(), 0);
    const std::string longLine(5000, 'x');
    // The doubled backslashes leave \n for printf to turn into newlines; the 5000 bytes of
    // longLine reach it within the same argument.
    const std::string format = "first\\n\\n" + longLine + "\\nlast without newline";
    const char* const argv[] = {"/usr/bin/printf", format.c_str(), nullptr};
    // 1024 makes room for the 1023 bytes kept of a line and its terminating zero.
    List* lines = createList(1024);
    int rc = -1;
    // Two results are kept apart: the return value says whether the program could be run, rc
    // receives its exit code.
    ASSERT_EQ(execvxl(argv, lines, &rc, ZOR_WAIT_PID), 1);
    EXPECT_EQ(rc, 0);
    std::vector<std::string> got;
    // A null position asks for the first element, and a null result ends the list.
    for (auto* l = static_cast<const char*>(getNext(lines, nullptr)); l != nullptr;
         l = static_cast<const char*>(getNext(lines, l)))
        got.emplace_back(l);
    // The empty line counts as a line. The other 3977 bytes of the long one are dropped, not
    // handed on as a further line.
    EXPECT_EQ(got, (std::vector<std::string>{"first", "", std::string(1023, 'x')}));
    deleteList(lines);
    const char* const missing[] = {"no-such-program-here", nullptr};
    // A program that cannot be found gives 0, and a null list is accepted when the output is not
    // wanted.
    EXPECT_EQ(execvxl(missing, nullptr, &rc, ZOR_WAIT_PID), 0);
    zor_system_shutdown();
}

}  // namespace
