// Single files, the file stream, directory listing and walks.
//
// Nothing here follows a symbolic link planted where a file is removed,
// chmod-ed, copied or walked into; paths that do not fit their limit are
// refused, never cut. Messages go to the component trace loggers.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct List;
struct Stream;

// Handle of a file Stream.
struct FileStreamHandle {
    char* path;        // owned, NUL-terminated
    int mode;          // 0 open an existing file read-write, 2 recreate and append
    int fd;            // -1 while closed
    int64_t bytesWritten;  // sum of successful writes
};

// Modes of a file stream.
inline constexpr int ZOR_FILE_STREAM_OPEN = 0;
inline constexpr int ZOR_FILE_STREAM_RECREATE = 2;
// Mode a file stream gives its file once opened: only the agent reads and
// writes the files it streams.
inline constexpr mode_t ZOR_FILE_STREAM_PERMS = 0600;

// zor_fcopy results.
inline constexpr int ZOR_FCOPY_OK = 0;
inline constexpr int ZOR_FCOPY_STAT = 1;       // the source cannot be examined
inline constexpr int ZOR_FCOPY_OPEN = 2;       // source (or, overwriting, target) cannot be opened
inline constexpr int ZOR_FCOPY_EXISTS = 3;     // not overwriting: the target cannot be created
inline constexpr int ZOR_FCOPY_READ = 4;
inline constexpr int ZOR_FCOPY_WRITE = 5;
inline constexpr int ZOR_FCOPY_CHMOD = 6;

// Opens path (creating a missing file empty, mode 0400) without following a
// final link and gives it mode. 0, or -1.
int zor_chmod(const char* path, mode_t mode);
// Copies source to target in 2048-byte blocks and gives the target the
// source's permission bits (never world-writable). The source must be a
// regular file, not a link. The new target appears whole or not at all: a
// failed copy leaves an old target untouched. 0 or ZOR_FCOPY_*.
int zor_fcopy(const char* source, const char* target, int overwrite);
// Copies source as zor_fcopy does to a target that must not exist yet: the
// bytes go to a temporary file named tempPrefix and a random part (NULL: "."
// and the target's name) in the target's directory, are synced, and appear
// under the target's name whole, never over an existing file. 0 or
// ZOR_FCOPY_*; ZOR_FCOPY_EXISTS when the target exists (nothing changes).
int zor_fcopy_new(const char* source, const char* target, const char* tempPrefix);
// zor_chmod(path, 0700), then removes path (a link is removed, never its
// target). 0, or -3.
int zor_fremove(const char* path);
// Renames from to to, replacing an existing to atomically. 0, or -3.
int zor_frename(const char* from, const char* to);
// Replaces the first occurrence of oldText in each 2048-byte block of path.
// 0, or 1 missing, 2 unreadable, 3 work file, 4 read, 5/6 write, 8 remove,
// 9 rename.
int stringReplaceInFile(const char* path, const char* oldText, const char* newText);
// 1 when the file holds no line but comments and white space (also for a
// missing or unreadable file), else 0.
int isFileEmpty(const char* path);
// Copies srcDir/base to destDir/base, base being the last component of
// fileName; the source stays. 0, or -3.
int moveFile(const char* destDir, const char* fileName, const char* srcDir);

// A file Stream over pathLen bytes of path; NULL when memory runs out.
Stream* newFileStream(const char* path, int pathLen, int mode);
// Its operations (handle is a FileStreamHandle).
int zor_fopen(void* handle);
int zor_fread(void* handle, void* buffer, int length, int flag);
int zor_fwrite(void* handle, const void* buffer, int length, int flag);
int zor_fclose(void* handle);
void closeFileStream(Stream* stream);

// Appends every entry name of dir ("." and ".." included) to a list of
// 1024-byte elements. 1, or 0.
int listDirectory(const char* dir, List* list);

// Walk callback: 0 stops the walk.
typedef int (*DirEntryCallback)(const char* dir, const char* name, int isDirectory, void* data);
// Calls callback for every entry of dir but "." and ".."; with recursive,
// descends into sub-directories (never through a link) after their own
// callback. 1 the walk ran to its end, 0 a callback stopped it or a path was
// too long.
int foreachDirEntry(const char* dir, DirEntryCallback callback, void* data, int recursive);
// Walk callbacks: copy a regular file into the directory data (a char*),
// stopping the walk when a copy fails (a file that vanished meanwhile is
// skipped); and remove a file.
int copyFileToDir(const char* dir, const char* name, int isDirectory, void* targetDir);
int deleteFile(const char* dir, const char* name, int isDirectory, void* data);
