/*
 * Starts child processes and collects their exit values, with helpers for pipes to a child,
 * process queries and the environment. Children go into a registry guarded by m, a semaphore made
 * of a pipe. A waiting caller either uses waitpid itself (ZOR_WAIT_PID) or sleeps on cv until
 * zor_child_exited has collected the child, so that function has to be called when children end.
 * zor_system_init must come before the registry calls. zor_system_shutdown kills children left
 * without a waitpid caller, except detached ones, and wakes the sleepers; registry calls then fail
 * until the next init.
 */
#include "agent/common/utility/unix/common/system_unix_child.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/spawn.h"

namespace {

// The registry and its locks. child_processes, m and cv are touched only
// with m taken; the two flags are read without it.
std::unique_ptr<std::vector<ChildProcess>> child_processes;
PipeSem m{-1, -1};
PipeCond cv{0, 0, {-1, -1}, {-1, -1}, {-1, -1}};
// Stays true once set, because m and cv outlive a shutdown; zor_system_enabled is the flag that
// goes down and up again.
std::atomic<bool> zor_system_initialized{false};
std::atomic<bool> zor_system_enabled{false};

constexpr int kShutdownReapRounds = 100;  // 10 ms apart: a killed child has a second to go
constexpr size_t kCmdlineArgsMax = 80;    // the argument text of a process listing

// Takes m: false without it when the layer was never set up, false (m given
// back) when it is shut down.
bool zor_system_pre() {
    if (!zor_system_initialized.load()) return false;
    if (waitSem(&m) != 0) return false;
    // Read with m taken, so a shutdown cannot drop the registry between this test and the caller's
    // work.
    if (!zor_system_enabled.load()) {
        postSem(&m);
        return false;
    }
    return true;
}

// The index holds only while m stays taken: another thread may remove an entry and shift those
// behind it.
long findEntry(pid_t pid) {
    if (!child_processes) return -1;
    for (size_t i = 0; i < child_processes->size(); ++i)
        if ((*child_processes)[i].pid == pid) return static_cast<long>(i);
    return -1;
}

void removeEntry(long index) { child_processes->erase(child_processes->begin() + index); }

bool isReapOnly(const ChildProcess& entry) { return (entry.flags & ZOR_DETACH_PROCESS) != 0; }

// The entry's status was taken by a waiter outside the registry: the child
// is gone and its exit value with it.
void markLost(ChildProcess& entry) {
    entry.state = 1;
    entry.killedBySignal = 1;
    entry.exitValue = -1;
}

// Applies a wait status to a registry entry.
void zor_handle_child_status(ChildProcess& entry, int status) {
    if (WIFSTOPPED(status)) {
        // A stopped child would keep its waiter waiting, so it is killed unless ZOR_KEEP_STOPPED
        // is set. The entry stays unfinished here; the end by SIGKILL arrives as a later status.
        if ((entry.flags & ZOR_KEEP_STOPPED) == 0) ::kill(entry.pid, SIGKILL);
        return;
    }
    entry.state = 1;
    // The low byte is 0 after a normal exit and the next byte holds the exit value: 0x0300 gives
    // 3.
    if ((status & 0xff) == 0) {
        entry.killedBySignal = 0;
        entry.exitValue = (status >> 8) & 0xff;
    } else {
        entry.killedBySignal = 1;
        // Status 0x008b is signal 11 with the core flag 0x80, which the mask takes off, so
        // exitValue becomes 11.
        entry.exitValue = ((status >> 8) & 0xff) == 0 ? (status & 0x7f) : -1;
    }
}

// Collects every registered child that has ended; m is held. Detached
// children are reap-only: their entries go as soon as they are collected.
// 0, or -1 when a wait failed for another reason than a child already gone.
int reapEntries(bool detachedOnly) {
    int result = 0;
    if (!child_processes) return result;
    for (size_t i = 0; i < child_processes->size();) {
        ChildProcess& entry = (*child_processes)[i];
        // A finished entry is left for its waiter and must not be waited for again, since its pid
        // may by now belong to a newer child.
        if (entry.state == 1 || (detachedOnly && !isReapOnly(entry))) {
            ++i;
            continue;
        }
        int status = 0;
        pid_t r;
        do {
            // WNOHANG keeps the sweep from blocking while m is held.
            r = ::waitpid(entry.pid, &status, WNOHANG | WUNTRACED);
        } while (r < 0 && errno == EINTR);
        const int err = errno;
        if (r < 0 && err != ECHILD) result = -1;
        if (r == 0 || (r < 0 && err != ECHILD)) {
            ++i;
            continue;
        }
        if (isReapOnly(entry)) {
            // Erasing moves the next entry to i, so i is not advanced. A detached child that has
            // merely stopped keeps its entry and is not killed.
            if (r < 0 || !WIFSTOPPED(status)) {
                child_processes->erase(child_processes->begin() + static_cast<long>(i));
                continue;
            }
        } else if (r < 0) {
            // A caller reaping its own child (ZOR_WAIT_PID) applies the
            // status itself once it has the lock again.
            if ((entry.flags & ZOR_WAIT_PID) == 0) markLost(entry);
        } else {
            zor_handle_child_status(entry, status);
        }
        ++i;
    }
    return result;
}

// Registers the child of record (unless ZOR_WAIT_ONLY) and waits until it
// has ended; m is held and given up only while waiting. The entry's index,
// or -1 when there is none to give (registered only, shut down, entry gone).
long zor_system_wait(ChildProcess* record, int flags) {
    if ((flags & ZOR_WAIT_ONLY) == 0) {
        record->state = 0;
        record->flags = flags;
        child_processes->push_back(*record);  // room was reserved before the fork
    }
    if ((flags & ZOR_REGISTER_ONLY) != 0) return -1;
    const pid_t pid = record->pid;
    if ((flags & ZOR_WAIT_PID) != 0) {
        long index;
        do {
            // m is given back during the blocking waitpid, or no other thread could start or
            // collect a child until this one ends.
            postSem(&m);
            int status = 0;
            pid_t r;
            do {
                r = ::waitpid(pid, &status, WUNTRACED);
            } while (r < 0 && errno == EINTR);
            waitSem(&m);
            // While m was free the registry may have been dropped or reordered, so the flag is
            // tested first and the entry looked up anew by pid.
            if (!zor_system_enabled.load()) return -1;
            index = findEntry(pid);
            if (index < 0) return -1;
            ChildProcess& entry = (*child_processes)[index];
            // A stopped child leaves state at 0, so the loop waits again for its real end.
            if (r == pid) {
                zor_handle_child_status(entry, status);
            } else if (entry.state != 1) {
                // Nothing left to wait for (ECHILD): the status went elsewhere.
                markLost(entry);
            }
        } while ((*child_processes)[index].state != 1);
        return index;
    }
    if (!zor_system_enabled.load()) return -1;
    long index = findEntry(pid);
    if (index < 0) return -1;
    while ((*child_processes)[index].state != 1) {
        // waitCond gives m back while asleep and holds it again on return. A wake-up goes to all
        // sleepers and not to the one whose child ended, hence the state test in the loop.
        waitCond(&cv, &m);
        if (!zor_system_enabled.load()) return -1;
        index = findEntry(pid);
        if (index < 0) return -1;
    }
    return index;
}

// Serves messages and the search for UBEcfgDir in spawnCommand. It is not fit to be run: {"a b",
// "c"} and {"a", "b c"} give the same text.
std::string joinArgs(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& a : argv) {
        if (!text.empty()) text += ' ';
        text += a;
    }
    return text;
}

