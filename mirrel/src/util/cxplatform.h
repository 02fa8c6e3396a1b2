// Platform half of the logging toolkit's utility layer. The toolkit reaches
// files, directories, processes, threads, time and host names only through
// these calls. None of them logs or locks; a failing call says what went wrong
// in its CxResult and the caller decides whether to report it.
#pragma once

#include <dirent.h>
#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Result of every fallible Cx call, returned by value. A caller that drops
// one says so with a (void) cast and why.
struct [[nodiscard]] CxResult {
    char status;  // '-' success, 'p' platform error
    int code;     // 0 on success, else the system error number; EINVAL (22)
                  // when a required argument is NULL or empty
};

constexpr char CX_STATUS_OK = '-';
constexpr char CX_STATUS_PLATFORM = 'p';

inline CxResult cxResultOk() { return CxResult{CX_STATUS_OK, 0}; }
inline CxResult cxResultError(int code) { return CxResult{CX_STATUS_PLATFORM, code}; }
inline bool cxSucceeded(CxResult r) { return r.status == CX_STATUS_OK; }
// The current errno as a platform error.
CxResult cxResultErrno();

// ---- Character tests: only the low 8 bits of ch count; 1 or 0 ----
int CxIsASCIIDigit(int ch);
int CxIsLocalDigit(int ch);  // the same test: '0'-'9' only
int CxIsASCIIAlpha(int ch);
// EBCDIC to ASCII in place; on this ASCII platform nothing changes. Returns count.
size_t CxETOA(char* buf, size_t count);

// ---- File handles ----
// A NULL handle or buffer gives 'p'/EINVAL. Every descriptor is close-on-exec.
struct CxFile {
    int fd;  // -1 when closed
};

// Opens path ('\\' read as '/'; at most 254 characters, else EINVAL) with the
// given open(2) flags; a new file gets mode 0600. On failure fd is -1.
CxResult CxFileOpen(CxFile* file, const char* path, int flags);
// The same with the permission bits of a new file given by the caller.
CxResult CxFileOpenMode(CxFile* file, const char* path, int flags, mode_t mode);
// One read of at most size bytes (restarted when a signal interrupts it);
// *got is the count, 0 at end of file, -1 on error.
CxResult CxFileRead(CxFile* file, void* buf, size_t size, int64_t* got);
// Writes all len bytes (short writes are continued); *written is len, or -1 on
// error (some bytes may then have reached the file).
CxResult CxFileWrite(CxFile* file, const void* data, size_t len, int64_t* written);
CxResult CxFileSeek(CxFile* file, int64_t offset, int whence);
// Rewinds and truncates to 0 bytes, then checks that the size is 0 (else EINVAL).
CxResult CxFileTrunc(CxFile* file);
CxResult CxFileGetSize(CxFile* file, int64_t* size);
CxResult CxFileFlush(CxFile* file);  // fsync
// Closes and leaves fd at -1 in every case, also when close fails.
CxResult CxFileClose(CxFile* file);

// ---- File names ----
// Times are seconds since the epoch.
struct CxFileInfo {
    int64_t size;
    int64_t changeTime;
    int64_t modificationTime;
    int64_t accessTime;
};

CxResult CxFileNameGetSize(const char* path, int64_t* size);
CxResult CxFileNameRemove(const char* path);
CxResult CxFileNameRename(const char* from, const char* to);
CxResult CxFileNameGetInfo(CxFileInfo* info, const char* path);
// Copies src into dst (padding with NULs up to size bytes) turning '\\' into
// '/'. 0 when src or dst is NULL, size is 0 or src does not fit with its
// terminator; else 1.
int CxFileNameLocalize(const char* src, char* dst, size_t size);
// strncpy-style copy (empty for a NULL src; no terminator when src fills
// size), then '\\' becomes '/' in the first size bytes. 0 for a NULL src or
// dst, else 1.
int CxFileNameGetNative(const char* src, char* dst, size_t size);

// ---- Path records ----
constexpr int CX_FILEPATH_SIZE = 256;
constexpr int CX_FILEPATH_MAX_LENGTH = 254;

struct CxFilePath {
    char path[CX_FILEPATH_SIZE];  // separators all '/'
    int length;                   // index of the NUL; -1 when unset or too long
    int lastSeparator;            // index of the last '/', -1 when none
};

// 1 when text (at most 254 characters) was stored, else 0.
int CxInitFilePath(CxFilePath* p, const char* text);
// 0 for a directory, ENOTDIR for anything else, the stat errno (ENOENT when
// missing), EINVAL for a NULL or empty record.
int CxFilePathIsDir(const CxFilePath* p);
// 0 when it exists, else the stat errno; EINVAL as above.
int CxFilePathExists(const CxFilePath* p);
// 1 with the parent in *parent ("/x" has the empty parent); 0 when either
// record is NULL, p is unset or p has no separator.
int CxFilePathParent(const CxFilePath* p, CxFilePath* parent);
// Creates the directory and its missing ancestors with permission bits mode
// (never world-writable: the o+w bit is dropped). Directories are made with
// their final mode; directories that existed keep theirs. 0 on success, else
// an error number (ENOTDIR when a file is in the way).
int CxFilePathMkdirs(const CxFilePath* p, mode_t mode);

