/*
 * Tests how the common directory is found, created and checked, with a temporary root in place of
 * the real one. ZelvanCommonDir is the whole path: it reads the configured value or writes the
 * default, makes the sub-directories and looks at the free space. The other tests call the single
 * steps for their edge cases: parsing the file, making directory chains and measuring space.
 * Results that depend on free space are worked out from the machine's own file system, so the
 * tests pass on a full disk too.
 */
#include "agent/common/trace/zcd.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qamtest.h"

namespace {

// The last directories of the tree, relative to the common directory. They get mode 0750, while
// the parents they share get 0771.
constexpr const char* kSubDirs[] = {
    "/KWZ/logs/agent/trace", "/KWZ/logs/agent/message", "/KWZ/logs/install/trace",
    "/KWZ/ffdc/agent",       "/KWZ/scripts/agent",
};

bool enoughSpace(const std::string& dir) {
    struct statvfs fs {};
    // The cast comes before the multiplication, so that the product is computed in 64 bits even
    // where the block counts are narrower. A path that cannot be examined counts as having no
    // space.
    return statvfs(dir.c_str(), &fs) == 0 &&
           static_cast<unsigned long long>(fs.f_bfree) * fs.f_frsize >= static_cast<unsigned long long>(ZCD_MIN_FREE_BYTES);
}

// Tells whether a file was replaced: a new file renamed over the old one would bring another inode
// number. A missing file gives 0.
ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class CommonDir : public ::testing::Test {
protected:
    std::string cfgFile() const { return root / ZCD_CFG_FILE; }
    // The tree takes relative paths, so the leading slash is dropped. Mode 0644 differs from the
    // 0700 of a file the code creates itself, which lets tests see whether an existing file kept
    // its mode.
    void writeCfg(const std::string& text) const { root.tree().write(std::string(ZCD_CFG_FILE).substr(1), text, 0644); }
    qamtest::QamRoot root;
    char buf[ZCD_BUFFER_SIZE] = {};
};

TEST_F(CommonDir, MissingFileIsCreatedWithTheDefaultAndTheDirectoriesAreMade) {
    const std::string expected = root / ZCD_DEFAULT_DIR;
    // The file and the directories are expected in both outcomes, so a lack of space is reported
    // only after they have been made.
    const int result = ZelvanCommonDir(buf);
    EXPECT_EQ(result, enoughSpace(root.path()) ? ZCD_OK : ZCD_NO_SPACE);
    EXPECT_EQ(std::string(buf), expected);
    EXPECT_EQ(qamtest::readFile(cfgFile()), "zelvan_common_dir=" + expected);  // no line end
    EXPECT_EQ(qamtest::modeOf(cfgFile()), 0700);
    for (const char* dir : {"/etc/vuq", "/etc/vuq/zelvan", "/etc/vuq/zelvan/common", "/etc/vuq/zelvan/common/cfg"})
        EXPECT_EQ(qamtest::modeOf(root / dir), 0771) << dir;
    for (const char* sub : kSubDirs) EXPECT_EQ(qamtest::modeOf(expected + sub), 0750) << sub;
    for (const char* shared : {"/KWZ", "/KWZ/logs", "/KWZ/logs/agent", "/KWZ/logs/install", "/KWZ/ffdc", "/KWZ/scripts"})
        EXPECT_EQ(qamtest::modeOf(expected + shared), 0771) << shared;
    EXPECT_EQ(qamtest::modeOf(expected), 0771);
}

TEST_F(CommonDir, ReadsTheFirstKeyLine) {
    // The longest value accepted has 511 characters; one more is refused as a whole, not
    // shortened.
    const std::string longValue = "/" + std::string(510, 'd');  // 511 characters
    const std::string tooLong = "/" + std::string(511, 'd');     // 512 characters
    // The key is matched as a prefix, so zelvan_common_dir_extra counts as well, and the value
    // starts after the first equals sign, which keeps /a=b whole. The first line with the key
    // decides: without an equals sign it ends the search, even if a good line follows. Blanks and
    // a carriage return around the value are dropped, and the value must be an absolute path.
    const std::vector<std::pair<std::string, std::pair<int, std::string>>> cases = {
        {"zelvan_common_dir = /opt/x", {0, "/opt/x"}},
        {"  zelvan_common_dir\t=\t/opt/x  \n", {0, "/opt/x"}},
        {"# comment\nother=1\nzelvan_common_dir=/opt/y\r\nzelvan_common_dir=/opt/z\n", {0, "/opt/y"}},
        {"zelvan_common_dir_extra=/opt/w", {0, "/opt/w"}},
        {"zelvan_common_dir=/a=b", {0, "/a=b"}},
        {"zelvan_common_dir=" + longValue, {0, longValue}},
        {"zelvan_common_dir=" + tooLong, {ZCD_NO_FILE, ""}},
        {"zelvan_common_dir\nzelvan_common_dir=/opt/x", {ZCD_NO_FILE, ""}},
        {"zelvan_common_dir=relative/dir", {ZCD_NO_FILE, ""}},
        {"zelvan_common_dir=", {ZCD_NO_FILE, ""}},
        {"other=/opt/x", {ZCD_NO_FILE, ""}},
        {"", {ZCD_NO_FILE, ""}},
    };
    for (const auto& [text, expected] : cases) {
        writeCfg(text);
        // Old contents would show up in the comparison, so a refused file must leave an empty
        // string behind and not an untouched buffer.
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(OpenLogPropFile(buf), expected.first) << text;
        EXPECT_EQ(std::string(buf), expected.second) << text;
    }
    unlink(cfgFile().c_str());
    // A missing file gives the same code as a file without a usable line.
    EXPECT_EQ(OpenLogPropFile(buf), ZCD_NO_FILE);
}

TEST_F(CommonDir, AValueSetElsewhereIsUsedAndTheFileLeftAlone) {
    const std::string dir = root.tree().mkdirs("shared/common");
    // The line end and mode 0644 differ from what the code writes on its own, so a rewrite would
    // show in the contents, the mode or the inode.
    writeCfg("zelvan_common_dir=" + dir + "\n");
    const ino_t before = inodeOf(cfgFile());
    ASSERT_EQ(ZelvanCommonDir(buf), enoughSpace(dir) ? ZCD_OK : ZCD_NO_SPACE);
    EXPECT_EQ(std::string(buf), dir);
    EXPECT_EQ(inodeOf(cfgFile()), before);
    EXPECT_EQ(qamtest::readFile(cfgFile()), "zelvan_common_dir=" + dir + "\n");
    EXPECT_EQ(qamtest::modeOf(cfgFile()), 0644);
    for (const char* sub : kSubDirs) EXPECT_TRUE(qamtest::exists(dir + sub)) << sub;
}

TEST_F(CommonDir, AFileWithoutAUsableLineKeepsItsLinesAndGetsTheDefaultFirst) {
    writeCfg("other_setting=1\nzelvan_common_dir\nlast=2");
    const std::string expected = root / ZCD_DEFAULT_DIR;
    ZelvanCommonDir(buf);
    EXPECT_EQ(std::string(buf), expected);
    // The default has to go in front: the bare key line further down would stop the reader before
    // it reached a line added at the end. The last line had no line end and gets none.
    const std::string rewritten = "zelvan_common_dir=" + expected + "\nother_setting=1\nzelvan_common_dir\nlast=2";
    EXPECT_EQ(qamtest::readFile(cfgFile()), rewritten);
    EXPECT_EQ(qamtest::modeOf(cfgFile()), 0644);  // the file keeps its mode
    // The next reader finds the default line and changes nothing.
    const ino_t before = inodeOf(cfgFile());
    EXPECT_EQ(OpenLogPropFile(buf), ZCD_OK);
    EXPECT_EQ(std::string(buf), expected);
    ZelvanCommonDir(buf);
    EXPECT_EQ(inodeOf(cfgFile()), before);
    EXPECT_EQ(qamtest::readFile(cfgFile()), rewritten);
}

TEST_F(CommonDir, FailuresGiveTheirStepsCode) {
    // The file's directory cannot be made: 5.
    root.tree().write("etc/vuq/zelvan/common", "a file where a directory belongs");
    EXPECT_EQ(ZelvanCommonDir(buf), ZCD_NO_FILE);
    // A sub-directory cannot be made: 2.
    unlink((root / "/etc/vuq/zelvan/common").c_str());
    const std::string blocker = root.tree().write("blocker", "x");
    // The configured path runs through a regular file, so reading the value succeeds and making
    // the directories below it fails.
    writeCfg("zelvan_common_dir=" + blocker + "/common");
    EXPECT_EQ(ZelvanCommonDir(buf), ZCD_NO_SUBDIR);
    EXPECT_EQ(CreateCommonDirs(nullptr), ZCD_NO_SUBDIR);
    // No file system to examine: 6.
    EXPECT_EQ(CheckCommonSpace((root.path() + "/missing").c_str()), ZCD_NO_SPACE);
    EXPECT_EQ(CheckCommonSpace(root.path().c_str()), enoughSpace(root.path()) ? ZCD_OK : ZCD_NO_SPACE);
}

TEST_F(CommonDir, MkdirMakesTheChainWithExactlyTheMode) {
    // This mask would turn 0751 into 0700 if the mode were only passed to mkdir, so the exact mode
    // has to be set in spite of it.
    const mode_t oldMask = umask(077);
    std::string path = root.path() + "/a/b/c//";
    // mkdir_p edits the path in place, so it needs a writable copy with its own terminator.
    std::vector<char> text(path.begin(), path.end());
    text.push_back('\0');
    EXPECT_EQ(mkdir_p(text.data(), 0751), ZCD_MKDIR_MADE);
    EXPECT_STREQ(text.data(), (root.path() + "/a/b/c").c_str());  // trailing slashes stripped
    for (const char* dir : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(qamtest::modeOf(root.path() + dir), 0751) << dir;
    std::string again = root.path() + "/a/b";
    // Mode 0700 is asked for, but a directory that is already there keeps its 0751.
    EXPECT_EQ(mkdir_p(again.data(), 0700), ZCD_MKDIR_EXISTS);
    EXPECT_EQ(qamtest::modeOf(again), 0751);
    const std::string file = root.tree().write("f", "x");
    std::string under = file + "/sub";
    EXPECT_EQ(mkdir_p(under.data(), 0700), ZCD_MKDIR_ERROR);
    // The mask belongs to the whole process. The checks above are EXPECTs, which do not leave the
    // test, so a failed one still lets the mask be restored.
    umask(oldMask);
}

TEST_F(CommonDir, ConcurrentCreationOfOneChainIsNotAnErrorThreaded) {
    const std::string target = root.path() + "/p/q/r/s/t/u";
    // Only the first round races for the whole chain; its parents then exist, and later rounds
    // race for the last directory, u1 to u9.
    for (int round = 0; round < 10; ++round) {
        const std::string path = target + std::to_string(round);
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&] {
                // Every thread needs its own copy because mkdir_p writes into the path.
                std::string copy = path;
                const int result = mkdir_p(copy.data(), 0750);
                // A thread that loses the race may find the directory already there, which is as
                // good as having made it.
                if (result != ZCD_MKDIR_MADE && result != ZCD_MKDIR_EXISTS) ++failures;
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(failures.load(), 0) << path;
        EXPECT_TRUE(qamtest::exists(path));
    }
}

}  // namespace
