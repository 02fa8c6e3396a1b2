// The file handler's file layer in a temporary tree: rotation by size and
// count, appending, headers and trailers, files deleted, replaced or turned
// into links between events, a device that is full, names and modes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "dmrfilehandler.h"
#include "kubmemory.h"
#include "kubstring.h"
#include "qamtest.h"

namespace {

std::vector<CxResult> gPlatformErrors;
std::vector<int> gKeys;

void recordPlatform(CxResult r) { gPlatformErrors.push_back(r); }
void recordLog(int, int key, const char*, ...) { gKeys.push_back(key); }

char* header(void*) { return KubStringDup("H\n"); }
char* trailer(void*) { return KubStringDup("T\n"); }

// A handler's file layer writing base.log in a fresh tree.
class FileLayer {
public:
    explicit FileLayer(const std::string& name = "trace.log") {
        gPlatformErrors.clear();
        gKeys.clear();
        dmrFileHandlerInitVars(&v, recordPlatform, recordLog);
        setName(tree.path() + "/" + name);
    }
    ~FileLayer() { dmrFileHandlerDiscardVars(&v); }
    FileLayer(const FileLayer&) = delete;
    FileLayer& operator=(const FileLayer&) = delete;

    void setName(const std::string& name) {
        char* configured = dmrFHConfiguredName(name.c_str());
        dmrFHGetFileNameParts(configured, &v);
        KubMemoryFree(configured);
    }
    // One event as the handler writes it: open (the size test), then write.
    void event(const std::string& text) {
        dmrFileHandlerOpenFile(&v, withHeader ? header : nullptr, withHeader ? trailer : nullptr, nullptr);
        dmrFileHandlerWriteText(&v, text.c_str());
    }
    void close() { dmrFileHandlerCloseFile(&v, withHeader ? trailer : nullptr, nullptr); }
    // The tree's path without links ("" when it cannot be had): a log path
    // below it is watched rather than looked up at every event.
    std::string realTop() const {
        char* real = realpath(tree.path().c_str(), nullptr);
        const std::string top = real != nullptr ? real : "";
        free(real);
        return top;
    }
    // Every file in the tree with its size.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const char* n : {"trace.log", "trace1.log", "trace2.log", "trace3.log", "trace4.log"}) {
            if (qamtest::exists(tree / n)) out[n] = qamtest::readFile(tree / n);
        }
        return out;
    }

    qamtest::TempTree tree;
    DmrFileHandlerVars v;
    bool withHeader = false;
};

std::string bytes(char c, size_t n) { return std::string(n - 1, c) + "\n"; }

struct RotationCase {
    const char* name;
    int64_t maxBytes;
    int maxFiles;
    bool appending;
    std::string existing;  // trace.log before the first event, "" for none
    int events;
    std::map<std::string, size_t> sizes;  // file to size afterwards
};

TEST(OutFileLayer, RotationTable) {
    const std::string big(200, 'x');
    const std::vector<RotationCase> cases = {
        {"first two events fill one file", 100, 3, true, "", 2, {{"trace.log", 120}}},
        {"third event rotates", 100, 3, true, "", 3, {{"trace.log", 60}, {"trace1.log", 120}}},
        {"count is kept", 100, 3, true, "", 9, {{"trace.log", 60}, {"trace1.log", 120}, {"trace2.log", 120}}},
        {"one file is never rotated", 100, 1, true, "", 3, {{"trace.log", 180}}},
        {"one file, many events", 100, 1, true, "", 10, {{"trace.log", 600}}},
        {"one file over the limit at open is appended to", 100, 1, true, big, 2, {{"trace.log", 320}}},
        {"existing file over the limit rotates at open", 100, 3, true, big, 1,
         {{"trace.log", 60}, {"trace1.log", 200}}},
        {"existing file is appended to", 1000, 3, true, std::string(50, 'y'), 1, {{"trace.log", 110}}},
        {"not appending truncates at open", 1000, 3, false, std::string(50, 'y'), 2, {{"trace.log", 120}}},
        {"two files", 100, 2, true, "", 7, {{"trace.log", 60}, {"trace1.log", 120}}},
    };
    for (const RotationCase& c : cases) {
        FileLayer f;
        if (!c.existing.empty()) f.tree.write("trace.log", c.existing);
        f.v.maxFileBytes = c.maxBytes;
        f.v.maxFiles = c.maxFiles;
        f.v.appending = c.appending ? 1 : 0;
        for (int i = 0; i < c.events; ++i) f.event(bytes(static_cast<char>('a' + i), 60));
        f.close();
        std::map<std::string, size_t> got;
        for (const auto& [name, text] : f.files()) got[name] = text.size();
        EXPECT_EQ(got, c.sizes) << c.name;
        EXPECT_TRUE(gPlatformErrors.empty()) << c.name;
    }
}

