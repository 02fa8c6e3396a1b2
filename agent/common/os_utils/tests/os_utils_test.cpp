/*
 * Runs the helpers against real files in a temporary tree made afresh in each test that needs one.
 * Results are checked through return values and through what is left on disk, above all that links
 * are not followed. The page and mapping figures assume 4096-byte pages.
 */
#include "agent/common/os_utils/os_utils_unix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "agent/common/utility/list.h"
#include "qamtest.h"

namespace {

TEST(OsUtils, PageArithmetic) {
    // An assertion, since the figures below hold only for this page size.
    ASSERT_EQ(zor_get_page_size(), 4096);
    EXPECT_EQ(zor_page_align(4097, 0), 8192);
    EXPECT_EQ(zor_page_align(4097, 1), 4096);
    EXPECT_EQ(zor_page_align(8192, 0), 8192);
    EXPECT_EQ(zor_page_off(4097), 1);
}

TEST(OsUtils, RandomNumbersStayBelowTheBound) {
    bool above15Bits = false;
    for (int i = 0; i < 2000; ++i) {
        EXPECT_LT(zor_rand(10), 10u);
        const unsigned big = zor_rand(100000);
        EXPECT_LT(big, 100000u);
        // One 15-bit draw cannot pass 32767, so a larger value proves that the second draw is
        // used.
        above15Bits = above15Bits || big > 32767;
    }
    EXPECT_TRUE(above15Bits);
    EXPECT_EQ(zor_rand(1), 0u);
}

TEST(OsUtils, MappingAFileReadsItsBytes) {
    qamtest::TempTree tree;
    const std::string path = tree.write("data", "hello mapping");
    FileMapping* mapping = nullptr;
    void* addr = zor_file_mmap(path.c_str(), 0, zor_get_file_size(path.c_str()), 1, 0, &mapping);
    ASSERT_NE(addr, ZOR_MMAP_FAILED);
    ASSERT_NE(mapping, nullptr);
    // The 13 bytes of the file are rounded up to one page.
    EXPECT_EQ(mapping->len, 4096u);
    EXPECT_EQ(std::memcmp(addr, "hello mapping", 13), 0);
    EXPECT_EQ(zor_file_munmap(mapping), 0);

    EXPECT_EQ(zor_get_file_size((tree / "missing").c_str()), 0);
    // An unaligned offset without alignment cannot be mapped; nothing is left open.
    mapping = nullptr;
    // With align 0 the offset 3 reaches mmap unchanged. The pointer was reset to null first, so
    // the next check shows that a failure does not write it.
    EXPECT_EQ(zor_file_mmap(path.c_str(), 3, 10, 0, 0, &mapping), ZOR_MMAP_FAILED);
    EXPECT_EQ(mapping, nullptr);
    // A link is not opened (or created through).
    const std::string link = tree / "link";
    ASSERT_EQ(::symlink((tree / "target").c_str(), link.c_str()), 0);
    // Opened for writing with O_CREAT, a followed link would have created its target.
    EXPECT_EQ(zor_file_mmap(link.c_str(), 0, 4096, 1, 1, &mapping), ZOR_MMAP_FAILED);
    EXPECT_FALSE(qamtest::exists(tree / "target"));
}

TEST(OsUtils, MkdirMakesMissingParents) {
    qamtest::TempTree tree;
    tree.mkdirs("a");
    EXPECT_EQ(zor_mkdir((tree / "a/b/c/").c_str()), 0);
    // The umask can only take bits away from 0700, so this holds under any umask.
    EXPECT_EQ(qamtest::modeOf(tree / "a/b/c") & 0077, 0);
    EXPECT_EQ(zor_mkdir((tree / "a/b/c").c_str()), 0);  // exists
    tree.write("a/file", "x");
    // A file in the middle of the path gives ENOTDIR, not ENOENT, so no parent is attempted.
    EXPECT_EQ(zor_mkdir((tree / "a/file/c").c_str()), 1);
    EXPECT_EQ(zor_mkdir((tree / "a/file").c_str()), 0);  // the path exists, as a file
    // A path the copy cannot hold is refused, not cut to a shorter one.
    const std::string longPath = tree / ("a/" + std::string(600, 'n'));
    EXPECT_EQ(zor_mkdir((longPath + "/x").c_str()), 1);
    EXPECT_FALSE(qamtest::exists(longPath.substr(0, 511)));
    // A directory that exists is reported so, whatever the length of its path.
    std::string deep = "a";
    // Names of 100 characters stay below the usual 255-byte limit for one name while the whole
    // path passes 511.
    for (int i = 0; i < 6; ++i) deep += "/" + std::string(100, static_cast<char>('p' + i));
    tree.mkdirs(deep);
    ASSERT_GT((tree / deep).size(), 511u);
    EXPECT_EQ(zor_mkdir((tree / deep).c_str()), 0);
}

TEST(OsUtils, RmdirRemovesATreeButNotWhatALinkPointsTo) {
    qamtest::TempTree tree;
    tree.write("t/a/f1", "1");
    tree.write("t/a/b/f2", "2");
    tree.write("other/keep", "k");
    ASSERT_EQ(::symlink((tree / "other").c_str(), (tree / "t/a/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink((tree / "other/keep").c_str(), (tree / "t/filelink").c_str()), 0);
    EXPECT_EQ(zor_rmdir((tree / "t").c_str()), 0);
    EXPECT_FALSE(qamtest::exists(tree / "t"));
    EXPECT_EQ(qamtest::readFile(tree / "other/keep"), "k");
    // The tree is gone by now, and a missing path is a failure.
    EXPECT_EQ(zor_rmdir((tree / "t").c_str()), 1);
    EXPECT_EQ(zor_rmdir(nullptr), 1);
    // A link given as the tree itself is not a directory to remove.
    ASSERT_EQ(::symlink((tree / "other").c_str(), (tree / "top").c_str()), 0);
    EXPECT_EQ(zor_rmdir((tree / "top").c_str()), 1);
    EXPECT_EQ(qamtest::readFile(tree / "other/keep"), "k");
}

TEST(OsUtils, GetFilesListsRegularFilesBySuffix) {
    qamtest::TempTree tree;
    tree.write("d/a.mif", "");
    tree.write("d/b.mif", "");
    tree.write("d/c.kdb", "");
    // Its name matches the suffix, but it is not a regular file.
    tree.mkdirs("d/sub.mif");
    List* list = createList(1024);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(getFiles(list, (tree / "d").c_str(), "mif"), 2);
    // A set, because readdir promises no order.
    std::set<std::string> found;
    for (char* e = static_cast<char*>(getNext(list, nullptr)); e != nullptr; e = static_cast<char*>(getNext(list, e)))
        found.insert(e);
    EXPECT_EQ(found, (std::set<std::string>{tree / "d/a.mif", tree / "d/b.mif"}));
    // A directory that cannot be opened counts as empty, not as an error.
    EXPECT_EQ(getFiles(list, (tree / "none").c_str(), "mif"), 0);
    deleteList(list);
}

}  // namespace
