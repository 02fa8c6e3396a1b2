// The file-manager layer: journaled file and directory operations, the path
// joiner, the mapping of package entries to target paths and '|'-lists.
// Every operation returns an FmError code; none writes a message.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

class Installer;
class ZipFile;
struct ZipEntry;

enum FmError : int {
    FmOk = 0,
    FmCannotOpenForReading = 1,
    FmCannotOpenForWriting = 2,
    FmCannotCreateFile = 3,
    FmCannotReadFile = 4,
    FmCannotWriteFile = 5,
    FmOutOfSpace = 6,
    FmAccessDenied = 7,
    FmCannotCloseFile = 8,
    FmCannotRenameFile = 9,
    FmCannotDeleteFile = 10,
    FmCannotCreateDirectory = 11,
    FmCannotRemoveDirectory = 12,
    FmCannotChangeMode = 13,
};

extern const char* const BackupSuffix;   // ".bak"
extern const char* const ListSeparator;  // "|"

const char* fmErrorToString(int code);
// Code of a failed write from errno: 7 EACCES, 6 ENOSPC, else 5.
int writeErrorCode();

// dir, "/" unless dir ends with one, name.
std::string makeFileName(const std::string& dir, const std::string& name);
// The same, but dir unchanged when name is empty.
std::string makeFileName_new(const std::string& dir, const std::string& name);
bool hasTrailingPathSeparator(const std::string& path);
std::string getBackupName(const Installer& inst, const std::string& path);

// Copies the bytes of source to target, with source's permission bits less
// write for others. The target is replaced whole once the copy is complete;
// a link or a directory at the target is refused (2). Not journaled.
int copyFileData(const std::string& source, const std::string& target);
// Copies path to its backup name and journals OpBackedUp then OpCreated;
// the backup appears only once it is complete.
int backupFile(Installer& inst, const std::string& path);
// With backups on and path present, renames path to its backup name and
// journals OpBackedUp; 9 when the rename fails.
int moveToBackup(Installer& inst, const std::string& path);
// Replaces path with content (writeWholeFile) inside the transaction: a file
// already there is backed up first (backupFile, with backups on), a new one
// is journaled as created. 0, the backup's code or the write's.
int writeJournaledFile(Installer& inst, const std::string& path, std::string_view content, mode_t mode);
int copyFile(Installer& inst, const std::string& source, const std::string& target);
// 0, or 13 when chmod fails. Not journaled.
int changeFileMode(Installer& inst, const std::string& path, mode_t mode);
// Writes one archive entry to path (journaled) with mode (0: 0644 less the
// umask). The entry is written under a temporary name and renamed over path
// once complete, so path never holds a part of it; a file it replaces is
// kept as its backup first (with backups on). Without a backup, a link or
// a directory at path is refused (2).
int extractFile(Installer& inst, const ZipFile& zip, const ZipEntry& entry,
                const std::string& path, mode_t mode);

// mkdir; a mode of 0 means 0777 (less the umask). 0 or -1.
int createDirectory(const std::string& path, mode_t mode);
int removeDirectory(const std::string& path);
// Creates (and journals) the missing directories above the last "/" of path; 0 or 11.
int createPath(Installer& inst, const std::string& path, mode_t mode);
// The same, the last component included; *count (when given) receives the
// number of directories created.
int createPathNew(Installer& inst, const std::string& path, mode_t mode, int* count);

// Extracts every entry whose name begins with prefix into destDir. Entries
// named in the '|'-list *exclusions (full names) are skipped; the target of
// every file entry is appended to *indexOut. Doubled slashes of a target are
// folded into one; an entry whose name below the prefix holds a "." or ".."
// segment, a backslash or a control character is refused with 7, and so is
// a symbolic link anywhere from destDir down, destDir itself included.
int extractFiles(Installer& inst, const ZipFile& zip, const std::string& prefix,
                 const std::string& destDir, mode_t mode, const std::string* exclusions,
                 std::vector<std::string>* indexOut);
// The targets extractFiles would give the file entries, in archive order.
std::vector<std::string> plannedFiles(const ZipFile& zip, const std::string& prefix,
                                      const std::string& destDir, const std::string* exclusions);

// Appends the names in dir but "." and ".."; returns how many.
int enumerateFiles(const std::string& dir, std::vector<std::string>& names);

void addToList(std::string& list, const std::string& item);
bool isInList(const std::string& list, const std::string& item);