TEST(OutFileLayer, NewestEventsStayInTheActiveFile) {
    FileLayer f;
    f.v.maxFileBytes = 100;
    for (char c : {'a', 'b', 'c', 'd', 'e'}) f.event(bytes(c, 60));
    f.close();
    const auto files = f.files();
    EXPECT_EQ(files.at("trace.log"), bytes('e', 60));
    EXPECT_EQ(files.at("trace1.log"), bytes('c', 60) + bytes('d', 60));
    EXPECT_EQ(files.at("trace2.log"), bytes('a', 60) + bytes('b', 60));
}

TEST(OutFileLayer, EachFileHasHeaderAndTheRotatedOneTheTrailer) {
    FileLayer f;
    f.withHeader = true;
    f.v.maxFileBytes = 100;
    for (char c : {'a', 'b', 'c'}) f.event(bytes(c, 60));
    const auto files = f.files();
    EXPECT_EQ(files.at("trace1.log"), "H\n" + bytes('a', 60) + bytes('b', 60) + "T\n");
    EXPECT_EQ(files.at("trace.log"), "H\n" + bytes('c', 60));
    f.close();
    EXPECT_EQ(f.files().at("trace.log"), "H\n" + bytes('c', 60) + "T\n");
}

TEST(OutFileLayer, ActiveFileDeletedOrReplacedBetweenEvents) {
    FileLayer f;
    f.event("one\n");
    ASSERT_EQ(unlink((f.tree / "trace.log").c_str()), 0);
    f.event("two\n");
    EXPECT_EQ(qamtest::readFile(f.tree / "trace.log"), "two\n");
    // Someone renames another file over the path: the next event goes there.
    const std::string other = f.tree.write("other", "other\n");
    ASSERT_EQ(rename(other.c_str(), (f.tree / "trace.log").c_str()), 0);
    f.event("three\n");
    EXPECT_EQ(qamtest::readFile(f.tree / "trace.log"), "other\nthree\n");
    // A link planted at the path is not followed: the event is not written.
    const std::string outside = f.tree.write("outside", "keep\n");
    ASSERT_EQ(unlink((f.tree / "trace.log").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (f.tree / "trace.log").c_str()), 0);
    f.event("four\n");
    EXPECT_EQ(qamtest::readFile(outside), "keep\n");
    ASSERT_FALSE(gPlatformErrors.empty());
    EXPECT_EQ(gPlatformErrors.back().code, ELOOP);
    f.close();
}

// The same changes once the layer watches the directories along its path
// and stops looking the path up: two events first, so that the watch has
// been checked against the path once. Each change is noticed by the next
// event, which goes into a new file at the path, and so does the one after.
TEST(OutFileLayer, WatchedPathNoticesEveryChange) {
    struct Change {
        const char* name;
        void (*apply)(const std::string& top);  // top: the directory above logs/
        std::string newFile;                     // logs/trace.log after the third event
        const char* oldFile;                     // where the first two events are now, or NULL
    };
    const std::vector<Change> changes = {
        {"deleted", [](const std::string& t) { ASSERT_EQ(unlink((t + "/logs/trace.log").c_str()), 0); }, "three\n",
         nullptr},
        {"moved away",
         [](const std::string& t) {
             ASSERT_EQ(rename((t + "/logs/trace.log").c_str(), (t + "/logs/moved.log").c_str()), 0);
         },
         "three\n", "logs/moved.log"},
        {"linked elsewhere, then unlinked",
         [](const std::string& t) {
             ASSERT_EQ(link((t + "/logs/trace.log").c_str(), (t + "/kept.log").c_str()), 0);
             ASSERT_EQ(unlink((t + "/logs/trace.log").c_str()), 0);
         },
         "three\n", "kept.log"},
        {"replaced by a rename over it",
         [](const std::string& t) {
             qamtest::writeFile(t + "/other", "other\n");
             ASSERT_EQ(rename((t + "/other").c_str(), (t + "/logs/trace.log").c_str()), 0);
         },
         "other\nthree\n", nullptr},
        {"its directory moved away",
         [](const std::string& t) { ASSERT_EQ(rename((t + "/logs").c_str(), (t + "/old").c_str()), 0); }, "three\n",
         "old/trace.log"},
    };
    for (const Change& c : changes) {
        FileLayer f;
        const std::string top = f.realTop();
        ASSERT_FALSE(top.empty());
        f.setName(top + "/logs/trace.log");
        f.event("one\n");
        f.event("two\n");
        EXPECT_NE(f.v.watch, nullptr) << c.name << ": a plain path is watched";
        c.apply(top);
        f.event("three\n");
        EXPECT_EQ(qamtest::readFile(top + "/logs/trace.log"), c.newFile) << c.name;
        if (c.oldFile != nullptr) {
            EXPECT_EQ(qamtest::readFile(top + "/" + c.oldFile), "one\ntwo\n") << c.name;
        }
        f.event("four\n");
        EXPECT_EQ(qamtest::readFile(top + "/logs/trace.log"), c.newFile + "four\n") << c.name;
        f.close();
        EXPECT_TRUE(gPlatformErrors.empty()) << c.name;
    }
}