// Starts argv with the layer's child set-up; m is held. The pid, or -1 with
// *execFailed telling a program that could not be started from a failed fork.
pid_t spawnCommand(const std::vector<std::string>& argv, const std::string& program, const std::string& text,
                   const char* directory, int flags, bool* execFailed) {
    *execFailed = false;
    zor::SpawnOptions options;
    options.program = program;
    if (directory != nullptr) options.cwd = directory;
    options.newSession = (flags & ZOR_DETACH_PROCESS) != 0;
    // The scanner's programs find their libraries in the scanner's own directory.
    if (UBEcfgDir[0] != '\0' && text.find(UBEcfgDir) != std::string::npos)
        options.env.emplace_back("LD_LIBRARY_PATH", std::string(UBEcfgDir));
    // Reached, for instance, when zor_split_command found nothing but blanks or too many
    // arguments, as both leave argv empty.
    if (argv.empty()) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "zor_spawn_process: failure executing %s - errno: %d", text.c_str(), EINVAL);
        *execFailed = true;
        return -1;
    }
    int err = 0;
    const pid_t pid = zor::spawnProgram(argv, options, &err, execFailed);
    if (pid < 0) {
        if (*execFailed)
            ZOR_ERROR(ZOR_COMP_SYSTEM, "zor_spawn_process: failure executing %s - errno: %d", text.c_str(), err);
        else
            ZOR_ERROR(ZOR_COMP_SYSTEM, "zor_spawn_process: failure executing fork() system call - errno: %d", err);
    }
    return pid;
}

