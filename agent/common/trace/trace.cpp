/*
 * Writes trace records to size-limited files, one set of files for each slot in loggers_.
 * startTrace must come first because it creates the slot's mutex, and without one a write returns
 * an error and does nothing. A write takes the lock, rotates the file if it is missing or full,
 * then adds a header and the formatted text. The public write and query calls use slot 0, while
 * the setters take a slot number. Records are buffered, so they may reach the disk only when the
 * file is closed.
 */
#include "agent/common/trace/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

#include "agent/common/utility/thread_annotations.h"
#include "agent/common/utility/unix/common/system_unix.h"

TraceSlot loggers_[ZOR_TRACE_SLOTS];

// The position is the category number passed to traceWrite, so the order must not change: 13 is
// DEBUG and 18 is TBR, which outputTrace uses.
const char* const categories_strings[ZOR_TRACE_CATEGORIES] = {
    "ERROR", "ENTRY",  "EXIT",     "START",  "STOP",   "WARNING", "METHOD", "LEVEL1", "TIME", "EVALUATE",
    "ASSERT", "LEVEL2", "DETAIL", "DEBUG", "DATA", "LOOP", "LEVEL3", "LEVEL4", "TBR",
};

// Indexed by subcomponent number, the same index as a slot's levels. The last name, 13, is empty
// on purpose for records from outputTrace, which have no subcomponent.
const char* const subcomponent_strings[ZOR_TRACE_SUBCOMPONENTS] = {
    "3RDPARTY", "NETWORK", "SERVICES", "START_STOP",    "CATALOG",   "LICENSING", "INVENTORY",
    "SYSTEM",   "CORE",    "MESSAGE",  "Vemko SERVICE", "AGENT_CLI", "NONE",      "",
};

namespace {

constexpr int kMinBytes = 65536;
constexpr int kMaxBytes = 16777216;
constexpr int kMaxFiles = 10;
// Highest level that setTraceLevel copies to the subcomponents; a higher one changes only the
// slot's own level.
constexpr int kMaxLevel = 17;
constexpr int kOpenCurrent = 2;  // openNextFile: reopen the current file for appending
constexpr int kRotate = 1;       // openNextFile: move the current file aside and start it empty
constexpr int kOutputSubcomponent = 13;
constexpr int kOutputCategory = 18;
constexpr mode_t kFileMode = 0600;

bool validSlot(int slot) { return slot >= 0 && slot < ZOR_TRACE_SLOTS; }

std::string currentName(const TraceSlot& s) { return std::string(s.fileName) + ".log"; }

// Opens a trace file without following a planted link.
FILE* openTraceFile(const std::string& path, bool truncate) {
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    const int fd = ::open(path.c_str(), flags, kFileMode);
    if (fd < 0) return nullptr;
    FILE* file = ::fdopen(fd, truncate ? "w+" : "a+");
    // A failed fdopen does not take over the descriptor, so it has to be closed here.
    if (file == nullptr) ::close(fd);
    return file;
}

void closeFile(TraceSlot& s) {
    if (s.file != nullptr) {
        std::fflush(s.file);
        std::fclose(s.file);
        s.file = nullptr;
    }
    // Cleared even when no file was open, so active is set only after openNextFile has succeeded.
    s.active = 0;
}

// Opens the slot's file anew (kind 2) or rotates it (kind 1): 1 when a file
// is open afterwards, else 0; any other kind does nothing and gives 0.
int openNextFile(TraceSlot& s, int kind) {
    if (kind != kOpenCurrent && kind != kRotate) return 0;
    closeFile(s);
    if (s.fileName[0] == '\0') return 0;  // never given a file
    const std::string current = currentName(s);
    if (kind == kRotate && s.numFiles > 1) {
        // The index runs from 1 to numFiles - 1 and then starts again at 1, overwriting the oldest
        // file. With numFiles 3 it goes 0, 1, 2, 1, 2, so at most two old files stand beside the
        // current one.
        s.fileIndex = s.fileIndex >= s.numFiles - 1 ? 1 : s.fileIndex + 1;
        const std::string rotated = std::string(s.fileName) + "-" + std::to_string(s.fileIndex) + ".log";
        ::remove(rotated.c_str());
        // Stepping back makes the next rotation try the same name again. After a wrap to 1 this
        // gives 0, from which the next step leads to 1 once more.
        if (::rename(current.c_str(), rotated.c_str()) != 0) --s.fileIndex;
    }
    s.file = openTraceFile(current, kind == kRotate);
    if (s.file == nullptr) return 0;
    // This must precede the first output on the stream. The buffer is part of the slot, so the
    // stream has to be closed before the slot is reset.
    std::setvbuf(s.file, s.buffer, _IOFBF, sizeof s.buffer);
    s.active = 1;
    return 1;
}

void storeName(TraceSlot& s, const char* path) {
    std::strncpy(s.fileName, path, ZOR_TRACE_NAME_MAX);
    // strncpy adds no terminator when the path fills the space, so a longer path is cut to
    // ZOR_TRACE_NAME_MAX characters and ended here.
    s.fileName[ZOR_TRACE_NAME_MAX] = '\0';
}

long position(const TraceSlot& s) { return s.file != nullptr ? std::ftell(s.file) : -1; }

// Runs body with the slot's lock held, waiting at most 20 s for it. The
// lock's failure (nothing done), else the unlock's result.
template <class F>
int underLock(TraceSlot& s, F body) ZOR_NO_THREAD_SAFETY_ANALYSIS {
    // A slot that startTrace has not set up has no mutex, and the body is not run.
    if (s.mutex == nullptr) return ZOR_LOCK_ERROR;
    const int locked = lockMutexTimeout(s.mutex, ZOR_TRACE_LOCK_SECONDS);
    if (locked != ZOR_LOCK_OK) return locked;
    body();
    return unlockTOMutex(s.mutex);
}

int doTraceWrite(int slot, const char* file, int line, int subcomponent, int category, const char* format,
                 va_list args) {
    TraceSlot& s = loggers_[slot];
    char when[64] = "";
    const time_t now = std::time(nullptr);
    // ctime_r ends its text with a line feed, which would break the header line. If it fails, the
    // time stays empty.
    if (::ctime_r(&now, when) != nullptr) when[std::strcspn(when, "\n")] = '\0';
    return underLock(s, [&] {
        // The size is checked before the write, so a record is never split but may run past
        // maxBytes: with a limit of 65536, a record of 70000 bytes goes in whole and the next one
        // rotates. A slot without a file name cannot open one, and the record is dropped.
        if ((s.file == nullptr || position(s) >= s.maxBytes) && openNextFile(s, kRotate) != 1) return;
        if (s.formatter == 1) {
            std::fprintf(s.file, "Time: %s\n", when);
        } else {
            // Numbers out of range print as empty names instead of reading past the tables.
            const char* sub = subcomponent >= 0 && subcomponent < ZOR_TRACE_SUBCOMPONENTS
                                  ? subcomponent_strings[subcomponent] : "";
            const char* cat = category >= 0 && category < ZOR_TRACE_CATEGORIES ? categories_strings[category] : "";
            std::fprintf(s.file, "Time: %s ** Thread:  0x%.8x ** File: %s ** Line: %d\n Component: %s - [%s]\n  ",
                         when, static_cast<unsigned>(::syscall(SYS_gettid)), file != nullptr ? file : "", line, sub,
                         cat);
        }
        std::vfprintf(s.file, format, args);
        std::fputs("\n\n", s.file);
    });
}

}  // namespace

