/*
 * Copies, removes, rewrites, streams and lists files through POSIX calls, mostly on open
 * descriptors so that a check and the action after it concern the same file. Copies open their
 * source through openCopySource and move the bytes with copyBlocks, either into a temporary file
 * that is then committed or into a newly created target. The directory walk hands entries to a
 * callback such as copyFileToDir or deleteFile, whose result decides whether it goes on. A file
 * stream is a table of function pointers over one handle: newFileStream builds it, zor_fopen opens
 * the file, and closeFileStream frees everything.
 */
#include "agent/common/utility/zor_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "agent/common/configuration/zor_conf.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/atomic_file.h"
#include "agent/common/utility/stream.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/list.h"

namespace {

constexpr size_t kBlock = 2048;
constexpr size_t kNameElement = 1024;
// Compared with >, so a path of 255 characters still passes in moveFile. The two limits below are
// compared with >=, so they leave room for a terminator: 511 and 1023 characters are the longest
// that pass.
constexpr size_t kMovePathLimit = 255;
constexpr size_t kWalkPathLimit = 512;
constexpr size_t kDeletePathLimit = 1024;

// Permission bits a copy takes from its source: never world-writable, and
// no set-id or sticky bit carried onto a file the agent made.
mode_t copiedMode(mode_t sourceMode) { return sourceMode & 0777 & ~static_cast<mode_t>(S_IWOTH); }

// Copies fd's bytes to out in fixed blocks. 0, ZOR_FCOPY_READ or ZOR_FCOPY_WRITE.
int copyBlocks(int in, int out, const char* source) {
    char block[kBlock];
    for (;;) {
        ssize_t got;
        // A signal can interrupt the read before any byte arrives; that is no error, so the read
        // is repeated.
        do {
            got = ::read(in, block, sizeof block);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            ZOR_ERROR(ZOR_COMP_SYSTEM, "error reading file %s (%d)", source, errno);
            return ZOR_FCOPY_READ;
        }
        if (got == 0) return ZOR_FCOPY_OK;
        if (zor::writeFull(out, block, static_cast<size_t>(got)) != 0) {
            ZOR_ERROR(ZOR_COMP_SYSTEM, "error writing file %s (%d)", source, errno);
            return ZOR_FCOPY_WRITE;
        }
    }
}

// Opens a directory for listing; nested walks refuse a final link.
DIR* openDirectory(const char* dir, bool noFollow) {
    if (!noFollow) return ::opendir(dir);
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* d = ::fdopendir(fd);
    // A successful fdopendir takes over the descriptor and closedir closes it. Only on failure is
    // it still ours to close.
    if (d == nullptr) ::close(fd);
    return d;
}

// Returns 1 on success and 0 on failure. The entries . and .. are listed too, and names appended
// before a failure stay in the list.
int listInto(const char* dir, List* list, bool noFollow) {
    if (dir == nullptr || *dir == '\0') {
        ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "Error, null or empty directory");
        return 0;
    }
    zor::DirHandle d(openDirectory(dir, noFollow));
    if (!d) {
        ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "Error, cannot open given directory: %s, errno: %d", dir, errno);
        return 0;
    }
    char element[kNameElement];
    while (const dirent* entry = ::readdir(d.get())) {
        // Clears what a longer previous name left behind; with the copy stopping one byte short,
        // the element also stays terminated.
        std::memset(element, 0, sizeof element);
        std::strncpy(element, entry->d_name, sizeof element - 1);
        if (append(list, element) != 0) return 0;
    }
    return 1;
}