// The argument vector and program of a command text, as zor_system runs it.
void commandArgs(const char* command, int flags, std::vector<std::string>& argv, std::string& program) {
    // With ZOR_SPLIT_ARGS no shell is involved, so variables, wildcards and redirections stay
    // plain text. Otherwise the whole command is one argument of sh.
    if ((flags & ZOR_SPLIT_ARGS) != 0) {
        if (!zor_split_command(command, argv))
            ZOR_ERROR(ZOR_COMP_SYSTEM, "zor_spawn_process: more than %d arguments in %s", ZOR_MAX_ARGS, command);
        return;
    }
    argv = {"sh", "-c", command};
    program = "/bin/sh";
}

// Room for one more entry, made before a fork so that registering the child
// cannot fail afterwards.
bool reserveEntry() {
    try {
        child_processes->reserve(child_processes->size() + 1);
        return true;
    } catch (const std::bad_alloc&) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "zor_system: out of memory registering a child process");
        return false;
    }
}

// Start, registration, wait and removal in one pass. 1 means that the child exited by itself,
// whatever its value, or that a detached one was started. 0 covers the rest: layer down, no
// memory, no start, an end by signal, or a shutdown during the wait.
int runAndWait(const std::vector<std::string>& argv, const std::string& program, const std::string& text,
               const char* directory, int flags, int* exitValueOut) {
    if (!zor_system_pre()) return 0;
    // Detached children have no waiter, so those that have ended are cleared away here before
    // another child is started.
    reapEntries(true);
    if (!reserveEntry()) {
        postSem(&m);
        return 0;
    }
    ChildProcess record{};
    bool execFailed = false;
    record.pid = spawnCommand(argv, program, text, directory, flags, &execFailed);
    if (record.pid < 0) {
        postSem(&m);
        // A program that could not be started looks like a child killed at once.
        if (execFailed && exitValueOut != nullptr) *exitValueOut = SIGKILL;
        return 0;
    }
    if ((flags & ZOR_DETACH_PROCESS) != 0) {
        record.flags = flags;
        child_processes->push_back(record);
        postSem(&m);
        return 1;
    }
    const long index = zor_system_wait(&record, flags);
    if (index >= 0 && zor_system_enabled.load()) {
        record = (*child_processes)[index];
        removeEntry(index);
        if (exitValueOut != nullptr) *exitValueOut = record.exitValue;
        postSem(&m);
        return record.killedBySignal == 0 ? 1 : 0;
    }
    postSem(&m);
    return 0;
}

std::vector<std::string> argvOf(const char* const argv[]) {
    std::vector<std::string> out;
    for (size_t i = 0; argv != nullptr && argv[i] != nullptr; ++i) out.emplace_back(argv[i]);
    return out;
}

// A pipe whose both ends are closed on exec.
bool makePipe(zor::UniqueFd& readEnd, zor::UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

}  // namespace

// The count of the semaphore is the number of bytes in the pipe: n = 1 makes a lock that is free,
// n = 0 a queue on which the first waiter sleeps.
int createSem(PipeSem* sem, int n) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "createSem: failure creating pipe - errno: %d", errno);
        return 1;
    }
    sem->readFd = fds[0];
    sem->writeFd = fds[1];
    for (int i = 0; i < n; ++i) {
        if (postSem(sem) != 0) {
            ZOR_ERROR(ZOR_COMP_SYSTEM, "createSem: failure posting semaphore - errno: %d", errno);
            deleteSem(sem);
            return 1;
        }
    }
    return 0;
}

