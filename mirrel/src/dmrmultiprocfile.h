// The write and rotation path of the multi-process file handler: every step
// that must happen under the semaphore shared by the processes that append to
// one log file. Kept apart from the handler class so that it depends only on
// the utility layer.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "cxplatform.h"

// The file set as the rotation sees it.
struct DmrMPFileSet {
    CxFile* file;                             // the active file, open for appending
    std::string path;                         // its path (file 0 of the set)
    std::function<std::string(int)> nameOf;   // path of file k, k >= 1
    int maxFiles;                             // the active file included
    uint64_t maxFileBytes;                    // rotate once the file has reached it
    mode_t filePermission;                    // for files created here
    std::function<void()> makeDirs;           // creates the path's missing directories; may be empty
};

// Where the path's problems go; the handler turns them into its messages.
class DmrMPReport {
public:
    virtual ~DmrMPReport() = default;
    virtual void platformError(CxResult r) = 0;
    // The active file could not be read while copying it to file 1.
    virtual void activeReadFailed(const std::string& activePath) = 0;
    // File 1 could not be written while copying the active file into it.
    virtual void backupWriteFailed(const std::string& backupPath) = 0;
};

// Opens the active file for reading and appending, created with mode (less
// any world-write bit) when missing; a link in its place is not followed,
// and only a regular file or a character device is taken.
CxResult dmrMPOpenActive(CxFile* file, const std::string& path, mode_t mode);

// The semaphore held: makes sure the open file is still the one at the
// path (an administrator may have deleted or moved it, or its directory; a
// new file is then created, with its directories), rotates when the shared
// size has reached the limit, and appends the whole text.
void dmrMPWriteLocked(DmrMPFileSet& set, const char* text, size_t length, DmrMPReport& report);
// The same, taking and giving back the semaphore. The result is the
// semaphore's: when it could not be taken the text is dropped; 'p'/EIDRM or
// 'p'/EINVAL mean the set is gone and must be opened again. Problems of the
// file itself go to report.
CxResult dmrMPWriteUnderSem(int* semaphore, DmrMPFileSet& set, const char* text, size_t length,
                            DmrMPReport& report);

// Removes the oldest file, shifts files 1 .. maxFiles-2 up by one and copies
// the active file into file 1, leaving the active file empty but the same
// file, so that every process appending to it goes on writing into it.
void dmrMultiProcFileHandlerDoRollover(const DmrMPFileSet& set, DmrMPReport& report);
// The copy-and-empty step of the rollover.
void dmrMultiProcFileHandlerRollActiveLog(const DmrMPFileSet& set, DmrMPReport& report);