// Goes through one directory level and returns 0 only when the walk was stopped, by the callback
// or by a path that is too long. A directory that cannot be listed gives 1, so an unreadable
// subdirectory does not end the walk of its parent. The names are collected before the first
// callback, so callbacks may remove entries without disturbing a listing in progress.
int walk(const char* dir, DirEntryCallback callback, void* data, int recursive, bool nested) {
    List* names = createList(static_cast<int>(kNameElement));
    if (names == nullptr) {
        ZOR_ERROR(ZOR_COMP_CORE, "Could not create dir_contents list.");
        return 1;
    }
    if (listInto(dir, names, nested) == 0) {
        ZOR_ERROR(ZOR_COMP_CORE, "Could not list %s .", dir);
        deleteList(names);
        return 1;
    }
    int result = 1;
    for (char* name = static_cast<char*>(getNext(names, nullptr)); name != nullptr;
         name = static_cast<char*>(getNext(names, name))) {
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // The 1 is the slash: a directory path of 300 characters with a name of 210 makes 511 and
        // passes, while a name of 211 makes 512 and ends the walk.
        if (std::strlen(dir) + 1 + std::strlen(name) >= kWalkPathLimit) {
            ZOR_ERROR(ZOR_COMP_CORE, "Could not build full path %s%s%s . Buffer too small.", dir, "/",
                      static_cast<const char*>(name));
            result = 0;
            break;
        }
        const std::string path = std::string(dir) + "/" + name;
        // A link is never taken for the directory it names, so the walk stays
        // inside the tree it was given.
        struct stat st {};
        // An entry that went away after the listing is skipped.
        if (::lstat(path.c_str(), &st) != 0) continue;
        const int isDirectory = S_ISDIR(st.st_mode) ? 1 : 0;
        // The callback sees a directory before anything inside it, and returning 0 for the
        // directory also keeps the walk out of it.
        result = callback(dir, name, isDirectory, data);
        if (result == 0) break;
        if (recursive != 0 && isDirectory != 0) {
            // The nested flag makes the open refuse a link, in case the directory was swapped for
            // one since the lstat above.
            result = walk(path.c_str(), callback, data, recursive, true);
            if (result == 0) break;
        }
    }
    deleteList(names);
    return result;
}

}  // namespace

int zor_chmod(const char* path, mode_t mode) {
    if (path == nullptr) return -1;
    // A missing file is created empty, which zor_fremove relies on. O_NONBLOCK keeps the open from
    // hanging on a named pipe without a writer, and the mode is then changed through the
    // descriptor, so it lands on the file that was opened.
    zor::UniqueFd fd(::open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0400));
    if (!fd) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "zor_chmod: failure opening file %s - errno: %d", path, errno);
        return -1;
    }
    if (::fchmod(fd.get(), mode) != 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "zor_chmod: failure changing file permissions on file %s - errno: %d", path,
                  errno);
        return -1;
    }
    return 0;
}

namespace {

// Opens the source of a copy: a regular file, never through a link, so a link
// planted among the files to copy cannot make the agent copy what it points
// to. 0 with in and mode set, or ZOR_FCOPY_STAT / ZOR_FCOPY_OPEN.
int openCopySource(const char* source, zor::UniqueFd& in, mode_t& mode) {
    struct stat st {};
    if (::lstat(source, &st) != 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "error stat-ing file %s (%d)", source, errno);
        return ZOR_FCOPY_STAT;
    }
    in.reset(::open(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // The lstat above only describes the path; what counts is the file now open. O_NONBLOCK let a
    // named pipe open without waiting, and this test turns it away along with directories and
    // devices.
    if (in && (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        in.reset();
        // The failed check may have left no errno, and closing can change it, so the log below
        // gets a definite reason.
        errno = EINVAL;
    }
    if (!in) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "error opening file %s (%d)", source, errno);
        return ZOR_FCOPY_OPEN;
    }
    // st now holds the fstat result, so the mode is that of the opened file. A source with mode
    // 04777 gives 0775.
    mode = copiedMode(st.st_mode);
    return ZOR_FCOPY_OK;
}

// The copy through a temporary file beside the target, committed by rename
// (or, with noReplace, by a link that never replaces a file).
int copyThroughTemp(const char* source, const char* target, const zor::AtomicFileOptions& options) {
    zor::UniqueFd in;
    mode_t mode = 0;
    if (const int rc = openCopySource(source, in, mode); rc != ZOR_FCOPY_OK) return rc;
    // The caller's options are kept except for the mode and keepExisting, which the copy settles
    // itself.
    zor::AtomicFileOptions opts = options;
    opts.mode = mode;
    opts.keepExisting = false;
    zor::AtomicFile out;
    if (const int err = out.open(target, opts); err != 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "error opening file %s (%d)", target, err);
        return ZOR_FCOPY_OPEN;
    }
    if (const int rc = copyBlocks(in.get(), out.fd(), source); rc != ZOR_FCOPY_OK) return rc;
    if (::fchmod(out.fd(), mode) != 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "error executing chmod on file %s (%d)", target, errno);
        return ZOR_FCOPY_CHMOD;
    }
    if (const int err = out.commit(); err != 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "error writing file %s (%d)", source, err);
        // With noReplace, EEXIST means that a file already has the target's name, which the caller
        // can tell apart from a failed write.
        return err == EEXIST && opts.noReplace ? ZOR_FCOPY_EXISTS : ZOR_FCOPY_WRITE;
    }
    return ZOR_FCOPY_OK;
}

}  // namespace