namespace {

// Moves one byte through a semaphore's pipe, retrying EINTR: 0, or 1.
template <class Op>
int oneByte(Op op) {
    // End of file (0) counts as a failure. Without the retry a signal could make a waiter go on
    // without its lock.
    for (;;) {
        const ssize_t r = op();
        if (r == 1) return 0;
        if (r < 0 && errno == EINTR) continue;
        return 1;
    }
}

}  // namespace

int postSem(PipeSem* sem) {
    const char byte = 0;
    return oneByte([&] { return ::write(sem->writeFd, &byte, 1); });
}

int waitSem(PipeSem* sem) {
    char byte;
    return oneByte([&] { return ::read(sem->readFd, &byte, 1); });
}

void deleteSem(PipeSem* sem) {
    if (sem->readFd >= 0) ::close(sem->readFd);
    if (sem->writeFd >= 0) ::close(sem->writeFd);
    // Set to -1 so that a second call does not close a descriptor number reused since.
    sem->readFd = sem->writeFd = -1;
}

// lock guards wakeups and gate admits waiters, both free at first; queue starts empty, so a waiter
// sleeps there until a broadcast. A failure takes down the semaphores already made.
int createCond(PipeCond* cond) {
    cond->waiters = 0;
    cond->wakeups = 0;
    if (createSem(&cond->lock, 1) != 0) return 1;
    if (createSem(&cond->gate, 1) != 0) {
        deleteSem(&cond->lock);
        return 1;
    }
    if (createSem(&cond->queue, 0) != 0) {
        deleteSem(&cond->lock);
        deleteSem(&cond->gate);
        return 1;
    }
    return 0;
}

// Called with mutexSem taken, and returns with it taken. The caller has to test its condition
// again, as broadcastCond wakes everyone.
int waitCond(PipeCond* cond, PipeSem* mutexSem) {
    waitSem(&cond->gate);
    // Counted before mutexSem is given back: a broadcast by the next holder then already sees this
    // waiter, and its wake-up is not lost.
    ++cond->waiters;
    postSem(&cond->gate);
    postSem(mutexSem);
    waitSem(&cond->queue);
    waitSem(&cond->lock);
    // Three released waiters see 3, 2 and 1 here; the one that sees 1 is the last.
    const int before = cond->wakeups--;
    postSem(&cond->lock);
    // The last released waiter lets new waiters register again.
    if (before == 1) postSem(&cond->gate);
    // Taken back after the gate has been opened: a holder of mutexSem may be waiting for that
    // gate, and the other order could leave both stuck.
    waitSem(mutexSem);
    return 0;
}

// Releases everyone counted in waiters; the callers here hold m, so no waiter is registering
// meanwhile. With 2 waiters, wakeups becomes 2, waiters 0, and two bytes go into queue.
int broadcastCond(PipeCond* cond) {
    waitSem(&cond->lock);
    if (cond->wakeups == 0) {
        if (cond->waiters <= 0) {
            postSem(&cond->lock);
            return 0;
        }
        // Held until the waiters released now have all left.
        waitSem(&cond->gate);
    } else if (cond->waiters <= 0) {
        postSem(&cond->lock);
        return 0;
    }
    const int n = cond->waiters;
    cond->wakeups += n;
    cond->waiters = 0;
    postSem(&cond->lock);
    for (int i = 0; i < n; ++i) postSem(&cond->queue);
    return 0;
}

void deleteCond(PipeCond* cond) {
    deleteSem(&cond->lock);
    deleteSem(&cond->gate);
    deleteSem(&cond->queue);
}

