/*
 * Pins down the contract of the C-style file helpers: copies, single-file operations, the file
 * stream and directory walks. Tests check the return code together with what is on disk, since a
 * refused call must also leave its targets alone. Symbolic links recur as sources, targets and
 * directory entries to show that operations act on the link's name and not on what it points to. A
 * stream is driven through its function pointers in the order open, read or write, close, dispose.
 * A walk passes each entry to a callback whose return value decides whether it goes on.
 */
#include "agent/common/utility/zor_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/common/utility/list.h"
#include "agent/common/utility/stream.h"
#include "agent/common/utility/vmware.h"
#include "agent/common/utility/zor_string.h"
#include "qamtest.h"

namespace {

// ---- copies ----

TEST(FileCopy, OverwriteRulesAndExactBytes) {
    qamtest::TempTree tree;
    // The source is shorter than the old target, so a copy that failed to drop the old tail would
    // show up.
    const std::string src = tree.write("src", "short", 0640);
    const std::string dst = tree.write("dst", "a much longer old target");
    EXPECT_EQ(zor_fcopy(src.c_str(), dst.c_str(), 0), ZOR_FCOPY_EXISTS);
    EXPECT_EQ(qamtest::readFile(dst), "a much longer old target");
    EXPECT_EQ(zor_fcopy(src.c_str(), dst.c_str(), 1), 0);
    EXPECT_EQ(qamtest::readFile(dst), "short");
    // An overwritten target takes the mode of the source, just as a fresh one does.
    EXPECT_EQ(qamtest::modeOf(dst), 0640);
    const std::string fresh = tree / "fresh";
    EXPECT_EQ(zor_fcopy(src.c_str(), fresh.c_str(), 0), 0);
    EXPECT_EQ(qamtest::readFile(fresh), "short");
    EXPECT_EQ(qamtest::modeOf(fresh), 0640);
    // Larger than one block.
    const std::string big(5000, 'b');
    const std::string bigSrc = tree.write("big", big);
    EXPECT_EQ(zor_fcopy(bigSrc.c_str(), dst.c_str(), 1), 0);
    EXPECT_EQ(qamtest::readFile(dst), big);
}

TEST(FileCopy, AMissingSourceCreatesNoTarget) {
    qamtest::TempTree tree;
    // A missing source has its own code, apart from the ZOR_FCOPY_OPEN given for a link or a
    // directory.
    EXPECT_EQ(zor_fcopy((tree / "none").c_str(), (tree / "dst").c_str(), 1), ZOR_FCOPY_STAT);
    EXPECT_FALSE(qamtest::exists(tree / "dst"));
}

TEST(FileCopy, LinksAreNeverFollowed) {
    qamtest::TempTree tree;
    const std::string secret = tree.write("secret", "do not copy");
    const std::string link = tree / "planted";
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    EXPECT_EQ(zor_fcopy(link.c_str(), (tree / "out").c_str(), 1), ZOR_FCOPY_OPEN);
    EXPECT_FALSE(qamtest::exists(tree / "out"));
    // A link at the target is replaced by the copy; what it pointed to stays.
    const std::string src = tree.write("src", "new");
    EXPECT_EQ(zor_fcopy(src.c_str(), link.c_str(), 1), 0);
    EXPECT_EQ(qamtest::readFile(secret), "do not copy");
    EXPECT_EQ(qamtest::readFile(link), "new");
    // Not overwriting, a dangling link at the target is not created through.
    const std::string dangling = tree / "dangling";
    ASSERT_EQ(::symlink((tree / "elsewhere").c_str(), dangling.c_str()), 0);
    // The name counts as existing though the link leads nowhere, and the missing file it points to
    // must not appear.
    EXPECT_EQ(zor_fcopy(src.c_str(), dangling.c_str(), 0), ZOR_FCOPY_EXISTS);
    EXPECT_FALSE(qamtest::exists(tree / "elsewhere"));
    // A directory is not a file to copy.
    tree.mkdirs("dir");
    EXPECT_EQ(zor_fcopy((tree / "dir").c_str(), (tree / "out").c_str(), 1), ZOR_FCOPY_OPEN);
}

TEST(FileCopy, ACopyIsNeverWorldWritable) {
    qamtest::TempTree tree;
    const std::string src = tree.write("src", "x");
    // Set by chmod because the umask does not apply to it, so the source surely carries the write
    // bit for others.
    ASSERT_EQ(::chmod(src.c_str(), 04777), 0);
    EXPECT_EQ(zor_fcopy(src.c_str(), (tree / "dst").c_str(), 1), 0);
    // Of the permission bits only write for others is dropped: 0777 becomes 0775.
    EXPECT_EQ(qamtest::modeOf(tree / "dst"), 0775);
}

// A copy that fails half-way (over the file-size limit) leaves the old target
// whole, and a new target is not left half-written.
TEST(FileCopy, AFailedCopyLeavesTheOldTarget) {
    qamtest::TempTree tree;
    const std::string src = tree.write("src", std::string(10000, 's'));
    const std::string dst = tree.write("dst", "old");
    // The source has 10000 bytes, so both copies run into the 4096-byte limit after a part is
    // written.
    EXPECT_EQ(qamtest::inChildWithFileSizeLimit(4096,
                                                [&] {
                                                    const int over = zor_fcopy(src.c_str(), dst.c_str(), 1);
                                                    const int fresh = zor_fcopy(src.c_str(), (tree / "fresh").c_str(), 0);
                                                    // A failed EXPECT in a child would not reach the
                                                    // parent's result, so both outcomes are folded into
                                                    // one exit code.
                                                    return over == ZOR_FCOPY_WRITE && fresh == ZOR_FCOPY_WRITE ? 0 : 1;
                                                }),
              0);
    EXPECT_EQ(qamtest::readFile(dst), "old");
    EXPECT_FALSE(qamtest::exists(tree / "fresh"));
}

// ---- single files ----

TEST(SingleFiles, ChmodCreatesAMissingFileAndRefusesALink) {
    qamtest::TempTree tree;
    const std::string path = tree / "new";
    EXPECT_EQ(zor_chmod(path.c_str(), 0640), 0);
    EXPECT_EQ(qamtest::readFile(path), "");
    EXPECT_EQ(qamtest::modeOf(path), 0640);
    const std::string target = tree.write("target", "t", 0600);
    ASSERT_EQ(::symlink(target.c_str(), (tree / "link").c_str()), 0);
    // The refusal alone is not enough: plain chmod follows links, so the target's mode is checked
    // too and must still be 0600, not 0666.
    EXPECT_EQ(zor_chmod((tree / "link").c_str(), 0666), -1);
    EXPECT_EQ(qamtest::modeOf(target), 0600);
}

TEST(SingleFiles, RemoveTakesTheLinkNotItsTarget) {
    qamtest::TempTree tree;
    // Removing a file that is not there counts as success, but a missing parent directory, as in
    // the last check of this test, gives -3.
    EXPECT_EQ(zor_fremove((tree / "missing").c_str()), 0);
    EXPECT_FALSE(qamtest::exists(tree / "missing"));
    const std::string target = tree.write("target", "t", 0644);
    const std::string link = tree / "link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(zor_fremove(link.c_str()), 0);
    EXPECT_FALSE(qamtest::exists(link));
    // A mode change made through the link's name would have shown here, on the target.
    EXPECT_EQ(qamtest::modeOf(target), 0644);
    // A file with a second hard link keeps its mode for the other name.
    ASSERT_EQ(::link(target.c_str(), (tree / "hard").c_str()), 0);
    // Both names share one inode, so a mode change before the unlink would be visible through the
    // remaining name.
    EXPECT_EQ(zor_fremove((tree / "hard").c_str()), 0);
    EXPECT_EQ(qamtest::modeOf(target), 0644);
    EXPECT_EQ(zor_fremove((tree / "none/x").c_str()), -3);
}

TEST(SingleFiles, RenameReplacesTheTarget) {
    qamtest::TempTree tree;
    const std::string from = tree.write("from", "new");
    const std::string to = tree.write("to", "old");
    EXPECT_EQ(zor_frename(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(qamtest::readFile(to), "new");
    EXPECT_FALSE(qamtest::exists(from));
    // The source is gone after the first rename. The second must fail without touching the target
    // already in place.
    EXPECT_EQ(zor_frename(from.c_str(), to.c_str()), -3);
    EXPECT_EQ(qamtest::readFile(to), "new");
}

TEST(SingleFiles, MoveFileCopiesByBaseName) {
    qamtest::TempTree tree;
    tree.write("src/data.txt", "payload");
    tree.mkdirs("dst");
    const std::string src = tree / "src";
    const std::string dst = tree / "dst";
    // Arguments are the target directory, the name and the source directory. Despite its name the
    // call copies: the source is still there afterwards.
    EXPECT_EQ(moveFile(dst.c_str(), "/data.txt", src.c_str()), 0);
    EXPECT_EQ(qamtest::readFile(tree / "dst/data.txt"), "payload");
    EXPECT_TRUE(qamtest::exists(tree / "src/data.txt"));
    // The name needs a separator in it; a bare file name is refused.
    EXPECT_EQ(moveFile(dst.c_str(), "data.txt", src.c_str()), -3);
    // A backslash separates too, and only the part after it is used, so this is data.txt again.
    // The copy from the first call is already in the target directory and does not make this one
    // fail.
    EXPECT_EQ(moveFile(dst.c_str(), "x\\data.txt", src.c_str()), 0);
    EXPECT_EQ(moveFile((src + "/").c_str(), "/data.txt", src.c_str()), 0);  // same directory: nothing copied
    EXPECT_EQ(moveFile(dst.c_str(), "/missing", src.c_str()), -3);
    // A base name of ".." would lead out of the directory and is refused.
    EXPECT_EQ(moveFile(dst.c_str(), "/..", src.c_str()), -3);
    const std::string longDir = "/" + std::string(300, 'd');
    EXPECT_EQ(moveFile(longDir.c_str(), "/data.txt", src.c_str()), -3);
}

TEST(SingleFiles, StringReplaceKeepsTheFilesMode) {
    qamtest::TempTree tree;
    const std::string path = tree.write("x.ini", "server = old\nport = 1\n", 0644);
    // The replacement is longer than the text it replaces, so the rest of the file has to shift
    // and still come out whole.
    EXPECT_EQ(stringReplaceInFile(path.c_str(), "old", "brand-new"), 0);
    EXPECT_EQ(qamtest::readFile(path), "server = brand-new\nport = 1\n");
    EXPECT_EQ(qamtest::modeOf(path), 0644);
    // A missing file gives 1, not a negative code as in the calls above.
    EXPECT_EQ(stringReplaceInFile((tree / "none").c_str(), "a", "b"), 1);
}

TEST(SingleFiles, CommentOnlyFilesAreEmpty) {
    qamtest::TempTree tree;
    // Blank lines and comments, indented ones included, do not count as content; a key followed by
    // a comment does.
    EXPECT_EQ(isFileEmpty(tree.write("a", "# only\n   \n\t# more\n").c_str()), 1);
    EXPECT_EQ(isFileEmpty(tree.write("b", "# c\nkey=1 # c\n").c_str()), 0);
    // The only content comes after 3000 blanks, so a check that stopped after a first short chunk
    // would wrongly report an empty file.
    EXPECT_EQ(isFileEmpty(tree.write("c", std::string(3000, ' ') + "x").c_str()), 0);
    // A missing file also reads as empty, so the result alone cannot tell the two apart.
    EXPECT_EQ(isFileEmpty((tree / "none").c_str()), 1);
}

TEST(SingleFiles, SmallHelpers) {
    // Trimming works in place, hence writable arrays and not literals. Inner blanks stay.
    char text[] = " \t\v\f a b \r\n";
    zor_trim(text);
    EXPECT_STREQ(text, "a b");
    char blank[] = " \n";
    zor_trim(blank);
    EXPECT_STREQ(blank, "");
    EXPECT_EQ(checkVMType(), 4);
    EXPECT_EQ(checkVMPrereq(), 5);
}

// ---- the file stream ----

TEST(FileStream, OpenReadWriteAndEnd) {
    qamtest::TempTree tree;
    const std::string path = tree / "stream.dat";
    Stream* s = newFileStream(path.c_str(), static_cast<int>(path.size()), ZOR_FILE_STREAM_OPEN);
    ASSERT_NE(s, nullptr);
    // A failed open leaves the stream object allocated, so it still has to be disposed of.
    EXPECT_EQ(s->open(s->handle), ZOR_STREAM_NO_FILE);
    s->dispose(s);

    tree.write("stream.dat", "old content");
    // The old content has 11 bytes and the new only 5, so anything left of it would show in the
    // final read.
    s = newFileStream(path.c_str(), static_cast<int>(path.size()), ZOR_FILE_STREAM_RECREATE);
    ASSERT_EQ(s->open(s->handle), 0);
    EXPECT_EQ(s->write(s->handle, "abc", 3, 0), 3);
    EXPECT_EQ(s->write(s->handle, "de", 2, 0), 2);
    // The counter adds up over calls: 3 + 2 = 5.
    EXPECT_EQ(static_cast<FileStreamHandle*>(s->handle)->bytesWritten, 5);
    EXPECT_EQ(s->close(s->handle), 0);
    s->dispose(s);
    EXPECT_EQ(qamtest::readFile(path), "abcde");
    EXPECT_EQ(qamtest::modeOf(path), 0600);

    s = newFileStream(path.c_str(), static_cast<int>(path.size()), ZOR_FILE_STREAM_OPEN);
    ASSERT_EQ(s->open(s->handle), 0);
    char buf[16];
    // A short read returns the count it got; the end is reported only by the next call, so readers
    // must loop until ZOR_STREAM_END.
    EXPECT_EQ(s->read(s->handle, buf, sizeof buf, 0), 5);
    EXPECT_EQ(s->read(s->handle, buf, sizeof buf, 0), ZOR_STREAM_END);
    s->close(s->handle);
    s->dispose(s);

    // An unknown mode still yields a stream object; it is open that turns it down.
    s = newFileStream(path.c_str(), static_cast<int>(path.size()), 7);
    EXPECT_EQ(s->open(s->handle), ZOR_STREAM_ERROR);
    s->dispose(s);
}

TEST(FileStream, NeverOpensThroughALinkNorMakesAFileWorldWritable) {
    qamtest::TempTree tree;
    const std::string target = tree.write("target", "t", 0644);
    const std::string link = tree / "link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    Stream* s = newFileStream(link.c_str(), static_cast<int>(link.size()), ZOR_FILE_STREAM_OPEN);
    // The open must fail, and the mode check below shows that the attempt did not alter the target
    // either.
    EXPECT_NE(s->open(s->handle), 0);
    s->dispose(s);
    EXPECT_EQ(qamtest::modeOf(target), 0644);
    // Recreating removes the link itself and makes a file of the agent's own.
    s = newFileStream(link.c_str(), static_cast<int>(link.size()), ZOR_FILE_STREAM_RECREATE);
    ASSERT_EQ(s->open(s->handle), 0);
    s->close(s->handle);
    s->dispose(s);
    EXPECT_EQ(qamtest::readFile(target), "t");
    EXPECT_EQ(qamtest::modeOf(link), 0600);
}

// ---- directories ----

std::vector<std::string> namesOf(List* list) {
    std::vector<std::string> out;
    // Passing null gets the first element and passing an element gets the one after it. Names are
    // sorted because the order of a directory listing is not defined.
    for (char* e = static_cast<char*>(getNext(list, nullptr)); e != nullptr; e = static_cast<char*>(getNext(list, e)))
        out.emplace_back(e);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Directories, ListingIncludesDotEntries) {
    qamtest::TempTree tree;
    tree.mkdirs("empty");
    List* list = createList(1024);
    EXPECT_EQ(listDirectory((tree / "empty").c_str(), list), 1);
    // Even an empty directory lists two names, which callers have to skip. The walk below leaves
    // them out by itself.
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(listDirectory((tree / "none").c_str(), list), 0);
    EXPECT_EQ(listDirectory("", list), 0);
    deleteList(list);
}

// Passed through a walk as its data pointer: collects what was visited and names the entry at
// which to stop.
struct Visit {
    std::vector<std::string> seen;
    std::string stopAt;
};

// Returns 1 to go on and 0 to stop. The entry is stored before the test, so the one that stops the
// walk is recorded too. Directories get a trailing slash to tell them from other entries.
int record(const char* dir, const char* name, int isDirectory, void* data) {
    auto* v = static_cast<Visit*>(data);
    v->seen.push_back(std::string(dir) + "/" + name + (isDirectory ? "/" : ""));
    return v->stopAt == name ? 0 : 1;
}

TEST(Directories, WalkVisitsADirectoryBeforeItsContentsAndNeverFollowsALink) {
    qamtest::TempTree tree;
    tree.mkdirs("empty");
    Visit none;
    EXPECT_EQ(foreachDirEntry((tree / "empty").c_str(), record, &none, 1), 1);
    EXPECT_TRUE(none.seen.empty());

    tree.write("w/sub/inner", "i");
    tree.write("outside/secret", "s");
    ASSERT_EQ(::symlink((tree / "outside").c_str(), (tree / "w/link").c_str()), 0);
    const std::string w = tree / "w";
    Visit all;
    EXPECT_EQ(foreachDirEntry(w.c_str(), record, &all, 1), 1);
    std::vector<std::string> sorted = all.seen;
    std::sort(sorted.begin(), sorted.end());
    // The link appears without a slash although it points to a directory, and nothing under
    // "outside" was visited.
    EXPECT_EQ(sorted, (std::vector<std::string>{w + "/link", w + "/sub/", w + "/sub/inner"}));
    const auto sub = std::find(all.seen.begin(), all.seen.end(), w + "/sub/");
    const auto inner = std::find(all.seen.begin(), all.seen.end(), w + "/sub/inner");
    // Checked on the unsorted list: only parent before child is promised, while siblings may come
    // in any order.
    EXPECT_LT(sub, inner);

    Visit flat;
    EXPECT_EQ(foreachDirEntry(w.c_str(), record, &flat, 0), 1);
    // Without recursion only the link and "sub" are seen.
    EXPECT_EQ(flat.seen.size(), 2u);
    Visit stop{{}, "inner"};
    // "inner" lies one level down, so a stop there has to pass up through the nested walk to the
    // outer result.
    EXPECT_EQ(foreachDirEntry(w.c_str(), record, &stop, 1), 0);
    // A directory that cannot be listed ends its walk as a finished one.
    Visit missing;
    EXPECT_EQ(foreachDirEntry((tree / "none").c_str(), record, &missing, 1), 1);
}

TEST(Directories, WalkRefusesAPathThatIsTooLong) {
    qamtest::TempTree tree;
    // Each name is within the usual 255-byte limit; it is the joined path of over 600 characters
    // that is refused. The result is 0, as for a walk stopped by its callback.
    const std::string name(200, 'n');
    tree.write("w/" + name + "/" + name + "/" + name + "/f", "x");
    Visit v;
    EXPECT_EQ(foreachDirEntry((tree / "w").c_str(), record, &v, 1), 0);
}

TEST(Directories, CopyAndDeleteCallbacks) {
    qamtest::TempTree tree;
    tree.write("src/a.dat", "A");
    tree.write("src/sub/b.dat", "B");
    tree.mkdirs("dst");
    // Not const, so that data() gives a writable char*, which converts to the callback's void*.
    std::string dst = tree / "dst";
    EXPECT_EQ(foreachDirEntry((tree / "src").c_str(), copyFileToDir, dst.data(), 1), 1);
    EXPECT_EQ(qamtest::readFile(tree / "dst/a.dat"), "A");
    // The copy is flat: src/sub/b.dat lands directly in dst, so equal names from different
    // subdirectories would share one target.
    EXPECT_EQ(qamtest::readFile(tree / "dst/b.dat"), "B");
    EXPECT_EQ(foreachDirEntry((tree / "src").c_str(), deleteFile, nullptr, 1), 1);
    EXPECT_FALSE(qamtest::exists(tree / "src/a.dat"));
    EXPECT_FALSE(qamtest::exists(tree / "src/sub/b.dat"));
    // deleteFile removes files only; the directories the walk passed through stay, empty.
    EXPECT_TRUE(qamtest::exists(tree / "src/sub"));
}

}  // namespace
