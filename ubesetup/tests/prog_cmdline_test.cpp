// The command line of ubesetup as its callers see it: standard output,
// standard error and exit code for each mistake, and the options that change
// where the messages go and which installation is meant.
#include "prog_fixture.h"

#include "cmdline.h"

#include <unistd.h>

using namespace progtest;

namespace {

// One row of the table below: the arguments without the program name, then everything the run must
// give back. Both streams are compared whole, so a message that moves from standard error to
// standard output fails its row even when the wording stays the same.
struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;  // exact standard output
    std::string err;  // exact standard error
    int exit;
};

class CommandLineErrors : public UbeRun {};

TEST_F(CommandLineErrors, EachMistakeHasItsMessageAndExitCode) {
    // A package from the build tree goes with the rows that test the id, the target or the
    // provider, so the mistake named in the row is what stops the run.
    const std::string pkg = package("ube.qpk");
    // The rows also pin the order of the checks. An id of ":" followed by "-q" gives only the
    // colon message, so the id is judged before the options. "-p" needs a "-d" to its left: with
    // "-p -d /x" the directory comes too late and the run is refused. Unusable words bring the
    // usage text on standard output, while a bad id or target gives just its message on standard
    // error. The last two rows have their message on standard output, in front of the usage text.
    const Case cases[] = {
        {"no argument", {}, kUsage, "", 1},
        {"command only", {"i"}, kUsage, "", 1},
        {"t with an argument", {"t", "x"}, kUsage, "Invalid command: t\n", 1},
        {"unknown command", {"x", "id"}, kUsage, "Invalid command: x\n", 1},
        {"two-letter command", {"ii", "id"}, kUsage, "Invalid command: ii\n", 1},
        {"colon in the id", {"i", "a:b", "-s", pkg}, "", "Exploiter name must not contain ':'\n", 1},
        {"colon before a bad option", {"r", ":", "-q"}, "", "Exploiter name must not contain ':'\n", 1},
        {"equals sign in the id", {"i", "a=b", "-s", pkg}, "",
         "Exploiter name must not contain '=' or control characters\n", 1},
        {"line feed in the id", {"r", "a\nUBE_HomeDirectory = /"}, "",
         "Exploiter name must not contain '=' or control characters\n", 1},
        {"unknown option", {"i", "id", "-x"}, kUsage, "Invalid option: -x\n", 1},
        {"long option", {"i", "id", "--s"}, kUsage, "Invalid option: --s\n", 1},
        {"no dash", {"i", "id", "s"}, kUsage, "Invalid option: s\n", 1},
        {"-z without -eeo", {"i", "id", "-z"}, kUsage, "Invalid option: -z\n", 1},
        {"-l without -eeo", {"r", "id", "-l"}, kUsage, "Invalid option: -l\n", 1},
        {"value missing", {"i", "id", "-s"}, kUsage, "Missing argument for option: -s\n", 1},
        {"-p before -d", {"i", "id", "-p", "-d", "/x"}, "", "For privatePath -d parameter is mandatory\n", 1},
        {"relative -d", {"i", "id", "-d", "opt/ube", "-s", pkg}, "",
         "Target directory must be an absolute path: opt/ube\n", 1},
        {"unknown provider", {"i", "id", "-f", "provider_cache2", "-s", pkg},
         "Invalid provider specified: provider_cache2\n" + kUsage, "", 1},
        {"no package", {"i", "id", "-d", "/x"},
         "Target directory: /x\nError: an QPK file is required to install or upgrade\n" + kUsage, "", 1},
    };
    // All rows run in the same sandbox, so the single look at the tree after the loop covers every
    // one of them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = ube(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.exitCode, c.exit);
    }
    // None of them touched the sandbox.
    EXPECT_TRUE(tree().empty());
}

TEST_F(CommandLineErrors, TargetIsNeverTheRootOrASystemDirectory) {
    // No package: a run that took the directory would still stop before writing.
    const std::string missing = root.path() + "/missing.qpk";
    // Different spellings must lead to the same refusal: "/tmp/.." comes down to "/",
    // "/etc/../var" to "/var". The sandbox root and its own usr count as well, because the sandbox
    // stands in for the system root.
    const std::string dirs[] = {"/",     "//",     "/.",   "/usr", "/usr/",       "/etc/../var", "/bin/.",
                                "/lib",  "/sbin",  "/tmp/..", root.path(), root.path() + "/usr/"};
    for (const std::string& dir : dirs) {
        for (const char* command : {"i", "r"}) {
            SCOPED_TRACE(std::string(command) + " " + dir);
            auto r = ube({command, "id", "-s", missing, "-d", dir});
            // The message repeats the directory as it was typed, so "/usr/" keeps its final slash
            // and "//" is not shortened.
            EXPECT_EQ(r.err, "Target directory must not be the root or a system directory: " + dir + "\n");
            EXPECT_EQ(r.exitCode, 1);
        }
    }
    EXPECT_TRUE(tree().empty());
}