// 0 when the layer is ready, -1 when a part could not be made; the parts made before are then
// taken down, so a later call starts afresh.
int zor_system_init() {
    if (zor_system_initialized.load()) {
        // Set up before: only the registry comes back.
        waitSem(&m);
        if (!child_processes) child_processes = std::make_unique<std::vector<ChildProcess>>();
        zor_system_enabled.store(true);
        postSem(&m);
        return 0;
    }
    try {
        child_processes = std::make_unique<std::vector<ChildProcess>>();
    } catch (const std::bad_alloc&) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "zor_system_init: failure creating process info list");
        return -1;
    }
    if (createSem(&m, 1) != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "zor_system_init: failure creating mutex");
        child_processes.reset();
        return -1;
    }
    if (createCond(&cv) != 0) {
        ZOR_ERROR(ZOR_COMP_START_STOP, "zor_system_init: failure creating cond var");
        deleteSem(&m);
        child_processes.reset();
        return -1;
    }
    zor_system_enabled.store(true);
    // Set last, because other calls read it without m and go straight on to use m and cv.
    zor_system_initialized.store(true);
    return 0;
}

// m and cv are kept, since threads may still sleep on them; a later zor_system_init uses them
// again.
void zor_system_shutdown() {
    if (!zor_system_initialized.load()) return;
    waitSem(&m);
    // Cleared before the registry goes, both under m: a sleeper woken later finds the flag down
    // and returns without touching the registry.
    zor_system_enabled.store(false);
    std::vector<pid_t> killed;
    if (child_processes) {
        reapEntries(true);
        for (const ChildProcess& entry : *child_processes) {
            // A caller waiting with waitpid keeps its child; an ended child's
            // pid may already belong to another process.
            if ((entry.flags & (ZOR_WAIT_PID | ZOR_DETACH_PROCESS)) != 0 || entry.state == 1) continue;
            if (::kill(entry.pid, SIGKILL) != 0)
                ZOR_ERROR(ZOR_COMP_START_STOP, "zor_system_shutdown: failure killing process (pid = %d) - errno: %d",
                          static_cast<int>(entry.pid), errno);
            else
                killed.push_back(entry.pid);
        }
        child_processes.reset();
    }
    broadcastCond(&cv);
    postSem(&m);
    // Nobody collects the killed children any more: they are reaped here, so
    // that none stays a zombie.
    for (int round = 0; round < kShutdownReapRounds && !killed.empty(); ++round) {
        for (size_t i = 0; i < killed.size();) {
            const pid_t r = ::waitpid(killed[i], nullptr, WNOHANG);
            // Errors other than EINTR drop the pid as well; ECHILD means that the child has
            // already been collected.
            if (r == killed[i] || (r < 0 && errno != EINTR)) {
                killed.erase(killed.begin() + static_cast<long>(i));
            } else {
                ++i;
            }
        }
        if (!killed.empty()) ::usleep(10000);
    }
}

// One call serves any number of ended children, because it sweeps the whole registry. It waits for
// m, so it must not run in a signal handler that could have interrupted the thread holding m.
int zor_child_exited() {
    if (!zor_system_initialized.load()) return -1;
    if (waitSem(&m) != 0) return -1;
    if (!zor_system_enabled.load()) {
        postSem(&m);
        return -1;
    }
    const int result = reapEntries(false);
    broadcastCond(&cv);
    postSem(&m);
    return result;
}

// Quotes group blanks but do not join with their neighbours: a"b c"d gives the three arguments a,
// b c and d. There is no escape character, an empty pair of quotes gives an empty argument, and a
// quote without its partner takes in the rest of the text.
bool zor_split_command(std::string_view text, std::vector<std::string>& argv) {
    argv.clear();
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) ++i;
        if (i == text.size()) break;
        // Tested when one more argument begins, so exactly ZOR_MAX_ARGS arguments pass, even with
        // blanks after them.
        if (argv.size() == static_cast<size_t>(ZOR_MAX_ARGS)) {
            argv.clear();
            return false;
        }
        const char c = text[i];
        if (c == '\'' || c == '"') {
            const size_t close = text.find(c, i + 1);
            const size_t end = close == std::string_view::npos ? text.size() : close;
            argv.emplace_back(text.substr(i + 1, end - i - 1));
            i = close == std::string_view::npos ? text.size() : close + 1;
        } else {
            size_t end = i;
            while (end < text.size() && !isBlank(text[end]) && text[end] != '\'' && text[end] != '"') ++end;
            argv.emplace_back(text.substr(i, end - i));
            i = end;
        }
    }
    return true;
}

