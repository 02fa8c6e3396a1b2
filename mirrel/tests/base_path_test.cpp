// Path records, recursive directory creation and the growable-array helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "cxplatform.h"
#include "kubmemory.h"
#include "qamtest.h"

namespace {

using qamtest::TempTree;

TEST(CxFilePath, InitTable) {
    // 254 and 255 characters sit on either side of the limit: the first is the longest text
    // accepted, the second the shortest one refused.
    const std::string fits(254, 'p');
    const std::string tooLong(255, 'p');
    // Four characters plus 251 make 255, one too many. The row for this text expects length -1 but
    // still the last separator at index 3, so a refused record can carry a separator position.
    const std::string tooLongWithSeparators = "a\\b/" + std::string(251, 'p');
    const struct {
        const char* text;
        int result;
        // Null means that the stored text is not compared, as in the rows where initialisation is
        // refused.
        const char* path;
        int length;
        int lastSeparator;
    } cases[] = {
        {"a\\b/c", 1, "a/b/c", 5, 3},
        {"/", 1, "/", 1, 0},
        {"plain", 1, "plain", 5, -1},
        {"", 1, "", 0, -1},
        {fits.c_str(), 1, fits.c_str(), 254, -1},
        {tooLong.c_str(), 0, nullptr, -1, -1},
        {tooLongWithSeparators.c_str(), 0, nullptr, -1, 3},
        {nullptr, 0, nullptr, -1, -1},
    };
    for (const auto& c : cases) {
        CxFilePath p;
        // Cut to 20 characters so that the long rows stay readable in a failure message. The null
        // row needs its own label because a std::string cannot be built from a null pointer.
        const std::string label = c.text ? std::string(c.text).substr(0, 20) : "NULL";
        EXPECT_EQ(CxInitFilePath(&p, c.text), c.result) << label;
        EXPECT_EQ(p.length, c.length) << label;
        EXPECT_EQ(p.lastSeparator, c.lastSeparator) << label;
        if (c.path != nullptr) {
            EXPECT_STREQ(p.path, c.path) << label;
        }
    }
    EXPECT_EQ(CxInitFilePath(nullptr, "x"), 0);
}

// The parent is the text before the last separator, with its own length and separator worked out
// again. "x\y\z" is stored as "x/y/z" and cut at index 3, which leaves "x/y" with its separator at
// 1. "/a" is cut at index 0 and leaves an empty text, not "/". "abc" has no separator and so no
// parent.
TEST(CxFilePath, ParentTable) {
    const struct {
        const char* text;
        int result;
        const char* parent;
        int length;
        int lastSeparator;
    } cases[] = {
        {"/a/b", 1, "/a", 2, 0},
        {"/a", 1, "", 0, -1},
        {"x\\y\\z", 1, "x/y", 3, 1},
        {"abc", 0, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        CxFilePath p, parent;
        ASSERT_EQ(CxInitFilePath(&p, c.text), 1);
        EXPECT_EQ(CxFilePathParent(&p, &parent), c.result) << c.text;
        // After a refusal the parent record is not looked at, so the zeros in the "abc" row are
        // only fillers.
        if (c.result == 1) {
            EXPECT_STREQ(parent.path, c.parent) << c.text;
            EXPECT_EQ(parent.length, c.length) << c.text;
            EXPECT_EQ(parent.lastSeparator, c.lastSeparator) << c.text;
        }
    }
    // A record whose initialisation failed has length -1, and asking for its parent must fail too.
    CxFilePath unset, parent;
    EXPECT_EQ(CxInitFilePath(&unset, nullptr), 0);
    EXPECT_EQ(CxFilePathParent(&unset, &parent), 0);
    EXPECT_EQ(CxFilePathParent(nullptr, &parent), 0);
}

// Returns 0 for a directory and an errno value otherwise, the reverse of a truth value. The result
// of the initialisation is left unchecked, but the empty text passes that step (see InitTable), so
// the EINVAL expected for it comes from the query itself.
int isDir(const std::string& path) {
    CxFilePath p;
    CxInitFilePath(&p, path.c_str());
    return CxFilePathIsDir(&p);
}

// Same convention as isDir: 0 means that the path exists.
int exists(const std::string& path) {
    CxFilePath p;
    CxInitFilePath(&p, path.c_str());
    return CxFilePathExists(&p);
}

// The initialisation is checked here so that a path refused for its text is not mistaken for a
// failure to create directories.
int mkdirs(const std::string& path, mode_t mode) {
    CxFilePath p;
    EXPECT_EQ(CxInitFilePath(&p, path.c_str()), 1);
    return CxFilePathMkdirs(&p, mode);
}

TEST(CxFilePath, IsDirAndExists) {
    TempTree tree;
    const std::string file = tree.write("f", "x");
    EXPECT_EQ(isDir(tree.path()), 0);
    // The same file counts as existing below; only the directory query objects to its kind.
    EXPECT_EQ(isDir(file), ENOTDIR);
    EXPECT_EQ(isDir(tree / "missing"), ENOENT);
    EXPECT_EQ(exists(file), 0);
    EXPECT_EQ(exists(tree / "missing"), ENOENT);
    EXPECT_EQ(isDir(""), EINVAL);
    EXPECT_EQ(exists(""), EINVAL);
    EXPECT_EQ(CxFilePathIsDir(nullptr), EINVAL);
    EXPECT_EQ(CxFilePathExists(nullptr), EINVAL);
}

// Sets a umask for one test and restores the old one.
class Umask {
public:
    // umask() installs the new mask and returns the previous one, so a single call both sets and
    // saves. The mask belongs to the whole process and would otherwise carry over into later
    // tests.
    explicit Umask(mode_t mask) : old_(umask(mask)) {}
    ~Umask() { umask(old_); }

private:
    mode_t old_;
};

TEST(CxFilePath, MkdirsCreatesAncestorsWithTheirFinalMode) {
    TempTree tree;
    // Left to itself, the mask 077 would cut 0751 down to 0700.
    const Umask mask(077);  // the final mode must not depend on the umask
    EXPECT_EQ(mkdirs(tree / "x/y", 0751), 0);
    EXPECT_EQ(qamtest::modeOf(tree / "x"), 0751);
    EXPECT_EQ(qamtest::modeOf(tree / "x/y"), 0751);

    // Backslashes and a trailing separator name the same directories.
    EXPECT_EQ(mkdirs(tree.path() + "\\x\\y\\z\\", 0700), 0);
    EXPECT_EQ(qamtest::modeOf(tree / "x/y/z"), 0700);
    // The second call asked for 0700 but created only z, so y keeps the mode it was made with.
    EXPECT_EQ(qamtest::modeOf(tree / "x/y"), 0751);
}

TEST(CxFilePath, MkdirsLeavesWhatExistedAlone) {
    TempTree tree;
    const std::string existing = tree.mkdirs("old", 0750);
    // chmod is not subject to the umask, so the starting mode is exactly 0750 whatever mask the
    // test runs under.
    ASSERT_EQ(chmod(existing.c_str(), 0750), 0);
    EXPECT_EQ(mkdirs(existing, 0700), 0);
    EXPECT_EQ(qamtest::modeOf(existing), 0750);

    // An existing link to a directory is taken as the directory; neither the
    // link's target nor the link changes mode.
    ASSERT_EQ(symlink(existing.c_str(), (tree / "link").c_str()), 0);
    EXPECT_EQ(mkdirs(tree / "link", 0700), 0);
    EXPECT_EQ(qamtest::modeOf(existing), 0750);
    EXPECT_EQ(mkdirs(tree / "link/new", 0700), 0);
    EXPECT_EQ(qamtest::modeOf(existing), 0750);
    // The new directory was named through the link and is found under the link's target, with the
    // requested mode.
    EXPECT_EQ(qamtest::modeOf(existing + "/new"), 0700);
}

TEST(CxFilePath, MkdirsNeverMakesWorldWritableDirectories) {
    TempTree tree;
    // With an empty mask the system removes no bits from 0777, so the drop to 0775 (write
    // permission for others) must come from the function under test.
    const Umask mask(0);
    EXPECT_EQ(mkdirs(tree / "open/shared", 0777), 0);
    EXPECT_EQ(qamtest::modeOf(tree / "open"), 0775);
    EXPECT_EQ(qamtest::modeOf(tree / "open/shared"), 0775);
}

TEST(CxFilePath, MkdirsReportsAFileInTheWay) {
    TempTree tree;
    tree.write("x", "file");
    // First the file is the final component, then an ancestor of it. Both give ENOTDIR, and the
    // file is not replaced by a directory.
    EXPECT_EQ(mkdirs(tree / "x", 0700), ENOTDIR);
    EXPECT_EQ(mkdirs(tree / "x/y", 0700), ENOTDIR);
    EXPECT_EQ(CxFilePathMkdirs(nullptr, 0700), EINVAL);
}

// A capacity that already suffices is kept, as for 16 or 0 needed out of 16. Otherwise the new one
// is the next power of two above the need: 20 gives 32, and 32 itself gives 64. Growth does not
// stop below 16, so 3 needed with room for 2 gives 16.
TEST(CxList, EnsureCapacityGrowsToPowersOfTwo) {
    const struct {
        int64_t capacity;
        int64_t needed;
        int64_t want;
    } cases[] = {{16, 20, 32}, {16, 32, 64}, {16, 16, 16}, {2, 3, 16}, {16, 0, 16}, {64, 100, 128}};
    for (const auto& c : cases) {
        void* items = KubMemoryMalloc(static_cast<size_t>(c.capacity) * sizeof(int));
        int64_t capacity = c.capacity;
        // An arbitrary mark, larger than the array itself in the row with capacity 2. The call
        // must leave it as it is.
        int64_t count = 5;
        EXPECT_EQ(CxListEnsureCapacity(&items, &capacity, &count, c.needed, sizeof(int)), 1) << c.needed;
        EXPECT_EQ(capacity, c.want) << c.needed;
        EXPECT_EQ(count, 5) << "the count is the owner's";
        static_cast<int*>(items)[capacity - 1] = 1;  // the room is really there
        CxListDiscard(&items, &capacity, &count);
        EXPECT_EQ(items, nullptr);
        EXPECT_EQ(capacity, 0);
        EXPECT_EQ(count, 0);
    }
}

TEST(CxList, EnsureCapacityFirstAllocationAndRefusals) {
    void* items = nullptr;
    // With no array yet, the old numbers mean nothing: both 99s are overwritten. The first
    // allocation takes exactly the 3 asked for, without the rounding that growth applies, and the
    // count starts at 0.
    int64_t capacity = 99, count = 99;
    EXPECT_EQ(CxListEnsureCapacity(&items, &capacity, &count, 3, 8), 1);
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(capacity, 3);
    EXPECT_EQ(count, 0);

    void* const before = items;
    // Sizes that cannot be had are refused before anything is allocated.
    EXPECT_EQ(CxListEnsureCapacity(&items, &capacity, &count, INT64_MAX, 1), 0);
    // 2^61 elements of 8 bytes are 2^64 bytes, which wraps to 0 in a 64-bit size. The product
    // therefore has to be checked before it is used.
    EXPECT_EQ(CxListEnsureCapacity(&items, &capacity, &count, int64_t{1} << 61, 8), 0);
    EXPECT_EQ(CxListEnsureCapacity(&items, &capacity, &count, -1, 8), 0);
    EXPECT_EQ(CxListEnsureCapacity(&items, &capacity, &count, 4, 0), 0);
    EXPECT_EQ(CxListEnsureCapacity(nullptr, &capacity, &count, 4, 8), 0);
    EXPECT_EQ(CxListEnsureCapacity(&items, nullptr, &count, 4, 8), 0);
    EXPECT_EQ(CxListEnsureCapacity(&items, &capacity, nullptr, 4, 8), 0);
    // None of the refusals may move the block or change its capacity, so the owner can go on using
    // the array.
    EXPECT_EQ(items, before);
    EXPECT_EQ(capacity, 3);

    // Without an array pointer the discard leaves the numbers alone, and the real discard below
    // still has a matching capacity.
    CxListDiscard(nullptr, &capacity, &count);
    EXPECT_EQ(capacity, 3);
    CxListDiscard(&items, &capacity, &count);
    EXPECT_EQ(items, nullptr);
}

}  // namespace
