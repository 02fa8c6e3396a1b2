// File handles, file names and directory reading of the utility layer, on a
// real temporary tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "cxplatform.h"
#include "qamtest.h"

namespace {

using qamtest::TempTree;

// Checks the utility layer's file, file-name and directory calls against real files in a TempTree,
// and the argument checks of the process, host-name and thread calls with them. Results pass
// through two helpers: success means status '-' with code 0, failure means status 'p' with an
// errno value. The label given to a helper is printed on failure, which tells apart the many calls
// made within one test.
void expectOk(CxResult r, const char* what) {
    EXPECT_EQ(r.status, '-') << what << " code " << r.code;
    EXPECT_EQ(r.code, 0) << what;
}

void expectError(CxResult r, int code, const char* what) {
    EXPECT_EQ(r.status, 'p') << what;
    EXPECT_EQ(r.code, code) << what;
}

TEST(CxFile, WriteReadSeekTruncateClose) {
    TempTree tree;
    const std::string path = tree / "log.txt";
    // With mask 022 a file requested as 0666 would come out as 0644, so the 0600 checked below
    // shows that CxFileOpen itself asks for owner-only access. The mask belongs to the whole
    // process and is therefore put back right after the open.
    const mode_t old = umask(022);
    CxFile file{-1};
    expectOk(CxFileOpen(&file, path.c_str(), O_RDWR | O_CREAT | O_TRUNC), "open");
    umask(old);
    ASSERT_GE(file.fd, 0);
    EXPECT_EQ(qamtest::modeOf(path), 0600);
    // Close-on-exec keeps the descriptor from being inherited by programs the process starts.
    EXPECT_TRUE(fcntl(file.fd, F_GETFD) & FD_CLOEXEC);

    int64_t count = 0;
    expectOk(CxFileWrite(&file, "hello", 5, &count), "write");
    EXPECT_EQ(count, 5);
    int64_t size = 0;
    expectOk(CxFileGetSize(&file, &size), "size");
    EXPECT_EQ(size, 5);
    expectOk(CxFileFlush(&file), "flush");
    // From offset 1, four of the five bytes remain, so the read of 16 comes back short with
    // "ello". The zeroed buffer supplies the terminator that EXPECT_STREQ needs.
    expectOk(CxFileSeek(&file, 1, SEEK_SET), "seek");
    char buf[16] = {};
    expectOk(CxFileRead(&file, buf, sizeof buf, &count), "read");
    EXPECT_EQ(count, 4);
    EXPECT_STREQ(buf, "ello");
    // End of file is a success with a count of 0, not an error; callers have to look at the count.
    expectOk(CxFileRead(&file, buf, sizeof buf, &count), "read at end");
    EXPECT_EQ(count, 0);

    // Truncation also rewinds: the next write lands at offset 0.
    expectOk(CxFileTrunc(&file), "trunc");
    expectOk(CxFileWrite(&file, "x", 1, &count), "write after trunc");
    expectOk(CxFileGetSize(&file, &size), "size after trunc");
    // The reads left the position at 5. Had truncation kept it there, this one-byte write would
    // have left a gap before it and a size of 6 instead of 1.
    EXPECT_EQ(size, 1);

    expectOk(CxFileClose(&file), "close");
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(qamtest::readFile(path), "x");
}

TEST(CxFile, OpenModeBackslashesAndFailures) {
    TempTree tree;
    tree.mkdirs("sub");
    CxFile file{-1};
    // The backslashes must be taken as separators: the mode check below looks for the file at
    // sub/f, and would not find it if they had become part of a file name.
    const std::string windowsStyle = tree.path() + "\\sub\\f";
    // An empty mask lets the requested 0640 reach the file unchanged.
    const mode_t old = umask(0);
    expectOk(CxFileOpenMode(&file, windowsStyle.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640), "open mode");
    umask(old);
    EXPECT_EQ(qamtest::modeOf(tree / "sub/f"), 0640);
    expectOk(CxFileClose(&file), "close");

    expectError(CxFileOpen(&file, (tree / "missing/f").c_str(), O_RDONLY), ENOENT, "open missing");
    EXPECT_EQ(file.fd, -1);
    // A 300-character name component is over the usual limit of 255. The expected answer is
    // EINVAL, not the ENAMETOOLONG that the system's own open gives.
    const std::string tooLong = tree.path() + "/" + std::string(300, 'n');
    expectError(CxFileOpen(&file, tooLong.c_str(), O_RDONLY), EINVAL, "open over-long name");

    // A failing close still leaves the handle closed.
    const int spare = dup(0);
    ASSERT_GE(spare, 0);
    close(spare);
    // dup followed by close yields a descriptor number that was just valid and is now unused, so
    // closing it again must give EBADF. This holds only while nothing else opens a descriptor in
    // between.
    file.fd = spare;
    expectError(CxFileClose(&file), EBADF, "close of a closed descriptor");
    EXPECT_EQ(file.fd, -1);
}

TEST(CxFile, NullArgumentsGiveEinval) {
    CxFile file{-1};
    CxFileInfo info{};
    int64_t n = 0;
    char buf[8];
    CxDirectory dir = nullptr;
    CxProcess child{-1};
    CxProcessStatus status{};
    // The argument array has the non-const element type that the exec family uses, hence the cast
    // on the literal.
    char* argv[] = {const_cast<char*>("true"), nullptr};
    // The calls run in row order while the array is being built, before the first result is
    // checked. Rows share file, dir and child: "DirectoryClose(closed)" relies on the failed opens
    // above it leaving dir NULL, and "ProcessWaitFor(no child)" relies on the failed creates
    // leaving pid at -1. A new row must not change these variables.
    const struct {
        const char* what;
        CxResult r;
    } cases[] = {
        {"Open(NULL)", CxFileOpen(nullptr, "/tmp/x", O_RDONLY)},
        {"Open(path NULL)", CxFileOpen(&file, nullptr, O_RDONLY)},
        {"OpenMode(NULL)", CxFileOpenMode(nullptr, "/tmp/x", O_RDONLY, 0600)},
        {"Read(NULL)", CxFileRead(nullptr, buf, sizeof buf, &n)},
        {"Read(buf NULL)", CxFileRead(&file, nullptr, 1, &n)},
        {"Write(NULL)", CxFileWrite(nullptr, "x", 1, &n)},
        {"Write(data NULL)", CxFileWrite(&file, nullptr, 1, &n)},
        {"Seek(NULL)", CxFileSeek(nullptr, 0, SEEK_SET)},
        {"Trunc(NULL)", CxFileTrunc(nullptr)},
        {"GetSize(NULL)", CxFileGetSize(nullptr, &n)},
        {"GetSize(size NULL)", CxFileGetSize(&file, nullptr)},
        {"Flush(NULL)", CxFileFlush(nullptr)},
        {"Close(NULL)", CxFileClose(nullptr)},
        {"NameGetSize(NULL)", CxFileNameGetSize(nullptr, &n)},
        {"NameGetSize(size NULL)", CxFileNameGetSize("/tmp", nullptr)},
        {"NameRemove(NULL)", CxFileNameRemove(nullptr)},
        {"NameRename(NULL, to)", CxFileNameRename(nullptr, "/tmp/y")},
        {"NameRename(from, NULL)", CxFileNameRename("/tmp/y", nullptr)},
        {"NameGetInfo(NULL)", CxFileNameGetInfo(nullptr, "/tmp")},
        {"NameGetInfo(path NULL)", CxFileNameGetInfo(&info, nullptr)},
        {"NameGetInfo(empty)", CxFileNameGetInfo(&info, "")},
        {"DirectoryOpen(NULL)", CxDirectoryOpen(nullptr, "/tmp")},
        {"DirectoryOpen(path NULL)", CxDirectoryOpen(&dir, nullptr)},
        {"DirectoryOpen(not a directory)", CxDirectoryOpen(&dir, "/dev/null")},
        {"DirectoryGetNext(NULL)", CxDirectoryGetNext(nullptr, buf, 4)},
        {"DirectoryClose(NULL)", CxDirectoryClose(nullptr)},
        {"DirectoryClose(closed)", CxDirectoryClose(&dir)},
        {"ProcessGetCwd(NULL)", CxProcessGetCwd(nullptr, 16)},
        {"ProcessCreate(NULL)", CxProcessCreate(nullptr, "/bin/true", argv)},
        {"ProcessCreate(path NULL)", CxProcessCreate(&child, nullptr, argv)},
        {"ProcessCreate(path empty)", CxProcessCreate(&child, "", argv)},
        {"ProcessCreate(argv NULL)", CxProcessCreate(&child, "/bin/true", nullptr)},
        {"ProcessWaitFor(NULL)", CxProcessWaitFor(nullptr, &status, 1)},
        {"ProcessWaitFor(no child)", CxProcessWaitFor(&child, &status, 1)},
        {"ProcessWaitFor(status NULL)", CxProcessWaitFor(&child, nullptr, 1)},
        {"ProcessRelease(NULL)", CxProcessRelease(nullptr)},
        {"SystemGetFQHostname(NULL)", CxSystemGetFQHostname(nullptr, 64)},
        {"ThreadCreate(NULL)", CxThreadCreate(nullptr, 0, [](void*) -> void* { return nullptr; }, nullptr)},
    };
    for (const auto& c : cases) expectError(c.r, EINVAL, c.what);
    // Failed calls must also leave their output handles as they were, not just report EINVAL.
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(dir, nullptr);
}

TEST(CxFileName, SizeInfoRenameRemove) {
    TempTree tree;
    const std::string a = tree.write("a", "12345");
    int64_t size = 0;
    expectOk(CxFileNameGetSize(a.c_str(), &size), "size");
    EXPECT_EQ(size, 5);

    // Times are 64-bit: a modification time past 2038 comes back whole.
    const int64_t future = (int64_t{1} << 33) + 7;
    // The future time is 2^33 + 7, which would shrink to 7 if it were cut to 32 bits. utimensat
    // takes the access time first and the modification time second; setting them one second apart
    // reveals swapped fields.
    const struct timespec times[2] = {{static_cast<time_t>(future - 1), 0}, {static_cast<time_t>(future), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    CxFileInfo info{};
    expectOk(CxFileNameGetInfo(&info, a.c_str()), "info");
    EXPECT_EQ(info.size, 5);
    EXPECT_EQ(info.modificationTime, future);
    EXPECT_EQ(info.accessTime, future - 1);
    // The system sets the change time itself and utimensat cannot choose it, so only a positive
    // value can be expected.
    EXPECT_GT(info.changeTime, 0);

    const std::string b = tree / "b";
    // The target is given with a backslash but read back through the slash form, which shows that
    // rename converts its destination path too.
    const std::string bBackslash = tree.path() + "\\b";
    expectOk(CxFileNameRename(a.c_str(), bBackslash.c_str()), "rename");
    EXPECT_FALSE(qamtest::exists(a));
    EXPECT_EQ(qamtest::readFile(b), "12345");
    expectError(CxFileNameGetSize(a.c_str(), &size), ENOENT, "size of missing");
    expectError(CxFileNameGetInfo(&info, a.c_str()), ENOENT, "info of missing");
    expectError(CxFileNameRename(a.c_str(), b.c_str()), ENOENT, "rename missing");
    expectOk(CxFileNameRemove(b.c_str()), "remove");
    EXPECT_FALSE(qamtest::exists(b));
    expectError(CxFileNameRemove(b.c_str()), ENOENT, "remove missing");
}

TEST(CxFileName, LocalizeAndNative) {
    char dst[8];
    // The size counts the terminator: "abcdefg" needs exactly 8 bytes and fits, while "abcdefgh"
    // needs 9 and is refused rather than cut. An empty source is valid, but a NULL source or a
    // size of 0 is not.
    const struct {
        const char* src;
        size_t size;
        int result;
        const char* want;  // checked when result is 1
    } cases[] = {
        {"a\\b\\c", 8, 1, "a/b/c"}, {"abcdefg", 8, 1, "abcdefg"}, {"abcdefgh", 8, 0, nullptr},
        {"", 8, 1, ""},             {nullptr, 8, 0, nullptr},     {"a", 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        // The filler makes sure that NULs found later were written by the call and are not left
        // over from the previous row.
        std::memset(dst, 'Z', sizeof dst);
        // Streaming a NULL char pointer is undefined, so the message substitutes a word for it.
        EXPECT_EQ(CxFileNameLocalize(c.src, dst, c.size), c.result) << (c.src ? c.src : "NULL");
        if (c.result == 1) {
            EXPECT_STREQ(dst, c.want);
            // The whole rest of the buffer must be zeroed, not just one terminator written: for
            // "a/b/c" that is bytes 5 to 7.
            for (size_t i = std::strlen(c.want); i < c.size; ++i) EXPECT_EQ(dst[i], '\0') << "padding at " << i;
        }
    }
    EXPECT_EQ(CxFileNameLocalize("a", nullptr, 8), 0);

    std::memset(dst, 'Z', sizeof dst);
    EXPECT_EQ(CxFileNameGetNative("x\\y", dst, sizeof dst), 1);
    EXPECT_STREQ(dst, "x/y");
    EXPECT_EQ(CxFileNameGetNative(nullptr, dst, sizeof dst), 0);
    // The buffer held "x/y" before the call, so an empty text shows that a NULL source clears the
    // destination as well as returning 0.
    EXPECT_STREQ(dst, "");
    EXPECT_EQ(CxFileNameGetNative("x", nullptr, 4), 0);
}

TEST(CxDirectory, ListsEveryEntryThenStaysEmpty) {
    TempTree tree;
    tree.write("d/first", "");
    tree.write("d/second-long-name", "");
    CxDirectory dir = nullptr;
    expectOk(CxDirectoryOpen(&dir, (tree / "d").c_str()), "open");
    ASSERT_NE(dir, nullptr);
    EXPECT_TRUE(fcntl(dirfd(dir), F_GETFD) & FD_CLOEXEC);
    std::set<std::string> names;
    char buf[7];
    // Five calls are enough here, four names and the empty text that marks the end; the bound
    // stops the test from hanging if the end is never reported.
    for (int guard = 0; guard < 10; ++guard) {
        // The size passed leaves out the terminator: with 6, "second-long-name" comes back as
        // "second" and its NUL takes the seventh byte. A long name is cut and still counts as
        // success.
        expectOk(CxDirectoryGetNext(dir, buf, sizeof buf - 1), "next");
        if (buf[0] == '\0') break;
        names.insert(buf);
    }
    // The set makes the comparison independent of the order in which the file system lists
    // entries. The dot entries are reported, so callers that walk a tree must skip them.
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "first", "second"}));
    for (int i = 0; i < 3; ++i) {
        // Old text in the buffer proves that each call past the end writes the empty string again.
        std::strcpy(buf, "stale");
        expectOk(CxDirectoryGetNext(dir, buf, sizeof buf - 1), "next at end");
        EXPECT_STREQ(buf, "");
    }
    expectOk(CxDirectoryClose(&dir), "close");
    EXPECT_EQ(dir, nullptr);
    // A missing directory is reported as EINVAL, unlike the ENOENT that CxFileOpen gives for a
    // missing file.
    expectError(CxDirectoryOpen(&dir, (tree / "absent").c_str()), EINVAL, "open missing");
}

}  // namespace