// limit counts a closing NUL. With limit 10 and program abc, the quoted name and its blank take 6
// of the 9 characters, leaving 3 for args. Longer args are cut, while a program that does not fit
// is refused and out stays as it was.
bool zor_quoted_command(std::string_view program, std::string_view args, size_t limit, std::string& out) {
    // The quotes and the blank after the program.
    if (program.find('"') != std::string_view::npos || limit == 0 || program.size() + 3 > limit - 1) return false;
    std::string text = "\"";
    text.append(program).append("\" ").append(args);
    if (text.size() > limit - 1) text.resize(limit - 1);
    out = std::move(text);
    return true;
}

int zor_system(int, const char* command, const char* directory, int flags, int* exitValueOut) {
    if (command == nullptr) return 0;
    std::vector<std::string> argv;
    std::string program;
    commandArgs(command, flags, argv, program);
    return runAndWait(argv, program, command, directory, flags, exitValueOut);
}

// The elements reach the program as they are, blanks included, with no shell or splitting between.
int zor_system_args(const std::vector<std::string>& argv, const char* directory, int flags, int* exitValueOut) {
    return runAndWait(argv, std::string(), joinArgs(argv), directory, flags, exitValueOut);
}

// Works without m and without a registry entry, so it needs no zor_system_init, and
// zor_child_exited does not collect this child: the caller has to wait for it.
pid_t zor_spawn_process(int, const char* command, const char* directory, int flags) {
    if (command == nullptr) return -1;
    std::vector<std::string> argv;
    std::string program;
    commandArgs(command, flags, argv, program);
    bool execFailed = false;
    return spawnCommand(argv, program, command, directory, flags, &execFailed);
}

// Starts argv with pipes for the ends asked for and does not wait for its end. The result is the
// pid, or 0 on failure, not -1. Unless detached, the child stays registered until zor_pclose takes
// its entry out, so a success needs that call.
pid_t zor_popen(const char* const argv[], int* stdinWriteOut, int* stdoutReadOut, ChildProcess* child, int flags) {
    if (!zor_system_pre()) return 0;
    if (child == nullptr) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "zor_popen: Bad new_child argument");
        postSem(&m);
        return 0;
    }
    *child = ChildProcess{};
    reapEntries(true);
    zor::UniqueFd inRead, inWrite, outRead, outWrite;
    if (stdinWriteOut != nullptr) {
        if (!makePipe(inRead, inWrite)) {
            ZOR_ERROR(ZOR_COMP_SYSTEM, "zor_popen: failure opening pipe to command input - errno: %d", errno);
            postSem(&m);
            return 0;
        }
        ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "zor_popen: created the pipe to get process stdin (fdesc0=%d, fdesc1=%d)",
                      inRead.get(), inWrite.get());
    }
    if (stdoutReadOut != nullptr) {
        if (!makePipe(outRead, outWrite)) {
            ZOR_ERROR(ZOR_COMP_SYSTEM, "zor_popen: failure opening pipe to command output - errno: %d", errno);
            postSem(&m);
            return 0;
        }
        ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "zor_popen: created the pipe to get process stdout (fdesc0=%d, fdesc1=%d)",
                      outRead.get(), outWrite.get());
    }
    const std::vector<std::string> args = argvOf(argv);
    const char* file = args.empty() ? "" : args[0].c_str();
    if (!reserveEntry()) {
        postSem(&m);
        return 0;
    }
    zor::SpawnOptions options;
    options.searchPath = true;
    options.newSession = (flags & ZOR_DETACH_PROCESS) != 0;
    if (inRead) options.stdinFd = inRead.get();
    // Output and errors share one pipe, so the reader gets them mixed.
    if (outWrite) options.stdoutFd = options.stderrFd = outWrite.get();
    if ((flags & ZOR_LC_ALL_C) != 0) options.env.emplace_back("LC_ALL", std::string("C"));
    int err = 0;
    bool execFailed = false;
    const pid_t pid = args.empty() ? -1 : zor::spawnProgram(args, options, &err, &execFailed);
    if (pid < 0) {
        if (execFailed || args.empty())
            ZOR_ERROR(ZOR_COMP_SYSTEM, "zor_popen: Error while calling execvp, file == %s", file);
        else
            ZOR_ERROR(ZOR_COMP_SYSTEM, "zor_popen: failure on fork() system call - errno: %d", err);
        postSem(&m);
        return 0;
    }
    // The parent's copies of the child's ends must go: with outWrite still open here, the reader
    // would get no end of file after the child has ended.
    inRead.reset();
    outWrite.reset();
    child->pid = pid;
    ChildProcess record = *child;
    if ((flags & ZOR_DETACH_PROCESS) != 0) {
        record.flags = flags;
        child_processes->push_back(record);
    } else {
        // ZOR_REGISTER_ONLY makes this return -1 right after the entry is stored, so the result is
        // not looked at.
        zor_system_wait(&record, flags | ZOR_REGISTER_ONLY);
    }
    // Ownership passes to the caller here, after the last failure return; until then the UniqueFd
    // objects hold the ends.
    if (stdinWriteOut != nullptr) *stdinWriteOut = inWrite.release();
    if (stdoutReadOut != nullptr) *stdoutReadOut = outRead.release();
    postSem(&m);
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "zor_popen: pid = %d, new_child->pid = %d", static_cast<int>(pid),
                  static_cast<int>(child->pid));
    return pid;
}