int startTrace(int slot, const char* path) {
    if (!validSlot(slot)) return -1;
    TraceSlot& s = loggers_[slot];
    // A slot set up before gives back what it held.
    closeFile(s);
    if (s.mutex != nullptr) deleteTOMutex(s.mutex);
    s = TraceSlot{};
    s.maxBytes = 1048576;
    // The count includes the current file, so up to five rotated ones are kept beside it.
    s.numFiles = 6;
    s.mutex = createTOMutex();
    if (s.mutex == nullptr) return -1;
    if (path != nullptr) {
        storeName(s, path);
        // A file that cannot be opened does not change the result; traceActive then keeps
        // answering 0.
        openNextFile(s, kOpenCurrent);
    }
    return 0;
}

int setTraceFile(int slot, const char* path) {
    if (!validSlot(slot)) return 0;
    if (path != nullptr) {
        storeName(loggers_[slot], path);
        openNextFile(loggers_[slot], kOpenCurrent);
    }
    return 0;
}

void setTraceFormatter(int slot, int value) {
    if (validSlot(slot)) loggers_[slot].formatter = value;
}

int setTraceLevel(int slot, int level) {
    if (!validSlot(slot)) return level;
    TraceSlot& s = loggers_[slot];
    s.level = level;
    // memset stores the level in every byte of levels, and the range check keeps it to values that
    // fit in a byte.
    if (level >= 0 && level <= kMaxLevel) std::memset(s.levels, level, sizeof s.levels);
    return level;
}

int setTraceSize(int slot, int bytes) {
    if (!validSlot(slot)) return ZOR_LOCK_ERROR;
    TraceSlot& s = loggers_[slot];
    // A size out of range leaves the old limit in place, and the check below still runs. The
    // returned value is the lock's result, so it does not tell whether the size was taken.
    if (bytes >= kMinBytes && bytes <= kMaxBytes) s.maxBytes = bytes;
    return underLock(s, [&] {
        if (s.file != nullptr && position(s) >= s.maxBytes) openNextFile(s, kRotate);
    });
}

int setNumFiles(int slot, int count) {
    if (!validSlot(slot)) return ZOR_LOCK_ERROR;
    TraceSlot& s = loggers_[slot];
    if (count >= 1 && count <= kMaxFiles) s.numFiles = count;
    return underLock(s, [&] {
        // Going from index 5 to a count of 2 starts the cycle again, and the current file moves to
        // -1 at once. Rotated files with higher numbers stay on disk.
        if (s.file != nullptr && s.numFiles < s.fileIndex) {
            s.fileIndex = 0;
            openNextFile(s, kRotate);
        }
    });
}

int traceActive(int level) { return loggers_[0].active != 0 && loggers_[0].level >= level ? 1 : 0; }

// Uses the subcomponent's own level, which can differ from the one traceActive compares after a
// level above 17 was set.
int traceIsActive(int subcomponent, int level) {
    if (subcomponent < 0 || subcomponent >= ZOR_TRACE_SUBCOMPONENTS) return 0;
    return loggers_[0].active != 0 && loggers_[0].levels[subcomponent] >= level ? 1 : 0;
}

// The level is not tested here; callers ask traceActive or traceIsActive beforehand.
int traceWrite(const char* file, int line, int subcomponent, int category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = doTraceWrite(0, file, line, subcomponent, category, format, args);
    va_end(args);
    return rc;
}

int outputTrace(const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = doTraceWrite(0, file, line, kOutputSubcomponent, kOutputCategory, format, args);
    va_end(args);
    return rc;
}

int stopTrace() {
    int rc = ZOR_LOCK_OK;
    for (TraceSlot& s : loggers_)
        if (s.mutex != nullptr) rc = underLock(s, [&] { closeFile(s); });
    return rc;
}
