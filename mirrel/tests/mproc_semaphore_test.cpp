// The System V semaphore of the multi-process log files, with real sets and
// real processes: creation and its checks, recovery of a set that was never
// initialised, and bounded waits on a holder that is stopped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "dmrsemaphore.h"
#include "mproc_support.h"

namespace {

using mproctest::PrivateKey;

struct semid_ds statusOf(int id) {
    struct semid_ds ds{};
    EXPECT_EQ(semctl(id, 0, IPC_STAT, &ds), 0) << errno;
    return ds;
}

// Short waits for the tests, the defaults back afterwards.
class Semaphore : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = CxSemGetWaits();
        CxSemSetWaits(CxSemWaits{300, 50, 300});
    }
    void TearDown() override { CxSemSetWaits(saved_); }
    PrivateKey key_;

private:
    CxSemWaits saved_{};
};

TEST_F(Semaphore, CreatesOwnerOnlyInitialisedSetAndReopensIt) {
    int id = -1;
    ASSERT_EQ(CxSemOpen(&id, key_.key()).status, '-');
    const struct semid_ds ds = statusOf(id);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
    EXPECT_EQ(ds.sem_nsems, 1u);
    EXPECT_NE(ds.sem_otime, 0);
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);

    int again = -1;
    ASSERT_EQ(CxSemOpen(&again, key_.key()).status, '-');
    EXPECT_EQ(again, id);
    ASSERT_EQ(CxSemLock(&id).status, '-');
    EXPECT_EQ(semctl(id, 0, GETVAL), 0);
    ASSERT_EQ(CxSemUnlock(&id).status, '-');
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);

    EXPECT_EQ(CxSemClose(&again).status, '-');
    EXPECT_EQ(again, -1);
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);  // the set stays
}

TEST_F(Semaphore, NullArgumentsAreInvalid) {
    for (const CxResult r : {CxSemOpen(nullptr, key_.key()), CxSemLock(nullptr), CxSemUnlock(nullptr),
                             CxSemClose(nullptr)}) {
        EXPECT_EQ(r.status, 'p');
        EXPECT_EQ(r.code, EINVAL);
    }
}

TEST_F(Semaphore, ExistingSetOfAnotherShapeIsRefusedAndAWideModeNarrowed) {
    const int wide = semget(key_.key(), 1, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_GE(wide, 0);
    struct sembuf touch = {0, 1, 0};
    ASSERT_EQ(semop(wide, &touch, 1), 0);
    int id = -1;
    ASSERT_EQ(CxSemOpen(&id, key_.key()).status, '-');
    EXPECT_EQ(id, wide);
    EXPECT_EQ(statusOf(id).sem_perm.mode & 0777, 0600u);

    PrivateKey other;
    const int two = semget(other.key(), 2, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(two, 0);
    ASSERT_EQ(semop(two, &touch, 1), 0);
    int refused = -1;
    const CxResult r = CxSemOpen(&refused, other.key());
    EXPECT_EQ(r.status, 'p');
    EXPECT_EQ(r.code, EINVAL);
    EXPECT_EQ(refused, -1);
}

// Its creator died between creating and initialising it: the set is made
// anew instead of failing every later open.
TEST_F(Semaphore, SetNeverInitialisedIsRecovered) {
    const int abandoned = semget(key_.key(), 1, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(abandoned, 0);
    int id = -1;
    ASSERT_EQ(CxSemOpen(&id, key_.key()).status, '-');
    EXPECT_NE(id, abandoned);
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
    struct semid_ds gone{};
    EXPECT_NE(semctl(abandoned, 0, IPC_STAT, &gone), 0);
    ASSERT_EQ(CxSemLock(&id).status, '-');
    ASSERT_EQ(CxSemUnlock(&id).status, '-');
}

// A holder stopped with SIGSTOP keeps the semaphore: takes fail in bounded
// time with ETIME, and once the holder is killed the undo gives it back.
TEST_F(Semaphore, StoppedHolderBoundsEveryTakeAndDeathReleases) {
    int id = -1;
    ASSERT_EQ(CxSemOpen(&id, key_.key()).status, '-');
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = mproctest::forkChild([&] {
        int mine = -1;
        if (CxSemOpen(&mine, key_.key()).status != '-' || CxSemLock(&mine).status != '-') return 1;
        const char one = '1';
        if (write(ready[1], &one, 1) != 1) return 2;
        raise(SIGSTOP);
        return 0;
    });
    ASSERT_GT(holder, 0);
    close(ready[1]);
    char got = 0;
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    close(ready[0]);
    int raw = 0;
    ASSERT_EQ(waitpid(holder, &raw, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(raw));

    for (int attempt = 0; attempt < 3; ++attempt) {  // the first waits the full bound, the others briefly
        const CxResult r = CxSemLock(&id);
        EXPECT_EQ(r.status, 'p');
        EXPECT_EQ(r.code, ETIME);
    }
    ASSERT_EQ(kill(holder, SIGKILL), 0);
    ASSERT_EQ(waitpid(holder, &raw, 0), holder);
    ASSERT_EQ(CxSemLock(&id).status, '-');
    ASSERT_EQ(CxSemUnlock(&id).status, '-');
    EXPECT_EQ(semctl(id, 0, GETVAL), 1);
}

TEST_F(Semaphore, RemovedSetIsReportedToTheTaker) {
    int id = -1;
    ASSERT_EQ(CxSemOpen(&id, key_.key()).status, '-');
    ASSERT_EQ(semctl(id, 0, IPC_RMID), 0);
    const CxResult r = CxSemLock(&id);
    EXPECT_EQ(r.status, 'p');
    EXPECT_TRUE(r.code == EIDRM || r.code == EINVAL) << r.code;
}

}  // namespace