int zor_fcopy(const char* source, const char* target, int overwrite) {
    if (source == nullptr || target == nullptr) return ZOR_FCOPY_STAT;
    // Overwriting, the copy is made beside the target and renamed over it,
    // so a failed copy leaves the old target whole and a link at the target
    // is replaced, not written through.
    if (overwrite != 0) return copyThroughTemp(source, target, {});

    zor::UniqueFd in;
    mode_t mode = 0;
    if (const int rc = openCopySource(source, in, mode); rc != ZOR_FCOPY_OK) return rc;
    // O_EXCL makes the test for an existing target and its creation one step, and a link at that
    // path counts as existing. The file starts as 0600, so others cannot read it while it is being
    // filled.
    zor::UniqueFd out(::open(target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "error opening file %s (%d)", target, errno);
        return ZOR_FCOPY_EXISTS;
    }
    int rc = copyBlocks(in.get(), out.get(), source);
    // The source's mode is given only once all bytes are in. Unlike the mode passed to open, it is
    // not cut by the umask.
    if (rc == ZOR_FCOPY_OK && ::fchmod(out.get(), mode) != 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "error executing chmod on file %s (%d)", target, errno);
        rc = ZOR_FCOPY_CHMOD;
    }
    if (rc != ZOR_FCOPY_OK) ::unlink(target);  // no half copy is left under the target's name
    return rc;
}

int zor_fcopy_new(const char* source, const char* target, const char* tempPrefix) {
    if (source == nullptr || target == nullptr) return ZOR_FCOPY_STAT;
    zor::AtomicFileOptions options;
    options.noReplace = true;
    if (tempPrefix != nullptr) options.tempPrefix = tempPrefix;
    return copyThroughTemp(source, target, options);
}

int zor_fremove(const char* path) {
    if (path == nullptr) return -3;
    // The mode change is skipped for a file with other hard links: it would
    // change the mode of a file elsewhere that shares its inode.
    struct stat st {};
    // For a missing file, zor_chmod creates an empty one and remove takes it away again, so the
    // result is 0 as long as the directory allows it. A symbolic link skips the mode change, and
    // remove deletes the link itself, not what it points to. If lstat fails for another reason, st
    // is still all zero and matches neither type.
    const bool missing = ::lstat(path, &st) != 0 && errno == ENOENT;
    if (missing || (S_ISREG(st.st_mode) && st.st_nlink == 1) || S_ISDIR(st.st_mode)) zor_chmod(path, 0700);
    return std::remove(path) == 0 ? 0 : -3;
}

int zor_frename(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return -3;
    // rename replaces an existing target in one step: there is never a moment
    // without a file at to.
    return std::rename(from, to) == 0 ? 0 : -3;
}

int stringReplaceInFile(const char* path, const char* oldText, const char* newText) {
    if (path == nullptr || oldText == nullptr || newText == nullptr) return 1;
    struct stat st {};
    if (::stat(path, &st) != 0) return 1;
    zor::UniqueFd in(::open(path, O_RDONLY | O_CLOEXEC));
    if (!in) return 2;
    zor::AtomicFile out;
    // The new text goes into a separate file, so path keeps its old content for the reads below
    // and through every error return before the commit.
    if (out.open(path, {.mode = 0600}) != 0) return 3;
    const size_t oldLen = std::strlen(oldText);
    const size_t newLen = std::strlen(newText);
    char block[kBlock];
    for (;;) {
        const ssize_t got = zor::readFull(in.get(), block, sizeof block);
        if (got < 0) return 4;
        if (got == 0) break;
        // The search goes by length, so zero bytes in the block do not end it. An empty oldText is
        // never looked for, which leaves the content unchanged.
        const void* hit = oldLen == 0 ? nullptr : ::memmem(block, static_cast<size_t>(got), oldText, oldLen);
        if (hit != nullptr) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - block);
            std::string replaced(block, at);
            replaced.append(newText, newLen);
            // With 10 bytes read, a hit at 4 and an oldText of 3, the first 4 bytes are kept,
            // newText follows, and then the 10 - 4 - 3 = 3 bytes from position 7.
            replaced.append(block + at + oldLen, static_cast<size_t>(got) - at - oldLen);
            if (zor::writeFull(out.fd(), replaced.data(), replaced.size()) != 0) return 5;
        } else if (zor::writeFull(out.fd(), block, static_cast<size_t>(got)) != 0) {
            return 6;
        }
        if (static_cast<size_t>(got) < sizeof block) break;
    }
    return out.commit() == 0 ? 0 : 9;
}

