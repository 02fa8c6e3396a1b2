// Packing captured files with Info-ZIP zip (checked with unzip -l), and with
// this test program standing in for the zip program to show the exact
// argument vector it is given.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dmrffdczip.h"
#include "ffdc_support.h"
#include "qamtest.h"

namespace {

using Names = std::vector<std::string>;

// Both names are constant-initialized, so they are ready when the initializer of kStandIn reads
// them before main.
constexpr char kRecordEnv[] = "MIRREL_FFDC_ZIP_RECORD";
constexpr char kHangEnv[] = "MIRREL_FFDC_ZIP_HANG";

// Started as the zip program, this binary writes its argument vector
// (argv[0] included, NUL-separated) to the file the environment names, or
// hangs, and ends before any test runs.
const bool kStandIn = [] {
    // Tested before the record variable, so hanging wins if both are set. pause returns after a
    // handled signal, hence the loop.
    if (std::getenv(kHangEnv) != nullptr) {
        for (;;) pause();
    }
    const char* record = std::getenv(kRecordEnv);
    if (record == nullptr) return false;
    // No argv is at hand in a static initializer, so the arguments come from the kernel, each
    // ended by a NUL.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file. A named stream would lose its buffer, because _exit runs no destructors.
    std::ofstream(record, std::ios::binary) << args;
    _exit(0);
}();

std::string selfPath() {
    char buf[PATH_MAX];
    // readlink adds no NUL, so the string is built from the returned length. On failure the path
    // is empty.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

Names recordedArgs(const std::string& path) {
    Names args;
    std::string all = qamtest::readFile(path);
    // Each NUL ends one argument, so an empty argument is kept as an empty string, while text
    // after the last NUL would be dropped.
    for (size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
        args.push_back(all.substr(start, end - start));
    return args;
}

using qamtest::ScopedEnv;

// Runs in the tree, so that relative names can be tried.
class FFDCZip : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
        ASSERT_EQ(chdir(tree_.path().c_str()), 0);
        // The slash is part of the value: the archive path is formed by plain concatenation, as in
        // dir_ + "trace.zip".
        dir_ = tree_.mkdirs("2013.05.07") + "/";
    }
    // Leaves the tree before the member tree_ is destroyed, and gives later tests their working
    // directory back.
    void TearDown() override { ASSERT_EQ(chdir(saved_), 0); }
    qamtest::TempTree tree_;
    std::string dir_;

private:
    char saved_[PATH_MAX];
};

TEST_F(FFDCZip, InfoZipPacksEveryExistingFileIncludingAwkwardNames) {
    // The comma expressions create a file in the tree but list it by its bare relative name. Those
    // names start with a dash, which zip could take for an option, and a lone "-" means standard
    // input to it.
    const Names files{tree_.write("logs/trace.log", "trace"), tree_ / "logs/missing.log",
                      tree_.write("logs/with blank.log", "blank"), (tree_.write("-dash.log", "dash"), "-dash.log"),
                      (tree_.write("-", "stdin?"), "-")};
    ffdctest::Recorder report;
    dmrFileCopyHandlerCopyToZip("/usr/bin/zip", files, dir_, "trace.zip", report);
    // The / binds tighter than the +, so the path is joined first. The missing file costs one
    // report and does not stop the others from being packed.
    EXPECT_EQ(report.lines, Names{"162 " + tree_ / "logs/missing.log"});
    const std::string archive = dir_ + "trace.zip";
    EXPECT_EQ(qamtest::modeOf(archive), 0600);
    const qamtest::RunResult listed = qamtest::run({"/usr/bin/unzip", "-l", archive});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // The leading blank and the newline pin the whole stored name, so a "./" put before a dashed
    // name must not show up in the archive.
    for (const char* name : {" trace.log\n", " with blank.log\n", " -dash.log\n", " -\n"})
        EXPECT_NE(listed.out.find(name), std::string::npos) << name << " in\n" << listed.out;
    EXPECT_EQ(listed.out.find("missing"), std::string::npos);
    EXPECT_EQ(listed.out.find("logs/"), std::string::npos);  // stored without directories

    // The same day's capture adds to the archive and keeps it owner-only.
    ASSERT_EQ(chmod(archive.c_str(), 0644), 0);
    // The archive was just opened up to 0644, so finding 0600 afterwards shows that the call sets
    // the mode on an existing archive too.
    dmrFileCopyHandlerCopyToZip("/usr/bin/zip", {tree_.write("logs/second.log", "2")}, dir_, "trace.zip", report);
    EXPECT_EQ(qamtest::modeOf(archive), 0600);
    EXPECT_NE(qamtest::run({"/usr/bin/unzip", "-l", archive}).out.find(" second.log\n"), std::string::npos);
}

TEST_F(FFDCZip, StandInShowsTheExactArgumentVector) {
    const std::string record = tree_ / "args";
    // While this is in scope, starting this binary records its arguments instead of running tests.
    const ScopedEnv env(kRecordEnv, record);
    const std::string a = tree_.write("a.log", "a");
    tree_.write("-x.log", "x");
    ffdctest::Recorder report;
    dmrFileCopyHandlerCopyToZip(selfPath().c_str(), {a, tree_ / "gone", "-x.log", tree_.write("b c", "b")}, dir_,
                                "t.zip", report);
    // argv[0] is a single blank. The missing file is left out, "--" ends the options, and only the
    // name with a leading dash gains "./"; the name with a blank stays one argument without
    // quoting.
    EXPECT_EQ(recordedArgs(record), (Names{" ", "-q", "-j", dir_ + "t.zip", "--", a, "./-x.log", tree_ / "b c"}));
    // The stand-in makes no archive: reported, and the empty one placed before it ran is gone.
    EXPECT_EQ(report.lines, (Names{"162 " + tree_ / "gone", "164 " + dir_ + "t.zip"}));
    EXPECT_FALSE(qamtest::exists(dir_ + "t.zip"));

    const std::string relativeDir = tree_.mkdirs("-rel") + "/";
    // An archive path that starts with a dash is guarded in the same way, as it stands before the
    // "--". The second run overwrites the record of the first.
    dmrFileCopyHandlerCopyToZip(selfPath().c_str(), {a}, "-rel/", "t.zip", report);
    EXPECT_EQ(recordedArgs(record), (Names{" ", "-q", "-j", "./-rel/t.zip", "--", a}));
}

TEST_F(FFDCZip, HangingProgramIsKilledAtTheTimeLimit) {
    const ScopedEnv env(kHangEnv, "1");
    ffdctest::Recorder report;
    // The last argument is the time limit; without it this call would wait on a program that never
    // ends by itself.
    dmrFileCopyHandlerCopyToZip(selfPath().c_str(), {tree_.write("a.log", "a")}, dir_, "t.zip", report, 300);
    // The time-out is reported first as a platform error, then the archive as not created.
    EXPECT_EQ(report.lines, (Names{"platform 62", "164 " + dir_ + "t.zip"}));
}

TEST_F(FFDCZip, UnusableProgramIsRefused) {
    const std::string groupWritable = tree_.write("gw-zip", "#!/bin/sh\n", 0775);
    // The umask may have removed the group write bit when the file was created, so the mode is set
    // explicitly.
    ASSERT_EQ(chmod(groupWritable.c_str(), 0775), 0);
    const std::string notExecutable = tree_.write("noexec-zip", "", 0644);
    const std::string fine = tree_.write("zip", "#!/bin/sh\n", 0755);
    const struct {
        std::string path;
        bool usable;
    } cases[] = {
        {"/usr/bin/zip", true},
        {fine, true},
        {"usr/bin/zip", false},        // relative
        {"/usr/bin/zip;rm", false},    // unsafe characters
        {"/usr/bin/zip|x", false},
        {"/usr/bin", false},           // a directory
        {groupWritable, false},
        {notExecutable, false},
        {tree_ / "none", false},
    };
    // The two accepted scripts and programs differ from the refused ones in one property each: an
    // absolute path, harmless characters, a regular file, no group write permission, or the
    // execute bit.
    for (const auto& c : cases) EXPECT_EQ(dmrFFDCZipCmdUsable(c.path.c_str()), c.usable) << c.path;
    EXPECT_FALSE(dmrFFDCZipCmdUsable(nullptr));

    ffdctest::Recorder report;
    dmrFileCopyHandlerCopyToZip(groupWritable.c_str(), {tree_.write("a.log", "a")}, dir_, "t.zip", report);
    // The refusal is the only report: no 164 follows, and no archive is left behind.
    EXPECT_EQ(report.lines, Names{"165 " + groupWritable});
    EXPECT_FALSE(qamtest::exists(dir_ + "t.zip"));
    report.lines.clear();
    // A null program is passed over silently, unlike an unusable one, which gives 165. The listed
    // file exists from the call before, so it gives no cause for a report either.
    dmrFileCopyHandlerCopyToZip(nullptr, {tree_ / "a.log"}, dir_, "t.zip", report);
    EXPECT_TRUE(report.lines.empty());
}

// Info-ZIP refuses -j for two files of one base name and packs neither: such
// files go in a second run under their own paths, and none is lost.
TEST_F(FFDCZip, FilesSharingABaseNameAreAllPacked) {
    const std::string a = tree_.write("logs/a/trace.log", "from a");
    const std::string b = tree_.write("logs/b/trace.log", "from b");
    tree_.write("logs/c/trace.log", "from c");
    const std::string unique = tree_.write("logs/c/unique.log", "only one");
    // c's trace.log named relatively; a's listed twice, once in another spelling.
    const Names files{a, b, "logs/c/trace.log", unique, tree_ / "logs/./a//trace.log", a};
    ffdctest::Recorder report;
    dmrFileCopyHandlerCopyToZip("/usr/bin/zip", files, dir_, "trace.zip", report);
    // The streamed front() is evaluated only when the check fails, that is, when there is a line
    // to show.
    EXPECT_TRUE(report.lines.empty()) << report.lines.front();
    const std::string archive = dir_ + "trace.zip";
    EXPECT_EQ(qamtest::modeOf(archive), 0600);
    // -Z1 prints bare entry names, one per line, so the output can be compared as a whole, order
    // included.
    const qamtest::RunResult listed = qamtest::run({"/usr/bin/unzip", "-Z1", archive});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // The unique file comes first, from the run with -j. The repeated names follow from the second
    // run under their full paths, the relative one made absolute, and a's file once although it
    // was listed three times.
    const std::string root = tree_.path().substr(1);  // zip drops the leading '/'
    const Names entries{"unique.log", root + "/logs/a/trace.log", root + "/logs/b/trace.log",
                        root + "/logs/c/trace.log"};
    EXPECT_EQ(listed.out, entries[0] + "\n" + entries[1] + "\n" + entries[2] + "\n" + entries[3] + "\n");
    const char* const contents[] = {"only one", "from a", "from b", "from c"};
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(qamtest::run({"/usr/bin/unzip", "-p", archive, entries[i]}).out, contents[i]) << entries[i];
}

TEST(FFDCZipNames, RunsKeepRepeatedBaseNamesApart) {
    using Runs = std::vector<Names>;
    EXPECT_EQ(dmrFFDCZipRuns("/d/t.zip", {"/x/a.log", "/y/b.log"}),
              (Runs{{" ", "-q", "-j", "/d/t.zip", "--", "/x/a.log", "/y/b.log"}}));
    // /x//./a.log is the same file as /x/a.log and is dropped. Three different files named a.log
    // remain and go to the run without -j, while b.log, being unique, keeps the run with -j.
    EXPECT_EQ(dmrFFDCZipRuns("/d/t.zip", {"/x/a.log", "/y/a.log", "/y/b.log", "/z/a.log", "/x//./a.log"}),
              (Runs{{" ", "-q", "-j", "/d/t.zip", "--", "/y/b.log"},
                    {" ", "-q", "/d/t.zip", "--", "/x/a.log", "/y/a.log", "/z/a.log"}}));
    // With no unique name left there is no -j run at all, rather than one with an empty file list.
    EXPECT_EQ(dmrFFDCZipRuns("-t.zip", {"/x/a.log", "/y/a.log"}),
              (Runs{{" ", "-q", "./-t.zip", "--", "/x/a.log", "/y/a.log"}}));
    EXPECT_TRUE(dmrFFDCZipRuns("/d/t.zip", {}).empty());

    // Blank steps such as "." and doubled slashes are removed, and a relative path is put below
    // the given directory. ".." stays as written, since removing it by text alone could name
    // another file when a link is involved.
    EXPECT_EQ(dmrFFDCZipStoredPath("logs/./a.log", "/work"), "/work/logs/a.log");
    EXPECT_EQ(dmrFFDCZipStoredPath("//x///y/./a.log", "/work"), "/x/y/a.log");
    EXPECT_EQ(dmrFFDCZipStoredPath("../up/a.log", "/work/"), "/work/../up/a.log");
    // Without a directory the name stays relative, so a leading dash still needs its "./".
    EXPECT_EQ(dmrFFDCZipStoredPath("-a.log", ""), "./-a.log");
}

TEST(FFDCZipNames, ArchiveNameAndSafeCharacters) {
    EXPECT_EQ(dmrFFDCZipFileName("trace"), "trace.zip");
    // The suffix is recognized in any case and kept as given; "zip" without a dot is a plain name
    // and gets one.
    EXPECT_EQ(dmrFFDCZipFileName("TRACE.ZIP"), "TRACE.ZIP");
    EXPECT_EQ(dmrFFDCZipFileName("a.Zip"), "a.Zip");
    EXPECT_EQ(dmrFFDCZipFileName("zip"), "zip.zip");
    for (const char* safe : {"/usr/bin/zip", "C:\\Program Files\\zip.exe", "~/a_b-c+d,e=f@g%h'i\"j"})
        EXPECT_FALSE(dmrIsFilenameUnsafe(safe)) << safe;
    // Besides shell characters, a newline and bytes outside ASCII count as unsafe, so an accented
    // letter is enough.
    for (const char* unsafe : {"zip;", "zip|", "zip&", "$(x)", "a`b`", "zip\n", "z\xc3\xa9"})
        EXPECT_TRUE(dmrIsFilenameUnsafe(unsafe)) << unsafe;
    // Null is not reported as unsafe here, so a caller has to test for it separately;
    // dmrFFDCZipCmdUsable returns false for null.
    EXPECT_FALSE(dmrIsFilenameUnsafe(nullptr));
}

}  // namespace
