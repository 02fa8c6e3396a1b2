// The outcomes of qamconf end to end: each row of its table of codes from a
// small sandbox made to end the run there, with the exact standard output.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "qamconf_sandbox.h"

namespace {

namespace fs = std::filesystem;
using qamconftest::kRowText;
using qamconftest::Sandbox;

// Drives one qamconf run per table row: the row's setup damages or prepares a fresh Sandbox and
// returns the arguments and options, and the loop then runs the program and compares exit status
// and output. Many rows share a message, so the status is what tells those outcomes apart. Two
// further tests look at what a failed run leaves behind. Zero can mark the usage message because
// no row of the table expects message 0.
constexpr int kUsage = 0;  // the usage message instead of a row

// The message repeats the path the program was started with, so it is built from the same macro as
// the command.
std::string usageText() { return std::string("Usage: \"") + QAM_QAMCONF + " [install_path] [response_file]\"\n"; }

// A setup returns this instead of running the program itself, which lets the test save the old
// configuration file between the setup and the run.
struct Invocation {
    std::vector<std::string> args;
    qamtest::RunOptions options;
};

// A previous installation of this directory that every load mode accepts.
void previousInstallation(const Sandbox& s) { s.oldIni(qamconftest::oldIniText(9, s.install, s.install)); }

struct CodeRow {
    const char* name;
    std::function<Invocation(const Sandbox&)> setup;
    // An exit status keeps only the low eight bits of the program's value, so -1 would arrive here
    // as 255 and -41 as 215.
    int status;            // what the shell sees
    int row;               // the message shown
    // True for runs that end before the new configuration file is written. False also covers the
    // rows that have no previous file.
    bool oldFileUnchanged;  // the previous configuration file is left as it was
};

const CodeRow kRows[] = {
    {"fresh installation", [](const Sandbox& s) { return Invocation{{s.install}, {}}; }, 0, 14, false},
    {"--help", [](const Sandbox&) { return Invocation{{"--help"}, {}}; }, 255, kUsage, false},
    {"no argument", [](const Sandbox&) { return Invocation{{}, {}}; }, 255, kUsage, false},
    {"four arguments",
     [](const Sandbox& s) { return Invocation{{s.install, s.install, s.response(""), "more"}, {}}; }, 255, kUsage,
     false},
    {"response file missing",
     [](const Sandbox& s) { return Invocation{{s.install, s.install, s.at("/nothing.txt")}, {}}; }, 255, kUsage,
     false},
    {"relative installation directory", [](const Sandbox&) { return Invocation{{"opt/qam"}, {}}; }, 255, kUsage,
     false},
    {"environment names a missing response file",
     [](const Sandbox& s) {
         // The same missing file given as the third argument ends in the usage message; named
         // through the environment it gives message 90, though the status is 255 both times.
         Invocation i{{s.install}, {}};
         i.options.env["NEP_RESPONSE_FILE_PATH"] = s.at("/nothing.txt");
         return i;
     },
     255, 90, false},
    {"previous file without a base directory",
     [](const Sandbox& s) {
         // The file exists and can be read but lacks the directory, which is a different case from
         // having no previous file at all.
         s.oldIni("agentid = 1\n");
         return Invocation{{s.install}, {}};
     },
     254, 90, true},
    {"previous installation elsewhere",
     [](const Sandbox& s) {
         s.oldIni(qamconftest::oldIniText(9, s.at("/opt/other/"), s.at("/opt/other/")));
         return Invocation{{s.install}, {}};
     },
     215, 61, true},
    {"previous file of no supported release",
     [](const Sandbox& s) {
         // Only trace_size is altered. That alone is enough for the file to match none of the
         // releases the tool can load.
         s.oldIni(std::regex_replace(qamconftest::oldIniText(9, s.install, s.install), std::regex("trace_size = \\d+"),
                                     "trace_size = 5"));
         return Invocation{{s.install}, {}};
     },
     250, 27, true},
    {"old agent cannot be stopped",
     [](const Sandbox& s) {
         previousInstallation(s);
         s.agentCodes("-e 1\n");
         return Invocation{{s.install}, {}};
     },
     246, 4, false},
    {"old agent program missing",
     [](const Sandbox& s) {
         previousInstallation(s);
         // A missing program counts as one that could not be stopped: status and message equal
         // those of the row above.
         fs::remove(s.install + "qamagent");
         return Invocation{{s.install}, {}};
     },
     246, 4, false},
    {"new agent does not start",
     [](const Sandbox& s) {
         s.agentCodes("-g 2\n");
         return Invocation{{s.install}, {}};
     },
     248, 77, false},
    {"toolkit prerequisites missing",
     [](const Sandbox& s) {
         // The agent's exit code 58 gives the same status and message as the 2 in the row above.
         s.agentCodes("-g 58\n");
         return Invocation{{s.install}, {}};
     },
     248, 77, false},
    {"signature file cannot be written",
     [](const Sandbox& s) {
         // A directory that is not empty takes the signature file's name, so it can be neither
         // opened for writing nor cleared by a plain unlink or rmdir.
         fs::create_directories(s.install + "NEPPELLORAGENT0702.SYS2/taken");
         return Invocation{{s.install}, {}};
     },
     239, 81, false},
    {"certificate path names no directory",
     [](const Sandbox& s) {
         // The file does exist in the working directory, so the run fails over the form of the
         // path and not because the certificate is missing.
         s.root.tree().write("work/cert.arm", "certificate\n");
         Invocation i{{s.install, s.install, s.response("installCertificate=y\ncertificate_path=cert.arm\n")}, {}};
         i.options.cwd = s.root / "/work";
         return i;
     },
     252, 75, false},
    {"boot script cannot be written",
     [](const Sandbox& s) {
         // With a plain file in place of the directory, no script can be created below it, not
         // even by root.
         fs::remove_all(s.at("/etc/init.d"));
         qamtest::writeFile(s.at("/etc/init.d"), "not a directory\n");
         return Invocation{{s.install}, {}};
     },
     227, 22, false},
    {"scanner package missing",
     [](const Sandbox& s) {
         fs::remove(s.install + "utilities/ube/ube.qpk");
         return Invocation{{s.install}, {}};
     },
     7, 104, false},
    {"old signature file cannot be removed",
     [](const Sandbox& s) {
         previousInstallation(s);
         // The obstacle is again a directory with content, this time under the old release's name,
         // so the clean-up of the upgrade fails after the earlier steps have passed.
         fs::create_directories(s.install + "NEPAGENT0701.SYS2/taken");
         return Invocation{{s.install}, {}};
     },
     213, 79, false},
};

TEST(QamconfCodes, EachOutcomeEndToEnd) {
    QAMCONF_REQUIRE_ROOT();
    for (const CodeRow& row : kRows) {
        SCOPED_TRACE(row.name);
        Sandbox s;
        const Invocation call = row.setup(s);
        // Has to be read before the run, and after the setup that may have written it. The empty
        // string covers rows without a previous file.
        const std::string oldFile = qamtest::exists(s.at("/etc/qamagent.ini")) ? qamtest::readFile(s.at("/etc/qamagent.ini")) : "";
        const qamtest::RunResult r = s.run(call.args, call.options);
        EXPECT_EQ(r.exitCode, row.status) << r.err;
        EXPECT_EQ(r.out, row.row == kUsage ? usageText() : kRowText.at(row.row));
        // The file is read again only for rows that promise it; in others it may not exist, and
        // its content is not part of the outcome.
        if (row.oldFileUnchanged) {
            EXPECT_EQ(qamtest::readFile(s.at("/etc/qamagent.ini")), oldFile);
        }
    }
}

TEST(QamconfCodes, OldAgentMissingFailsAfterTheNewConfiguration) {
    QAMCONF_REQUIRE_ROOT();
    Sandbox s;
    previousInstallation(s);
    fs::remove(s.install + "qamagent");
    EXPECT_EQ(s.run({s.install}).exitCode, 246);
    const std::string ini = qamtest::readFile(s.at("/etc/qamagent.ini"));
    // The new version is already in the file although the run failed: the configuration is
    // replaced before the old agent is stopped and is not put back afterwards.
    EXPECT_NE(ini.find("agent_version = 7.2.2.27\n"), std::string::npos);
    EXPECT_FALSE(qamtest::exists(s.install + "NEPPELLORAGENT0702.SYS2"));  // the run ended before it
}

TEST(QamconfCodes, NotRootChangesNothing) {
    Sandbox s;
    std::vector<std::string> argv = {QAM_QAMCONF, s.install};
    // A test started by root has to give up its rights first, groups included, since root's
    // supplementary groups would otherwise remain. A test started by an ordinary user runs the
    // program directly.
    if (::geteuid() == 0) argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                                     "--clear-groups", "--"});
    qamtest::RunOptions options;
    // The unprivileged user may not be able to enter the directory the tests were started in.
    options.cwd = "/";
    const qamtest::RunResult r = qamtest::run(argv, options);
    EXPECT_EQ(r.exitCode, 242) << r.err;
    // Message 79 also belongs to other failures in these tests; 242 is what identifies this one.
    EXPECT_EQ(r.out, kRowText.at(79));
    EXPECT_FALSE(qamtest::exists(s.at("/etc/qamagent.ini")));
    EXPECT_FALSE(qamtest::exists(s.install + "NEPPELLORAGENT0702.SYS2"));
    EXPECT_TRUE(s.calls().empty());
    // Without a common directory it may write to, the usage is still shown.
    argv.back() = "--help";
    // The last argument was the installation directory, so replacing it keeps the setpriv part in
    // front and this run is unprivileged too.
    const qamtest::RunResult help = qamtest::run(argv, options);
    EXPECT_EQ(help.exitCode, 255);
    EXPECT_EQ(help.out, usageText());
}

}  // namespace
