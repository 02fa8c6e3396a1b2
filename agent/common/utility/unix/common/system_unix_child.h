// Child processes of both agent programs: running a command and waiting for
// it, pipe-connected children, the SIGCHLD reaping entry point, a few
// single-process helpers and the environment helpers.
//
// Every child is started by zor::spawnProgram (no shell unless the command
// text is meant for one, argument and environment vectors built before fork,
// standard descriptors on /dev/null unless piped, nothing else inherited).
// The registry of started children is guarded by semaphores made of pipes,
// so that the reaper takes only read, write, waitpid and kill calls and may
// run inside a SIGCHLD handler. The reaper collects only the pids it started,
// one waitpid(pid, WNOHANG) each; any other child of the process (the log
// toolkit's zip run, for one) keeps its status for its own waiter.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// Flags of zor_system, zor_popen and zor_pclose.
inline constexpr int ZOR_DETACH_PROCESS = 0x01;  // own session; no exit value is ever collected
inline constexpr int ZOR_KEEP_STOPPED = 0x02;    // a stopped child is left alone instead of killed
inline constexpr int ZOR_WAIT_PID = 0x08;        // the waiter reaps the child itself with waitpid
inline constexpr int ZOR_SPLIT_ARGS = 0x10;      // zor_system: split the text and execv it, no shell
inline constexpr int ZOR_REGISTER_ONLY = 0x20;   // internal: register and return without waiting
inline constexpr int ZOR_WAIT_ONLY = 0x40;       // internal: wait for a child registered before
inline constexpr int ZOR_LC_ALL_C = 0x80;        // zor_popen: LC_ALL=C in the child's environment

// The most arguments a split command text gives.
inline constexpr int ZOR_MAX_ARGS = 68;

// One child of the registry. The caller owns the record it passes in; the
// registry keeps copies.
struct ChildProcess {
    int32_t pid;
    int32_t state;           // 0 registered and running, 1 ended
    int32_t flags;           // the caller's flags
    int32_t killedBySignal;  // 1 when a signal ended it
    int32_t exitValue;       // exit status 0-255, the signal number, or -1
};

// A counting semaphore made of one pipe: the count is the number of bytes
// waiting in it. Blocking is a read, so it can be taken in a signal handler.
struct PipeSem {
    int readFd;
    int writeFd;
};
// Makes the pipe and posts n times; 0, or 1 after logging.
int createSem(PipeSem* sem, int n);
// Writes one byte; 0, or 1 (EINTR is retried).
int postSem(PipeSem* sem);
// Reads one byte, blocking while the pipe is empty; 0, or 1 (EINTR is retried).
int waitSem(PipeSem* sem);
void deleteSem(PipeSem* sem);

// A broadcast condition built of three pipe semaphores.
struct PipeCond {
    int waiters;    // registered waiters not yet released
    int wakeups;    // released waiters that have not left the wait yet
    PipeSem lock;   // count 1: guards wakeups and the broadcast decision
    PipeSem gate;   // count 1: taken to register; held while a broadcast drains
    PipeSem queue;  // count 0: one byte per released waiter
};
int createCond(PipeCond* cond);
// The caller holds mutexSem; it is released while waiting and taken again.
int waitCond(PipeCond* cond, PipeSem* mutexSem);
// Releases every registered waiter.
int broadcastCond(PipeCond* cond);
void deleteCond(PipeCond* cond);

// Creates the registry; 0, or -1 after logging. Precedes every other call.
int zor_system_init();
// Disables the registry and kills its registered children (but those a
// caller reaps itself with ZOR_WAIT_PID, and detached ones); wakes every waiter.
void zor_system_shutdown();
// The SIGCHLD entry point: collects every registered child that has ended
// and wakes the waiters. 0, or -1 when the registry is not enabled or a wait
// failed. Must run on a thread that never holds the registry lock.
int zor_child_exited();

// Runs command (through "/bin/sh -c", or split and run without a shell with
// ZOR_SPLIT_ARGS) in directory (or ours) and, unless ZOR_DETACH_PROCESS,
// waits for it. 1 when the child ended by itself (its exit value in
// *exitValueOut), 0 when it could not run, was killed by a signal (the
// signal in *exitValueOut; 9 for a program that could not be started) or
// the registry was shut down. reserved is ignored.
int zor_system(int reserved, const char* command, const char* directory, int flags, int* exitValueOut);
// The same for an argument vector that is run as it stands, never through a
// shell: argv[0] is the program's path.
int zor_system_args(const std::vector<std::string>& argv, const char* directory, int flags, int* exitValueOut);
// Starts command as zor_system would, without registering it: the pid, or -1.
// The caller collects the child's status itself.
pid_t zor_spawn_process(int reserved, const char* command, const char* directory, int flags);

// Splits a command text into at most ZOR_MAX_ARGS arguments: white space
// separates, a quote (' or ") runs to the same quote and is removed. false
// for a text with more arguments (argv is then empty).
bool zor_split_command(std::string_view text, std::vector<std::string>& argv);

// The command text of program (in double quotes) and its arguments, cut to
// limit - 1 characters as fixed-size command lines are; the arguments may be
// cut, the program's path never: false (out unchanged) when the quoted path
// does not fit whole or holds a double quote, since the split would then run
// another file than program.
bool zor_quoted_command(std::string_view program, std::string_view args, size_t limit, std::string& out);

// Starts argv[0] (looked up along PATH) with argv as a registered child. With
// stdinWriteOut, the child reads the pipe whose write end is handed out; with
// stdoutReadOut, its standard output and error go into the pipe whose read
// end is handed out. The pid, or 0 on failure (child then cleared).
pid_t zor_popen(const char* const argv[], int* stdinWriteOut, int* stdoutReadOut, ChildProcess* child, int flags);
// Closes the given pipe ends (-1: none) and, unless ZOR_DETACH_PROCESS, waits
// for the child, copies its entry into *child and stores its exit value (-1
// when it cannot be had). Always 0.
int zor_pclose(int stdinWrite, int stdoutRead, ChildProcess* child, int* exitValueOut, int flags);
// argv's output as a read stream, or NULL.
FILE* exec_pcmd(const char* const argv[], ChildProcess* child, int flags);
int close_pcmd(FILE* stream, ChildProcess* child, int* exitValueOut, int flags);

// SIGTERM to pid: 0, or -1.
int zor_stop_process(pid_t pid);
// 0 when pid exists (or cannot be probed for another reason than ESRCH), -1 for ESRCH.
int zor_check_process(pid_t pid);
// The first 80 characters of pid's command line, arguments separated by
// blanks, into buf when they fit: the length, or -1.
int zor_get_process_cmdline(pid_t pid, char* buf, size_t size);
// Closes every descriptor above 0 listed in /proc/self/fd; 0, or -1.
// Only for a process that runs no other thread.
int close_open_descriptors();

// Environment of this process (and of the children it starts from now on).
// set_env_var: 0, or 1.
int set_env_var(const char* name, const char* value);
// At most size - 1 characters of the value, terminated; an unset variable
// leaves buf untouched. 0, or 1 for a missing argument.
int get_env_var(const char* name, char* buf, size_t size);
// The value's length (0 when unset); 0, or 1 for a missing argument.
int get_env_var_len(const char* name, size_t* lenOut);