int isFileEmpty(const char* path) {
    if (path == nullptr) return 1;
    FILE* file = std::fopen(path, "re");
    // A file that cannot be opened counts as empty, just like a null path.
    if (file == nullptr) return 1;
    char* line = nullptr;
    size_t capacity = 0;
    int empty = 1;
    while (::getline(&line, &capacity, file) >= 0) {
        // Comments do not count as content: a line with only a comment is cut to nothing and the
        // loop goes on, while text before the # settles the answer as 0.
        if (char* hash = std::strchr(line, '#')) *hash = '\0';
        trimString(line);
        if (*line != '\0') {
            empty = 0;
            break;
        }
    }
    // getline reuses and enlarges one buffer across the loop, so it is freed once here, also when
    // the loop ended early or read nothing.
    std::free(line);
    std::fclose(file);
    return empty;
}

// Copies the file over any existing one in destDir and leaves the source where it is. Only the
// part of fileName after its last separator is used: destDir /a/, fileName x/y.log and srcDir /b
// copy /b/y.log to /a/y.log. A fileName without a separator is refused with -3.
int moveFile(const char* destDir, const char* fileName, const char* srcDir) {
    ZOR_TRACE_MID(ZOR_COMP_NETWORK, "Entry of function, dest_dir= %s, file_name=%s", destDir, fileName);
    if (destDir == nullptr || fileName == nullptr || srcDir == nullptr) return -3;
    std::string dest(destDir);
    if (dest.size() > kMovePathLimit) return -3;
    // One trailing separator is dropped so that the comparison with srcDir and the joined target
    // path come out right.
    if (!dest.empty() && (dest.back() == '/' || dest.back() == '\\')) dest.pop_back();
    if (dest == srcDir) {
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Returning OK, path is the same, that is %s", dest.c_str());
        return 0;
    }
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Files are taken from %s", srcDir);
    const char* base = std::strrchr(fileName, '/');
    if (base == nullptr) base = std::strrchr(fileName, '\\');
    if (base == nullptr) return -3;
    ++base;
    // An empty name, . or .. would make the joined paths name a directory instead of a file in it.
    if (*base == '\0' || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return -3;
    const std::string source = std::string(srcDir) + "/" + base;
    const std::string target = dest + "/" + base;
    if (source.size() > kMovePathLimit || target.size() > kMovePathLimit) return -3;
    return zor_fcopy(source.c_str(), target.c_str(), 1) == ZOR_FCOPY_OK ? 0 : -3;
}

// Only builds the stream; the file is not touched and mode not checked until zor_fopen. The path
// is copied by length, so it needs no terminator and the caller keeps its own. The handle, the
// path copy and the stream belong to the stream and are freed by closeFileStream through dispose.
Stream* newFileStream(const char* path, int pathLen, int mode) {
    if (path == nullptr || pathLen < 0) return nullptr;
    auto* handle = static_cast<FileStreamHandle*>(std::calloc(1, sizeof(FileStreamHandle)));
    auto* stream = static_cast<Stream*>(std::calloc(1, sizeof(Stream)));
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(pathLen) + 1));
    // One test covers all three allocations, since free accepts the null ones.
    if (handle == nullptr || stream == nullptr || copy == nullptr) {
        std::free(handle);
        std::free(stream);
        std::free(copy);
        return nullptr;
    }
    std::memcpy(copy, path, static_cast<size_t>(pathLen));
    copy[pathLen] = '\0';
    handle->path = copy;
    handle->mode = mode;
    handle->fd = -1;
    handle->bytesWritten = 0;
    stream->handle = handle;
    stream->open = zor_fopen;
    stream->read = zor_fread;
    stream->write = zor_fwrite;
    stream->close = zor_fclose;
    stream->dispose = closeFileStream;
    return stream;
}

