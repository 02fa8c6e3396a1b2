// A small trace writer of its own, older than the logging toolkit: two
// slots, each writing formatted records to one text file with size-based
// rotation, a level per slot and per subcomponent. Records are written to
// slot 0 only. Writes, size and count changes and stopTrace hold the slot's
// timed lock (20 s at most); the set-up calls do not lock.
#pragma once

#include <cstdio>

struct TOMutex;

inline constexpr int ZOR_TRACE_SLOTS = 2;
inline constexpr int ZOR_TRACE_SUBCOMPONENTS = 14;
inline constexpr int ZOR_TRACE_CATEGORIES = 19;
inline constexpr int ZOR_TRACE_NAME_MAX = 256;
inline constexpr int ZOR_TRACE_LOCK_SECONDS = 20;

struct TraceSlot {
    int level;
    FILE* file;                           // open trace file, or NULL
    char buffer[3];                       // the stream's buffer (full buffering)
    char levels[ZOR_TRACE_SUBCOMPONENTS];  // level per subcomponent
    char fileName[ZOR_TRACE_NAME_MAX + 1];  // path without ".log"
    int maxBytes;                         // rotation size
    int numFiles;                         // files in the rotation
    int formatter;                        // 1: short record header
    int fileIndex;                        // index of the last rotated file
    char active;                          // 1 while a file is open
    TOMutex* mutex;                       // guards writes and rotation
};

extern TraceSlot loggers_[ZOR_TRACE_SLOTS];
extern const char* const categories_strings[ZOR_TRACE_CATEGORIES];
extern const char* const subcomponent_strings[ZOR_TRACE_SUBCOMPONENTS];

// Sets the slot up and, with a path, opens path + ".log" for appending. 0, or -1.
int startTrace(int slot, const char* path);
// Opens path + ".log" for appending instead of the current file. 0.
int setTraceFile(int slot, const char* path);
void setTraceFormatter(int slot, int value);
// The slot's level; 0 to 17 also become every subcomponent's level. Returns level.
int setTraceLevel(int slot, int level);
// Rotation size (65536 to 16777216; other values are ignored). The lock's result.
int setTraceSize(int slot, int bytes);
// Files in the rotation (1 to 10; other values are ignored). The lock's result.
int setNumFiles(int slot, int count);
// Whether slot 0 writes at level.
int traceActive(int level);
// Whether slot 0 writes subcomponent at level.
int traceIsActive(int subcomponent, int level);
// One record on slot 0. 0, or the lock's failure (nothing written).
int traceWrite(const char* file, int line, int subcomponent, int category, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// One record on slot 0 as subcomponent 13, category "TBR".
int outputTrace(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Closes the files of both slots. The last lock result.
int stopTrace();