// Each path returns 0, so the outcome is told by exitValueOut: the exit value, a signal number, or
// -1 when the wait gave no entry. It is left unset when the layer is down at the start or the
// child is detached.
int zor_pclose(int stdinWrite, int stdoutRead, ChildProcess* child, int* exitValueOut, int flags) {
    // The ends are the caller's to give back whatever state the layer is in.
    if (stdinWrite >= 0) ::close(stdinWrite);
    if (stdoutRead >= 0) ::close(stdoutRead);
    if (!zor_system_pre()) return 0;
    if ((flags & ZOR_DETACH_PROCESS) != 0) {
        ZOR_TRACE_MID(ZOR_COMP_SYSTEM, "Flag ZOR_DETACH_PROCESS passed: child process exit code not retrieved ");
        postSem(&m);
        return 0;
    }
    // The entry is found by child->pid; ZOR_WAIT_ONLY keeps the child from being registered twice.
    const long index = child != nullptr ? zor_system_wait(child, flags | ZOR_WAIT_ONLY) : -1;
    if (index >= 0 && zor_system_enabled.load()) {
        *child = (*child_processes)[index];
        removeEntry(index);
        if (exitValueOut != nullptr) *exitValueOut = child->exitValue;
        ZOR_TRACE_MID(ZOR_COMP_SYSTEM, "Retrieved child process exit value: %d, pid : %d, state: %d",
                      static_cast<int>(child->exitValue), static_cast<int>(child->pid),
                      static_cast<int>(child->state));
    } else {
        if (exitValueOut != nullptr) *exitValueOut = -1;
        ZOR_ERROR(ZOR_COMP_SYSTEM, "Error: zor_pclose failed retrieving child process exit value");
    }
    postSem(&m);
    return 0;
}

FILE* exec_pcmd(const char* const argv[], ChildProcess* child, int flags) {
    // Built for the error message alone; the child gets argv itself.
    std::string text;
    for (size_t i = 0; argv != nullptr && argv[i] != nullptr; ++i) text.append(argv[i]).append(" ");
    if (text.size() > 2047) text.resize(2047);
    int outRead = -1;
    if (zor_popen(argv, nullptr, &outRead, child, flags) == 0) {
        const std::string quoted = "\"" + text + "\"";
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: zor_popen failed executing command: %s", quoted.c_str());
        return nullptr;
    }
    FILE* stream = ::fdopen(outRead, "r");
    if (stream == nullptr) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: fdopen call failed (errno=%d)", errno);
        ::close(outRead);
    }
    return stream;
}

int close_pcmd(FILE* stream, ChildProcess* child, int* exitValueOut, int flags) {
    if (stream != nullptr) ::fclose(stream);
    // fclose has closed the descriptor already, so -1 is passed and nothing is closed twice.
    return zor_pclose(-1, -1, child, exitValueOut, flags);
}

// 0 means that SIGTERM was sent, not that the process has ended.
int zor_stop_process(pid_t pid) {
    if (::kill(pid, SIGTERM) == 0) return 0;
    ZOR_ERROR(ZOR_COMP_SYSTEM, "zor_stop_process: failure while stopping the process - errno: %d", errno);
    return -1;
}

