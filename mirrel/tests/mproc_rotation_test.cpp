// The write and rotation path of the multi-process file handler, driven
// directly: several real processes appending through one semaphore to one
// small rotating set of files, and the rollover's treatment of the files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dmrmultiprocfile.h"
#include "dmrsemaphore.h"
#include "mproc_support.h"
#include "qamtest.h"

namespace {

using mproctest::PrivateKey;

struct Recorder : DmrMPReport {
    std::vector<CxResult> platform;
    std::vector<std::string> readFailures, writeFailures;
    void platformError(CxResult r) override { platform.push_back(r); }
    void activeReadFailed(const std::string& p) override { readFailures.push_back(p); }
    void backupWriteFailed(const std::string& p) override { writeFailures.push_back(p); }
};

// trace.log, trace1.log, trace2.log ... in one directory.
class Rotation : public ::testing::Test {
protected:
    std::string fileName(int k) const {
        return k == 0 ? tree_ / "trace.log" : tree_ / ("trace" + std::to_string(k) + ".log");
    }
    DmrMPFileSet makeSet(CxFile* file, int maxFiles, uint64_t maxBytes) const {
        return DmrMPFileSet{file, fileName(0), [this](int k) { return fileName(k); }, maxFiles, maxBytes, 0640};
    }
    // Writes one line through the semaphore; false when it was not taken.
    static bool put(int* sem, DmrMPFileSet& set, const std::string& line, DmrMPReport& report) {
        return dmrMPWriteUnderSem(sem, set, line.data(), line.size(), report).status == '-';
    }
    // One process's writer of the set: its semaphore, active file and report.
    struct Writer {
        Writer(const Rotation& t, int maxFiles, uint64_t maxBytes) : set(t.makeSet(&file, maxFiles, maxBytes)) {
            EXPECT_EQ(CxSemOpen(&sem, t.key_.key()).status, '-');
            EXPECT_EQ(dmrMPOpenActive(&file, t.fileName(0), 0640).status, '-');
        }
        ~Writer() { (void)CxFileClose(&file); }
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        bool put(const std::string& line) { return Rotation::put(&sem, set, line, report); }
        int sem = -1;
        CxFile file{-1};
        DmrMPFileSet set;
        Recorder report;
    };
    qamtest::TempTree tree_;
    PrivateKey key_;
};

TEST_F(Rotation, FourProcessesShareOneRotatingSetWithoutLosingOrTearingALine) {
    constexpr int kProcesses = 4;
    constexpr int kLines = 1500;
    constexpr uint64_t kMaxBytes = 4096;
    constexpr int kMaxFiles = 64;  // room for everything, so every line can be found
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(mproctest::forkChild([&, p] {
            Writer w(*this, kMaxFiles, kMaxBytes);
            if (w.sem < 0 || w.file.fd < 0) return 1;
            for (int i = 0; i < kLines; ++i) {
                char line[64];
                std::snprintf(line, sizeof line, "process %d line %05d %s\n", p, i, std::string(p * 3, 'x').c_str());
                if (!w.put(line)) return 3;
            }
            return w.report.platform.empty() ? 0 : 4;
        }));
    }
    for (const pid_t child : children) EXPECT_EQ(mproctest::reap(child), 0);

    // Oldest file first, so every process's lines must come in its own order.
    std::map<int, int> nextOf;
    int files = 0;
    for (int k = kMaxFiles - 1; k >= 0; --k) {
        if (!qamtest::exists(fileName(k))) continue;
        ++files;
        const std::string text = qamtest::readFile(fileName(k));
        if (k > 0) {
            // Rotated once the shared size reached the limit, before the next line.
            EXPECT_GE(text.size(), kMaxBytes) << fileName(k);
            EXPECT_LT(text.size(), kMaxBytes + 64) << fileName(k);
        }
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(text.back(), '\n') << fileName(k);
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            int p = -1, i = -1, used = 0;
            ASSERT_EQ(std::sscanf(line.c_str(), "process %d line %d %n", &p, &i, &used), 2) << line;
            ASSERT_TRUE(p >= 0 && p < kProcesses) << line;
            EXPECT_EQ(line.substr(static_cast<size_t>(used)), std::string(p * 3, 'x')) << line;
            EXPECT_EQ(i, nextOf[p]) << "process " << p << " in " << fileName(k);
            nextOf[p] = i + 1;
        }
    }
    EXPECT_GT(files, 10);
    for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(nextOf[p], kLines) << "process " << p;
}

