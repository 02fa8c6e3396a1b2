// The multi-process file handler class in the toolkit: real processes
// logging through one small rotating set of files, its semaphore key, and
// what happens when the semaphore cannot be had.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core_support.h"
#include "dmrmultiprocfilehandler.h"
#include "dmrsemaphore.h"
#include "mproc_support.h"
#include "qamtest.h"

namespace {

using coretest::recorder;
using mproctest::PrivateKey;

// A logger writing through one multi-process handler of the tree's trace.log.
DmrObject* sharedLog(const qamtest::TempTree& tree, int key, const char* maxFiles, const char* maxBytes) {
    DmrObject* logger = DmrGetObject("test.mp.logger", "dmr_basiclogger");
    DmrObject* handler = DmrGetObject("test.mp.handler", "dmr_multiproc_filehandler");
    DmrSetObjProp(handler, "MPFileSemKey", std::to_string(key).c_str());
    // The size first: given while maxFiles is 1 it would be warned about.
    DmrSetObjProp(handler, "maxFileBytes", maxBytes);
    DmrSetObjProp(handler, "maxFiles", maxFiles);
    DmrSetObjProp(handler, "fileName", (tree / "trace.log").c_str());
    DmrAddListener(logger, handler);
    DmrReleaseObject(handler);
    return logger;
}

std::string fileName(const qamtest::TempTree& tree, int k) {
    return k == 0 ? tree / "trace.log" : tree / ("trace" + std::to_string(k) + ".log");
}

TEST(MultiProcHandler, FourProcessesLogThroughOneRotatingSetWithoutLosingALine) {
    const qamtest::TempTree tree;
    const PrivateKey key;
    constexpr int kProcesses = 4, kLines = 1000, kMaxFiles = 80;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(mproctest::forkChild([&, p] {
            if (DmrOpenToolkit(nullptr) != 1) return 1;
            DmrObject* logger = sharedLog(tree, key.key(), "80", "4096");
            for (int i = 0; i < kLines; ++i) {
                const std::string text = "process " + std::to_string(p) + " line " + std::to_string(i) + " end";
                DmrLogError(logger, nullptr, 0, 0, text.c_str(), 0);
            }
            DmrReleaseObject(logger);
            DmrCloseToolkit();
            return 0;
        }));
    }
    for (const pid_t child : children) EXPECT_EQ(mproctest::reap(child), 0);
    std::map<int, int> nextOf;
    EXPECT_TRUE(qamtest::exists(fileName(tree, 10)));  // rotated many times
    for (int k = kMaxFiles - 1; k >= 0; --k) {
        if (!qamtest::exists(fileName(tree, k))) continue;
        std::istringstream lines(qamtest::readFile(fileName(tree, k)));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t at = line.find("process ");
            ASSERT_NE(at, std::string::npos) << line;
            int p = -1, i = -1;
            char end[8] = {};
            ASSERT_EQ(std::sscanf(line.c_str() + at, "process %d line %d %3s", &p, &i, end), 3) << line;
            EXPECT_STREQ(end, "end") << line;
            EXPECT_EQ(i, nextOf[p]) << line;
            nextOf[p] = i + 1;
        }
    }
    for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(nextOf[p], kLines) << p;
}

// Inside one process, under an open toolkit.
class MultiProcHandlerInToolkit : public coretest::Toolkit {
protected:
    void SetUp() override {
        coretest::Toolkit::SetUp();
        recordErrors();
    }
    qamtest::TempTree tree_;
    PrivateKey key_;
};