// The watch outlives a rotation: the file opened after it is watched too.
TEST(OutFileLayer, WatchAfterRotationNoticesAMove) {
    FileLayer f;
    const std::string top = f.realTop();
    ASSERT_FALSE(top.empty());
    f.setName(top + "/trace.log");
    f.v.maxFileBytes = 8;
    f.event("aaaaaaaaa\n");
    f.event("bbb\n");  // rotates first
    f.event("ccc\n");
    ASSERT_NE(f.v.watch, nullptr);
    ASSERT_EQ(rename((top + "/trace.log").c_str(), (top + "/moved.log").c_str()), 0);
    f.event("ddd\n");
    f.close();
    EXPECT_EQ(qamtest::readFile(top + "/trace1.log"), "aaaaaaaaa\n");
    EXPECT_EQ(qamtest::readFile(top + "/moved.log"), "bbb\nccc\n");
    EXPECT_EQ(qamtest::readFile(top + "/trace.log"), "ddd\n");
}

// Another process appending moves the rotation point exactly as when the
// path is looked up at every event: the size is measured, not counted.
TEST(OutFileLayer, AppendsOfAnotherWriterCountForRotation) {
    for (const bool appending : {true, false}) {
        FileLayer f;
        f.v.maxFileBytes = 150;
        f.v.appending = appending ? 1 : 0;
        f.event(bytes('a', 60));
        f.event(bytes('b', 60));
        {
            const int other = open((f.tree / "trace.log").c_str(), O_WRONLY | O_APPEND);
            ASSERT_GE(other, 0);
            const std::string extra = bytes('x', 40);
            ASSERT_EQ(write(other, extra.data(), extra.size()), static_cast<ssize_t>(extra.size()));
            close(other);
        }
        f.event(bytes('c', 60));  // 160 bytes are due for rotation
        f.close();
        const auto files = f.files();
        EXPECT_EQ(files.at("trace1.log"), bytes('a', 60) + bytes('b', 60) + bytes('x', 40)) << appending;
        EXPECT_EQ(files.at("trace.log"), bytes('c', 60)) << appending;
    }
}