TEST_F(Rotation, FileCountDecidesWhetherAndHowFarFilesShift) {
    const struct {
        int maxFiles;
        std::vector<std::string> expected;  // contents of files 0, 1, 2 ("-": absent)
    } cases[] = {
        {1, {"old\nA\nB\n", "one\n", "-"}},
        {2, {"B\n", "old\nA\n", "-"}},
        {3, {"B\n", "old\nA\n", "one\n"}},
    };
    for (const auto& c : cases) {
        for (int k = 0; k < 3; ++k) std::remove(fileName(k).c_str());
        tree_.write("trace.log", "old\n");
        tree_.write("trace1.log", "one\n");
        Writer w(*this, c.maxFiles, 5);
        ASSERT_TRUE(w.put("A\n"));  // 4 bytes: under the limit
        ASSERT_TRUE(w.put("B\n"));  // 6 bytes: rotated first
        for (int k = 0; k < 3; ++k) {
            const std::string want = c.expected[static_cast<size_t>(k)];
            if (want == "-")
                EXPECT_FALSE(qamtest::exists(fileName(k))) << c.maxFiles << " file " << k;
            else
                EXPECT_EQ(qamtest::readFile(fileName(k)), want) << c.maxFiles << " file " << k;
        }
        EXPECT_TRUE(w.report.platform.empty()) << c.maxFiles;
    }
}

// The active file keeps its identity through a rotation, so a process that
// opened it earlier goes on writing into the emptied file.
TEST_F(Rotation, OtherWritersKeepWritingIntoTheEmptiedActiveFile) {
    Writer mine(*this, 3, 10), theirs(*this, 3, 10);
    ASSERT_TRUE(mine.put("first line\n"));
    ASSERT_TRUE(theirs.put("second\n"));
    ASSERT_TRUE(mine.put("third\n"));
    EXPECT_EQ(qamtest::readFile(fileName(1)), "first line\n");
    EXPECT_EQ(qamtest::readFile(fileName(0)), "second\nthird\n");
}

TEST_F(Rotation, ActiveFileDeletedByAnAdministratorIsRecreated) {
    Writer w(*this, 3, 1000);
    ASSERT_TRUE(w.put("before\n"));
    ASSERT_EQ(unlink(fileName(0).c_str()), 0);
    ASSERT_TRUE(w.put("after\n"));
    EXPECT_EQ(qamtest::readFile(fileName(0)), "after\n");
    EXPECT_EQ(qamtest::modeOf(fileName(0)), 0640);
    ASSERT_EQ(rename(fileName(0).c_str(), (tree_ / "moved.log").c_str()), 0);
    ASSERT_TRUE(w.put("again\n"));
    EXPECT_EQ(qamtest::readFile(fileName(0)), "again\n");
    EXPECT_EQ(qamtest::readFile(tree_ / "moved.log"), "after\n");
    EXPECT_TRUE(w.report.platform.empty());
}

// A file 1 that a failed rename left behind is overwritten by the copy, not
// kept with its old tail.
TEST_F(Rotation, CopyTruncatesALeftoverFirstBackup) {
    tree_.write("trace1.log", std::string(500, 'z'));
    tree_.write("trace2.log/blocker", "x");  // a directory: removing it and renaming file 1 fail
    Writer w(*this, 3, 4);
    ASSERT_TRUE(w.put("one\n"));
    ASSERT_TRUE(w.put("two\n"));
    EXPECT_EQ(qamtest::readFile(fileName(1)), "one\n");
    EXPECT_EQ(qamtest::readFile(fileName(0)), "two\n");
    ASSERT_EQ(w.report.platform.size(), 2u);  // the removal and the rename, reported
    EXPECT_TRUE(w.report.writeFailures.empty());
}

TEST_F(Rotation, BackupThatCannotBeOpenedCountsAsWriteFailureAndStillEmpties) {
    tree_.write("trace1.log/blocker", "x");  // a directory where file 1 goes
    Writer w(*this, 2, 4);
    ASSERT_TRUE(w.put("one\n"));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(w.put("two\n"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERR opening " + fileName(1) + " pre rollover\n");
    EXPECT_EQ(w.report.writeFailures, std::vector<std::string>{fileName(1)});
    EXPECT_EQ(qamtest::readFile(fileName(0)), "two\n");
}

TEST_F(Rotation, ActiveFileIsNeverWorldWritableAndAPlantedFifoIsRefused) {
    const mode_t saved = umask(0);
    CxFile file{-1};
    const CxResult opened = dmrMPOpenActive(&file, fileName(0), 0666);
    umask(saved);
    ASSERT_EQ(opened.status, '-');
    EXPECT_EQ(qamtest::modeOf(fileName(0)), 0664);
    EXPECT_TRUE(cxSucceeded(CxFileClose(&file)));

    ASSERT_EQ(mkfifo(fileName(1).c_str(), 0600), 0);
    const CxResult fifo = dmrMPOpenActive(&file, fileName(1), 0640);  // returns at once
    EXPECT_EQ(fifo.status, 'p');
    EXPECT_EQ(fifo.code, EINVAL);
    EXPECT_EQ(file.fd, -1);
}

}  // namespace