TEST_F(MultiProcHandlerInToolkit, ItsKeyGivesAnOwnerOnlySetAndTheFileIsAlwaysAppended) {
    tree_.write("trace.log", "kept\n");
    DmrObject* logger = sharedLog(tree_, key_.key(), "1", "10");
    DmrObject* handler = DmrGetObject("test.mp.handler", nullptr);
    DmrSetObjProp(handler, "appending", "false");
    for (int i = 0; i < 3; ++i) DmrLogError(logger, nullptr, 0, 0, "a line well over ten bytes", 0);
    const int id = semget(key_.key(), 0, 0);
    ASSERT_GE(id, 0);
    struct semid_ds ds {};
    ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
    // maxFiles 1: never rotated; appending false: still appended.
    const std::string text = qamtest::readFile(tree_ / "trace.log");
    EXPECT_EQ(text.rfind("kept\n", 0), 0u) << text;
    size_t lines = 0;
    for (size_t at = 0; (at = text.find("a line well over ten bytes", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 3u);
    EXPECT_FALSE(qamtest::exists(tree_ / "trace1.log"));
    EXPECT_TRUE(recorder().texts.empty());
    DmrReleaseObject(handler);
    DmrReleaseObject(logger);
}

// A key changed after the first event takes effect at the next one.
TEST_F(MultiProcHandlerInToolkit, ChangedKeyOpensTheSetOfTheNewKey) {
    DmrObject* logger = sharedLog(tree_, key_.key(), "2", "4096");
    DmrLogError(logger, nullptr, 0, 0, "first", 0);
    ASSERT_GE(semget(key_.key(), 0, 0), 0);
    const PrivateKey other;
    DmrObject* handler = DmrGetObject("test.mp.handler", nullptr);
    DmrSetObjProp(handler, "MPFileSemKey", std::to_string(other.key()).c_str());
    DmrLogError(logger, nullptr, 0, 0, "second", 0);
    EXPECT_GE(semget(other.key(), 0, 0), 0);
    const std::string text = qamtest::readFile(tree_ / "trace.log");
    EXPECT_NE(text.find("first"), std::string::npos) << text;
    EXPECT_NE(text.find("second"), std::string::npos) << text;
    DmrReleaseObject(handler);
    DmrReleaseObject(logger);
}

// A set of the wrong shape at the key: the handler stays closed, reports
// the failure at every event (trying again each time) and drops the events.
TEST_F(MultiProcHandlerInToolkit, UnusableSemaphoreKeepsTheFileClosed) {
    ASSERT_GE(semget(key_.key(), 2, IPC_CREAT | IPC_EXCL | 0600), 0);
    DmrObject* logger = sharedLog(tree_, key_.key(), "3", "1000");
    DmrObject* handler = DmrGetObject("test.mp.handler", nullptr);
    DmrObject* next = DmrGetObject("test.mp.next", "test_recorder");
    DmrAddListener(handler, next);
    DmrLogError(logger, nullptr, 0, 0, "first", 0);
    DmrLogError(logger, nullptr, 0, 0, "second", 0);
    EXPECT_FALSE(qamtest::exists(tree_ / "trace.log"));
    ASSERT_EQ(recorder().texts.size(), 2u);  // nothing reached the next listener
    EXPECT_EQ(recorder().texts[0], recorder().texts[1]);
    EXPECT_NE(recorder().texts[0].find("nvalid"), std::string::npos) << recorder().texts[0];
    DmrReleaseObject(next);
    DmrReleaseObject(handler);
    DmrReleaseObject(logger);
}

// A directory where the first backup goes: the copy fails with warning 73
// and the active file is emptied anyway, so it cannot grow without bound.
TEST_F(MultiProcHandlerInToolkit, BackupThatCannotBeWrittenIsWarnedAndTheActiveFileStillEmptied) {
    tree_.write("trace1.log/blocker", "x");
    DmrObject* logger = sharedLog(tree_, key_.key(), "2", "10");
    DmrLogError(logger, nullptr, 0, 0, "a line well over ten bytes", 0);
    testing::internal::CaptureStdout();
    DmrLogError(logger, nullptr, 0, 0, "the next line", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERR opening " + tree_ / "trace1.log" + " pre rollover\n");
    const std::string warning =
        "DMRMP0073W Could not write to the backup log file " + tree_ / "trace1.log" + " during log file rollover.";
    EXPECT_NE(std::find(recorder().texts.begin(), recorder().texts.end(), warning), recorder().texts.end());
    const std::string text = qamtest::readFile(tree_ / "trace.log");
    EXPECT_EQ(text.find("well over"), std::string::npos) << text;
    EXPECT_NE(text.find("the next line"), std::string::npos) << text;
    DmrReleaseObject(logger);
}

// The set removed while the file is open: the next event opens a new set
// and is still written, without a report.
TEST_F(MultiProcHandlerInToolkit, RemovedSemaphoreIsOpenedAgainAndTheEventKept) {
    DmrObject* logger = sharedLog(tree_, key_.key(), "1", "1000");
    DmrLogError(logger, nullptr, 0, 0, "before removal", 0);
    const int first = semget(key_.key(), 0, 0);
    ASSERT_GE(first, 0);
    ASSERT_EQ(semctl(first, 0, IPC_RMID), 0);
    DmrLogError(logger, nullptr, 0, 0, "after removal", 0);
    DmrLogError(logger, nullptr, 0, 0, "and once more", 0);
    const std::string text = qamtest::readFile(tree_ / "trace.log");
    for (const char* line : {"before removal", "after removal", "and once more"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    const int second = semget(key_.key(), 0, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(semctl(second, 0, GETVAL), 1);
    EXPECT_TRUE(recorder().texts.empty());
    DmrReleaseObject(logger);
}

TEST(MultiProcHandlerKey, ZeroMeansTheDefaultKeyNotAPrivateSet) {
    EXPECT_EQ(dmrMultiProcFileHandlerSemKey(0), 31821);
    EXPECT_EQ(dmrMultiProcFileHandlerSemKey(5), 5);
}

}  // namespace
