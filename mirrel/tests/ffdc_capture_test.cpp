// Capture directories, file lists and plain copies of the first-failure
// data capture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "dmrffdccapture.h"
#include "ffdc_support.h"
#include "qamtest.h"

namespace {

using Names = std::vector<std::string>;

// Real files in a temporary tree are run through the steps of a capture: splitting the file list,
// adding up sizes, making the dated directory and copying. Results are judged by the content and
// mode of the files left behind and by the lines in the recorder, each a message number and a
// path. In these tests 162 names a source that could not be copied and 163 a destination that was
// refused.
TEST(FFDCCapture, FileListSplitsAtBlanksAndKeepsQuotedNamesWhole) {
    // The two blanks before the last name yield no empty entry, the quotes are dropped, and
    // backslashes become slashes.
    EXPECT_EQ(dmrFFDCSplitFiles("/a/trace.log \"/b/with blank.log\"  c:\\dir\\x.txt"),
              (Names{"/a/trace.log", "/b/with blank.log", "c:/dir/x.txt"}));
    EXPECT_EQ(dmrFFDCSplitFiles(""), Names{});
    EXPECT_EQ(dmrFFDCSplitFiles(nullptr), Names{});
}

TEST(FFDCCapture, SpaceNeededCountsExistingFilesOnly) {
    const qamtest::TempTree tree;
    // The missing file adds nothing and is no error: 100 + 0 + 2 = 102.
    const Names files{tree.write("a", std::string(100, 'a')), tree / "missing", tree.write("b", "bb")};
    EXPECT_EQ(dmrFFDCSpaceNeeded(files), 102);
}

TEST(FFDCCapture, DateDirectoryFromTheEventsLocalTime) {
    const qamtest::TempTree tree;
    struct tm local {};
    local.tm_year = 2013 - 1900;
    // Months count from 0, so 4 is May and appears as "05" in the directory name.
    local.tm_mon = 4;
    local.tm_mday = 7;
    local.tm_hour = 9;
    local.tm_min = 30;
    // Lets mktime work out daylight saving, so the time stays 09:30 local in whatever zone the
    // test runs.
    local.tm_isdst = -1;
    const int64_t ms = static_cast<int64_t>(mktime(&local)) * 1000 + 999;
    // Neither level exists yet; the call has to create both as well as the date directory.
    const std::string base = tree / "ffdc/base";
    EXPECT_EQ(dmrFFDCMakeDateDir(base, ms), base + "/2013.05.07/");
    EXPECT_EQ(qamtest::modeOf(base + "/2013.05.07"), 0771);
    EXPECT_EQ(qamtest::modeOf(base), 0771);
    EXPECT_EQ(dmrFFDCMakeDateDir(base + "/", ms), base + "/2013.05.07/");  // exists already: same answer
    EXPECT_EQ(dmrFFDCMakeDateDir("", ms), "");
    tree.write("file", "x");
    EXPECT_EQ(dmrFFDCMakeDateDir(tree / "file", ms), "");  // a file in the way
}

TEST(FFDCCapture, CopiesAreOwnerOnlyAndReplaceWhatAPreviousCaptureLeft) {
    const qamtest::TempTree tree;
    const std::string dir = tree.mkdirs("2013.05.07") + "/";
    const std::string big(20000, 'q');  // more than one copy block
    // Longer than its replacement: without truncation, 10000 bytes of 'z' would remain after the
    // new content. Its mode 0644 also shows that an existing file is narrowed to 0600.
    tree.write("2013.05.07/old.log", std::string(30000, 'z'), 0644);
    const Names files{tree.write("src/old.log", big, 0644), tree / "src/missing.log",
                      tree.write("src/with blank.txt", "blank", 0644)};
    ffdctest::Recorder report;
    dmrFileCopyHandlerCopyToDir(files, dir, report);
    EXPECT_EQ(report.lines, Names{"162 " + tree / "src/missing.log"});
    EXPECT_EQ(qamtest::readFile(dir + "old.log"), big);
    EXPECT_EQ(qamtest::modeOf(dir + "old.log"), 0600);
    EXPECT_EQ(qamtest::readFile(dir + "with blank.txt"), "blank");
    EXPECT_EQ(qamtest::modeOf(dir + "with blank.txt"), 0600);
}

TEST(FFDCCapture, LinkAtTheDestinationIsNotFollowed) {
    const qamtest::TempTree tree;
    const std::string dir = tree.mkdirs("2013.05.07") + "/";
    const std::string victim = tree.write("victim", "keep", 0644);
    // Opening this name for writing in the ordinary way would go through the link and overwrite
    // the victim.
    ASSERT_EQ(symlink(victim.c_str(), (dir + "trace.log").c_str()), 0);
    ffdctest::Recorder report;
    dmrFileCopyHandlerCopyToDir({tree.write("src/trace.log", "new")}, dir, report);
    EXPECT_EQ(report.lines, Names{"163 " + dir + "trace.log"});
    EXPECT_EQ(qamtest::readFile(victim), "keep");
    EXPECT_EQ(qamtest::modeOf(victim), 0644);
}

TEST(FFDCCapture, NothingHappensWithoutDirectoryOrFiles) {
    const qamtest::TempTree tree;
    ffdctest::Recorder report;
    // A missing directory ends the call without a report, although the source exists.
    dmrFileCopyHandlerCopyToDir({tree.write("a", "a")}, tree / "no-such-dir", report);
    EXPECT_TRUE(report.lines.empty());
    dmrFileCopyHandlerCopyToDir({tree / "gone"}, tree.path(), report);
    EXPECT_EQ(report.lines, Names{"162 " + tree / "gone"});
}

// A FIFO in the list neither blocks the capture nor is copied.
TEST(FFDCCapture, OnlyRegularFilesAreCopied) {
    const qamtest::TempTree tree;
    const std::string fifo = tree / "pipe";
    // Nobody opens the writing end, so an ordinary blocking open for reading would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    (void)mkdir((tree / "out").c_str(), 0700);
    ffdctest::Recorder report;
    dmrFCHDoFileCopy(fifo, tree / "out/", report);
    EXPECT_EQ(report.lines, Names{"162 " + fifo});
    EXPECT_FALSE(qamtest::exists(tree / "out/pipe"));
}

TEST(FFDCCapture, DestinationTooLongIsRefused) {
    const qamtest::TempTree tree;
    // Sized so that the source path stays at 251 characters while the destination, 8 longer less
    // the 1 for the slash, comes to 258 and is over the limit.
    const std::string name(std::max<int>(1, 250 - static_cast<int>(tree.path().size())), 'n');
    const std::string source = tree.write(name, "x");
    ffdctest::Recorder report;
    dmrFCHDoFileCopy(source, tree.path() + "/deeper/", report);
    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_EQ(report.lines[0].rfind("163 ", 0), 0u) << report.lines[0];
    // At the limit: dir (with its trailing '/') and base name are at most 253 characters together.
    const std::string dir = tree.path() + "/";
    for (const size_t total : {253u, 254u}) {
        // Pads the name to the exact total: with a dir of 21 characters it gets 232, which passes,
        // then 233, which is refused.
        const std::string base(total - dir.size(), 'm');
        tree.write(base, "y");
        ffdctest::Recorder at;
        dmrFCHDoFileCopy(tree / base, dir, at);
        EXPECT_EQ(at.lines.empty(), total == 253) << total;
    }
}

}  // namespace