// ---- Growable arrays (items, capacity and count kept by their owner) ----
// 1 when the array holds room for needed elements, 0 for a NULL argument, a
// negative need, a size that does not fit or a failed allocation (the array is
// then unchanged). Growth goes to the smallest power of two, at least 16, that
// is strictly above needed. An unallocated array gets exactly needed elements.
int CxListEnsureCapacity(void** items, int64_t* capacity, int64_t* count, int64_t needed, size_t elementSize);
// Frees items and zeroes all three; nothing if any argument is NULL.
void CxListDiscard(void** items, int64_t* capacity, int64_t* count);

// ---- Processes ----
struct CxProcess {
    pid_t pid;  // -1 when no child runs (before a start and after it was reaped)
};

struct CxProcessStatus {
    char finished;   // 1 when the wait reported the child
    int exitCode;    // 0-255, set when the child exited normally
    char signalled;  // 1 when a signal ended the child
    int signal;      // the signal number, when signalled
};

// Exit status of a child whose program could not be started.
constexpr int CX_PROCESS_EXEC_FAILED = 127;

// The environment value or NULL (not copied); NULL for a NULL name.
const char* CxProcessGetEnv(const char* name);
int64_t CxProcessGetCurrentID();
// A number that changes in the child of every fork, so that what a process
// keeps of itself (its ids, descriptors it must not share) can tell that it
// now runs in a child; 0 when forks cannot be followed.
unsigned cxProcessForkGeneration();
// The working directory; on any failure buf (if any) is made empty.
CxResult CxProcessGetCwd(char* buf, size_t size);
// Starts path (no PATH search) with the NULL-terminated argv, argv[0]
// included, inheriting the environment. The child's standard descriptors are
// on /dev/null, it inherits no other descriptor, and it starts with default
// signal dispositions and an empty signal mask. A program that cannot be run
// ends the child with CX_PROCESS_EXEC_FAILED.
CxResult CxProcessCreate(CxProcess* child, const char* path, char* const argv[]);
// Waits for the child (block 0: returns at once when it still runs). A child
// that was reaped leaves child->pid at -1.
CxResult CxProcessWaitFor(CxProcess* child, CxProcessStatus* status, char block);
CxResult CxProcessRelease(CxProcess* child);

// ---- System ----
// Milliseconds since the epoch.
int64_t CxSystemGetTimestamp();
// The fully qualified host name, always NUL-terminated within size bytes:
// the host name itself when it has a '.', else the canonical name of its
// host-database entry when that has one, else the short name. 'p'/ENOSYS when
// the host name cannot be read or has no entry.
CxResult CxSystemGetFQHostname(char* buf, size_t size);

// Internal trace on standard error, indented by CX_INTERNAL_TRACE_INDENT
// blanks; the format supplies the newline. Meant for one thread.
extern int CX_INTERNAL_TRACE_INDENT;
void cxIntlTraceEnter(const char* format, ...) __attribute__((format(printf, 1, 2)));
void cxIntlTraceLeave(const char* format, ...) __attribute__((format(printf, 1, 2)));
void cxIntlTracePoint(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Directories ----
using CxDirectory = DIR*;  // NULL when closed

// EINVAL for NULL arguments, a path longer than 254 characters or one that is
// not an existing directory.
CxResult CxDirectoryOpen(CxDirectory* dir, const char* path);
// Puts the next entry's name (at most size characters; buf holds size + 1
// bytes) into buf, "." and ".." included. At the end buf is empty and the
// result is success.
CxResult CxDirectoryGetNext(CxDirectory dir, char* buf, size_t size);
// Closes the stream and sets the handle to NULL.
CxResult CxDirectoryClose(CxDirectory* dir);

// ---- Threads ----
using CxThread = pthread_t;
using CxThreadStart = void* (*)(void*);

int CxHasThreadSupport();  // 1
uint64_t CxThreadGetCurrentID();
// A joinable thread running start(arg); stackSize 0 keeps the system default.
CxResult CxThreadCreate(CxThread* thread, size_t stackSize, CxThreadStart start, void* arg);
// Waits for the thread; its exit value is discarded.
CxResult CxThreadJoin(CxThread thread);
void CxThreadYield();  // does nothing
// Sleeps (ms + 500) / 1000 whole seconds: 499 ms is no sleep, 1500 ms is 2 s.
void CxThreadSleep(unsigned ms);