// A child of a fork that goes on logging takes no notice meant for its
// parent: both notice a file renamed over the path in the child (which
// opens it without creating anything the parent could notice instead).
TEST(OutFileLayer, ForkedChildLeavesTheParentsNotices) {
    FileLayer f;
    const std::string top = f.realTop();
    ASSERT_FALSE(top.empty());
    f.setName(top + "/trace.log");
    f.event("one\n");
    f.event("two\n");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool moved = link((top + "/trace.log").c_str(), (top + "/moved.log").c_str()) == 0 &&
                           rename(f.tree.write("other", "other\n").c_str(), (top + "/trace.log").c_str()) == 0;
        f.event("child\n");
        _exit(moved ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    f.event("parent\n");
    f.close();
    EXPECT_EQ(qamtest::readFile(top + "/moved.log"), "one\ntwo\n");
    EXPECT_EQ(qamtest::readFile(top + "/trace.log"), "other\nchild\nparent\n");
}

TEST(OutFileLayer, RotationLeavesPlantedLinksAsLinks) {
    FileLayer f;
    f.v.maxFileBytes = 10;
    const std::string outside = f.tree.write("outside", "keep\n");
    ASSERT_EQ(symlink(outside.c_str(), (f.tree / "trace1.log").c_str()), 0);
    f.event(bytes('a', 20));
    f.event(bytes('b', 20));
    f.event(bytes('c', 20));
    f.close();
    EXPECT_EQ(qamtest::readFile(outside), "keep\n");
    struct stat st {};
    ASSERT_EQ(lstat((f.tree / "trace2.log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(OutFileLayer, FullDeviceReportsEveryWrite) {
    FileLayer f;
    f.setName("/dev/full");
    ASSERT_STREQ(f.v.path, "/dev/full");
    f.event("lost\n");
    f.event("lost again\n");
    ASSERT_EQ(gPlatformErrors.size(), 2u);
    EXPECT_EQ(gPlatformErrors[0].code, ENOSPC);
    EXPECT_EQ(gPlatformErrors[1].code, ENOSPC);
    EXPECT_EQ(f.v.isOpen, 1);
    f.close();
}

TEST(OutFileLayer, NameParts) {
    FileLayer f;
    f.setName(f.tree.path() + "/trace7.log");
    EXPECT_EQ(std::string(f.v.path), f.tree / "trace7_.log");
    EXPECT_STREQ(f.v.base, "trace7_");
    f.v.maxFileBytes = 5;
    f.event("123456\n");
    f.event("x\n");
    f.close();
    EXPECT_TRUE(qamtest::exists(f.tree / "trace7_1.log"));
    // Backslashes are separators; a name without directory is in the working directory.
    f.setName("logs\\sub\\a.b.txt");
    EXPECT_STREQ(f.v.dir, "logs/sub");
    EXPECT_STREQ(f.v.base, "a.b");
    EXPECT_STREQ(f.v.ext, "txt");
    char cwd[512];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    f.setName("plain");
    EXPECT_EQ(std::string(f.v.path), std::string(cwd) + "/plain");
    EXPECT_EQ(f.v.ext, nullptr);
    // A rotated name given directly keeps its generation.
    dmrFHGetFileNameParts("/x/trace2.log", &f.v);
    EXPECT_EQ(f.v.generation, 2);
    EXPECT_STREQ(f.v.path, "/x/trace2.log");
    dmrFHGetFileNameParts("/x/trace20261221.log", &f.v);
    EXPECT_STREQ(f.v.path, "/x/trace20261221.log");
    // Too long or missing: the message, and no path.
    dmrFHGetFileNameParts(std::string(256, 'n').c_str(), &f.v);
    EXPECT_EQ(f.v.path, nullptr);
    dmrFHGetFileNameParts(nullptr, &f.v);
    EXPECT_EQ(f.v.path, nullptr);
    EXPECT_EQ(gKeys, (std::vector<int>{DMR_KEY_FH_NAME_LENGTH, DMR_KEY_FH_NO_NAME}));
    gKeys.clear();
    f.v.logInternalErrs = 0;
    dmrFHGetFileNameParts(nullptr, &f.v);
    EXPECT_TRUE(gKeys.empty());
    EXPECT_EQ(dmrFHTrailingBaseDigit("a/b9.c.log"), -1);
    EXPECT_EQ(dmrFHTrailingBaseDigit("b9.log"), 1);
    EXPECT_EQ(dmrFHTrailingBaseDigit("trace12"), 6);
}

TEST(OutFileLayer, ModesAreNeverWorldWritable) {
    FileLayer f("sub/dir/trace.log");
    const mode_t mask = umask(022);
    f.v.filePermission = 0666;
    f.v.dirPermission = 0777;
    f.event("x\n");
    f.close();
    umask(mask);
    EXPECT_EQ(qamtest::modeOf(f.tree / "sub/dir/trace.log"), 0644);
    EXPECT_EQ(qamtest::modeOf(f.tree / "sub/dir"), 0775);
    int mode = 0;
    EXPECT_TRUE(dmrFHParsePermission("0644", &mode));
    EXPECT_EQ(mode, 0644);
    EXPECT_FALSE(dmrFHParsePermission("rw-r--r--", &mode));
    EXPECT_EQ(mode, 0644);
}

}  // namespace