// Calls the check directly instead of starting the installer, so directories that pass can be
// tried without an installation following.
TEST(InstallDirCheck, RefusesExactlyTheRootAndTheSystemDirectories) {
    qamtest::QamRoot root;
    root.tree().mkdirs("usr");
    root.tree().mkdirs("opt");
    // The three links are made alike and differ only in where they lead. A link must be judged by
    // its target: to-opt passes below, while to-root and to-usr are refused.
    ASSERT_EQ(::symlink("/", (root.path() + "/to-root").c_str()), 0);
    ASSERT_EQ(::symlink((root.path() + "/usr").c_str(), (root.path() + "/to-usr").c_str()), 0);
    ASSERT_EQ(::symlink((root.path() + "/opt").c_str(), (root.path() + "/to-opt").c_str()), 0);
    // Being below a system directory is fine, as "/usr/local/ube" shows; only the directory itself
    // is refused. "/usrx" guards against comparing by plain prefix, since it starts with "/usr"
    // but is another directory.
    for (const std::string& dir : {std::string("/opt/zelvan/ube"), std::string("/usr/local/ube"),
                                   std::string("/var/opt/ube"), std::string("/usrx"), std::string("/etc/ube/x"),
                                   std::string("/opt/../opt/ube"), root.path() + "/opt", root.path() + "/to-opt"})
        EXPECT_TRUE(isAcceptableInstallDir(dir)) << dir;
    // Empty and relative names are refused too. The sandbox's etc is never created here, so a
    // system directory must be recognised without existing.
    for (const std::string& dir : {std::string(""), std::string("relative"), std::string("/"), std::string("/.."),
                                   std::string("//usr//"), std::string("/var/./"), std::string("/opt/.."),
                                   root.path(), root.path() + "/etc", root.path() + "/to-root",
                                   root.path() + "/to-usr", root.path() + "/to-usr/"})
        EXPECT_FALSE(isAcceptableInstallDir(dir)) << dir;
}

TEST_F(CommandLineErrors, ValueOfAnOptionIsTheNextWordWhateverItIs) {
    // "-s" takes "-n" as its package; the run then fails on the package, not on the options.
    auto r = ube({"i", "id", "-s", "-n"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(contains(r.out, "QPK file: -n\n"));
    // "yes" shows that "-n" was used up as the value of "-s" and was not read a second time as the
    // option that turns registration off.
    EXPECT_TRUE(contains(r.out, "Register exploiter: yes\n"));
    EXPECT_TRUE(contains(r.out, "*** Error: package not found or not valid."));
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandLineErrors, ExtendedOptionsAfterEeo) {
    // "-z" and "-l" are invalid options by themselves, so "-eeo" has to come before them. "-l" and
    // "-g" both set the install type: the second one draws a warning and wins, hence "global".
    auto r = ube({"r", "id", "-eeo", "-z", "-l", "-g"});
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(contains(r.out, "Warning: install type has been specified multiple times\n"));
    EXPECT_TRUE(contains(r.out, "Install type: global\n"));
    EXPECT_TRUE(contains(r.out, "*** Error: INI file not found: nothing to remove.\n"));
    EXPECT_EQ(r.exitCode, 1);
}

TEST_F(CommandLineErrors, StatusReportWithNothingInstalled) {
    auto r = ok({"t"});
    const std::string top = root.path();
    // The whole report is compared, so the order of its two parts counts. Finding nothing
    // installed is no failure: ok() requires exit code 0.
    EXPECT_EQ(r.out, "UBE installer version: 13/04/09ube_2.7.0.2030\n"
                     "Default install type: global\n"
                     "Zelvan common dir = " + top + "/usr/vuq/zelvan/common\n"
                     "\nStatus of shared (global) installation:\n"
                     "INI file = " + top + "/etc/ube/ube.ini\n"
                     "Not installed\n"
                     "\nStatus of installation for current user:\n"
                     "INI file = " + userHome() + "/.ube/ube.ini\n"
                     "Not installed\n");
    // The report creates the common-directory file with its default.
    EXPECT_EQ(slurp(root / "/etc/vuq/zelvan/common/cfg/log.properties"),
              "zelvan_common_dir=" + top + "/usr/vuq/zelvan/common\n");
}

TEST_F(CommandLineErrors, LogFileTakesTheMessagesAfterIt) {
    const std::string log = root.path() + "/run.log";
    // Options take effect from left to right. "-d" stands before "-o", so its message still goes
    // to standard output; "-n" stands after it, so its message is already in the log.
    auto r = ube({"r", "id", "-d", "/somewhere", "-o", log, "-n"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Target directory: /somewhere\n");
    const std::string text = slurp(log);
    EXPECT_TRUE(contains(text, "Register exploiter: no\n"));
    EXPECT_TRUE(contains(text, "*** Error: INI file not found: nothing to remove.\nDone.\n"));
    EXPECT_EQ(qamtest::modeOf(log), 0644);

    // A log file that cannot be opened leaves the messages where they were.
    auto bad = ube({"r", "id", "-o", root.path() + "/no/such/dir/run.log"});
    EXPECT_TRUE(contains(bad.out, "Can't open log file: " + root.path() + "/no/such/dir/run.log\n"));
    // The run carries on to its end without the log.
    EXPECT_TRUE(contains(bad.out, "Done.\n"));
}

TEST_F(CommandLineErrors, LogFileIsNeverWrittenThroughALink) {
    const std::string victim = root.tree().write("victim", "keep\n");
    const std::string log = root.path() + "/run.log";
    // The link's target exists and could be written, so opening the log by its plain name would
    // succeed and change the victim. The run must treat the link as a log that cannot be opened.
    ASSERT_EQ(::symlink(victim.c_str(), log.c_str()), 0);
    auto r = ube({"r", "id", "-o", log});
    EXPECT_TRUE(contains(r.out, "Can't open log file: " + log + "\n"));
    EXPECT_EQ(slurp(victim), "keep\n");
}

}  // namespace