int zor_check_process(pid_t pid) {
    // Signal 0 tests for the process without disturbing it; an ended child not yet waited for
    // still counts as present.
    if (::kill(pid, 0) == 0) return 0;
    const int err = errno;
    ZOR_ERROR(ZOR_COMP_SYSTEM, "zor_check_process: failure while executing kill() - errno: %d", err);
    // ESRCH alone means that there is no such process; EPERM comes from one that exists under
    // another user, so it gives 0.
    return err == ESRCH ? -1 : 0;
}

// Gives the length of the text, or -1. The arguments sleep and 5 become "sleep 5", length 7, for
// which size must be at least 8; a text that does not fit into buf is refused, not cut.
int zor_get_process_cmdline(pid_t pid, char* buf, size_t size) {
    const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    zor::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "zor_get_process_cmdline: failure opening file %s - errno: %d", path.c_str(), errno);
        return -1;
    }
    // One byte more than the limit leaves room for the NUL after a text of exactly 80 characters.
    char raw[kCmdlineArgsMax + 1];
    const ssize_t n = zor::readFull(fd.get(), raw, sizeof raw);
    if (n < 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "zor_get_process_cmdline: failure reading data from psfile");
        return -1;
    }
    // The arguments are separated by NULs there and by blanks in a listing.
    std::string args(raw, static_cast<size_t>(n));
    for (char& c : args)
        if (c == '\0') c = ' ';
    while (!args.empty() && args.back() == ' ') args.pop_back();
    if (args.size() > kCmdlineArgsMax) args.resize(kCmdlineArgsMax);
    if (buf == nullptr || args.size() >= size) return -1;
    std::memcpy(buf, args.c_str(), args.size() + 1);
    return static_cast<int>(args.size());
}

// Closes standard output and error too; descriptor 0 stays open. The numbers are gathered first,
// because closing during the readdir loop would change the directory being read.
int close_open_descriptors() {
    zor::DirHandle dir(::opendir("/proc/self/fd"));
    if (!dir) return -1;
    std::vector<int> fds;
    try {
        // readdir returns null both at the end and on an error; errno, cleared before, tells them
        // apart.
        errno = 0;
        while (const dirent* entry = ::readdir(dir.get())) {
            if (entry->d_name[0] == '.') continue;
            const int fd = std::atoi(entry->d_name);
            if (fd > 0 && fd != ::dirfd(dir.get())) fds.push_back(fd);
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (errno != 0) return -1;
    for (const int fd : fds) ::close(fd);
    return 0;
}

// setenv copies both strings, so the caller keeps its own, and a value already set is replaced.
int set_env_var(const char* name, const char* value) {
    if (name == nullptr || value == nullptr) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "Error: set_env_var bad args");
        return 1;
    }
    const std::string entry = std::string(name) + "=" + value;
    if (::setenv(name, value, 1) != 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "Error: error setting env var using putenv(%s) - errno: %d", entry.c_str(), errno);
        return 1;
    }
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "Env var setted: %s", entry.c_str());
    return 0;
}

// A value that is too long is cut and still gives 0: "abcdef" with size 4 leaves "abc".
int get_env_var(const char* name, char* buf, size_t size) {
    if (name == nullptr || buf == nullptr || size == 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "Error: get_env_var bad args");
        return 1;
    }
    const char* value = std::getenv(name);
    // An unset variable is no error and leaves buf as it was, so a caller has to fill buf
    // beforehand to notice it.
    if (value == nullptr) return 0;
    const size_t n = std::min(std::strlen(value), size - 1);
    std::memcpy(buf, value, n);
    buf[n] = '\0';
    ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "Env var retrieved: %s=%s", name, static_cast<const char*>(buf));
    return 0;
}

// The closing NUL is not counted, so get_env_var needs a buffer one larger to hold the whole
// value. Unset and empty variables both give length 0.
int get_env_var_len(const char* name, size_t* lenOut) {
    if (name == nullptr || lenOut == nullptr) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "Error: get_env_var_len bad args");
        return 1;
    }
    const char* value = std::getenv(name);
    *lenOut = value != nullptr ? std::strlen(value) : 0;
    return 0;
}