int zor_fopen(void* handle) {
    auto* h = static_cast<FileStreamHandle*>(handle);
    if (h == nullptr) return -3;
    // Set before anything can fail, so that closeFileStream finds -1 and closes nothing after a
    // failed open.
    h->fd = -1;
    int fd;
    if (h->mode == ZOR_FILE_STREAM_OPEN) {
        fd = ::open(h->path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        // A missing file has its own code, -15; other failures come back as the positive errno,
        // unlike the negative codes elsewhere in the stream calls.
        if (fd < 0) return errno == ENOENT ? -15 : errno;
    } else if (h->mode == ZOR_FILE_STREAM_RECREATE) {
        // The result can be ignored: if the old file is still there, the O_EXCL open below fails
        // and -3 is returned.
        zor_fremove(h->path);
        // O_EXCL: the file is the one made here, not one planted meanwhile.
        fd = ::open(h->path, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ZOR_FILE_STREAM_PERMS);
        if (fd < 0) return -3;
    } else {
        return -3;
    }
    // The mode is set on the descriptor just opened: no second lookup of the
    // path, and only the agent may read or write what it streams.
    ::fchmod(fd, ZOR_FILE_STREAM_PERMS);
    h->fd = fd;
    return 0;
}

int zor_fread(void* handle, void* buffer, int length, int /*flag*/) {
    auto* h = static_cast<FileStreamHandle*>(handle);
    if (h == nullptr || buffer == nullptr || length < 0) return -3;
    ssize_t got;
    do {
        got = ::read(h->fd, buffer, static_cast<size_t>(length));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return -3;
    // The end of the file is -6, distinct from the error -3. A result below length is normal, as
    // only one successful read is made, so callers repeat until -6.
    if (got == 0) return -6;
    return static_cast<int>(got);
}

int zor_fwrite(void* handle, const void* buffer, int length, int /*flag*/) {
    auto* h = static_cast<FileStreamHandle*>(handle);
    if (h == nullptr || buffer == nullptr || length < 0) return -3;
    if (zor::writeFull(h->fd, buffer, static_cast<size_t>(length)) != 0) return -3;
    // Counts complete writes only: a write that failed partway returns -3 and adds nothing, even
    // if some bytes reached the file.
    h->bytesWritten += length;
    return length;
}

int zor_fclose(void* handle) {
    auto* h = static_cast<FileStreamHandle*>(handle);
    if (h == nullptr) return -1;
    const int rc = ::close(h->fd);
    // Keeps closeFileStream from closing the same number again, which by then may belong to
    // another open file.
    h->fd = -1;
    return rc;
}

void closeFileStream(Stream* stream) {
    if (stream == nullptr) return;
    if (auto* h = static_cast<FileStreamHandle*>(stream->handle)) {
        // Covers a stream disposed of while still open; one never opened or already closed has -1
        // here.
        if (h->fd >= 0) ::close(h->fd);
        std::free(h->path);
        std::free(h);
    }
    std::free(stream);
}

int listDirectory(const char* dir, List* list) {
    if (list == nullptr) return 0;
    return listInto(dir, list, false);
}

int foreachDirEntry(const char* dir, DirEntryCallback callback, void* data, int recursive) {
    if (dir == nullptr || callback == nullptr) return 1;
    // The top directory may itself be a link, as nested is false; only the levels below refuse
    // one.
    return walk(dir, callback, data, recursive, false);
}

// Callback for foreachDirEntry, with the target directory as its data: 1 lets the walk go on and 0
// stops it. Directories are passed over, so a recursive walk puts the files of all levels straight
// into the one target.
int copyFileToDir(const char* dir, const char* name, int isDirectory, void* targetDir) {
    const char* target = static_cast<const char*>(targetDir);
    if (isDirectory != 0 || dir == nullptr || name == nullptr || target == nullptr) return 1;
    if (std::strcmp(dir, target) == 0) return 1;
    if (1 + std::strlen(name) >= kWalkPathLimit) {
        ZOR_ERROR(ZOR_COMP_CORE, "Could not build path %s%s%s . Buffer too small.", dir, "/", name);
        return 0;
    }
    // moveFile insists on a separator in the name and uses what follows it, so a.log is passed as
    // /a.log.
    const std::string slashName = std::string("/") + name;
    if (moveFile(target, slashName.c_str(), dir) == 0) return 1;
    // A file that went away meanwhile (an upload took it) is no failure.
    struct stat st;
    const std::string source = std::string(dir) + "/" + name;
    if (::lstat(source.c_str(), &st) != 0 && errno == ENOENT) return 1;
    ZOR_ERROR(ZOR_COMP_CORE, "Could not copy %s to %s", source.c_str(), target);
    return 0;
}

// Callback for foreachDirEntry that returns 1 on every path, so one file that cannot be removed
// does not keep the rest from being tried. Directories are left in place.
int deleteFile(const char* dir, const char* name, int isDirectory, void* /*data*/) {
    if (isDirectory != 0 || dir == nullptr || name == nullptr) return 1;
    const std::string path = std::string(dir) + "/" + name;
    if (path.size() >= kDeletePathLimit) {
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "Could not build full file path for %s", name);
        return 1;
    }
    ZOR_TRACE_MIN(ZOR_COMP_AGENT_CLI, "Removing %s", path.c_str());
    // ENOENT and ENOTDIR mean that the file, or a directory on its path, is already gone, which is
    // the result wanted.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
        ZOR_ERROR(ZOR_COMP_AGENT_CLI, "Error while removing %s, errno %d", path.c_str(), errno);
    return 1;
}
