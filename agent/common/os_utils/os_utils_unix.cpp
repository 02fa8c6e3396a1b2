/*
 * Wraps POSIX calls and reduces their outcome to small return codes. Page rounding prepares the
 * offset and length of a file mapping, and the FileMapping record carries address, length and
 * descriptor from the mapping call to the unmapping call. Directory creation works upwards through
 * missing parents, while removal works downwards through open directory descriptors. Apart from
 * the state of rand(), nothing is kept between calls.
 */
#include "agent/common/os_utils/os_utils_unix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/list.h"

namespace {

// Applies only once a parent has to be created; a path that already exists is accepted at any
// length.
constexpr size_t kMkdirPathLimit = 511;
constexpr size_t kListElementSize = 1024;

// The bounds of rand() on this platform's C library are wider than the
// 0-32767 that the arithmetic below was made for; both draws are folded into
// that range so the distribution does not depend on RAND_MAX.
unsigned draw15() { return static_cast<unsigned>(std::rand()) % 32768u; }

// Removes the directory name (relative to parentFd) and everything below it,
// never following a link: links and regular files are unlinked, directories
// emptied first. Any other kind of entry stays, so the final removal fails.
bool removeTree(int parentFd, const char* name) {
    // O_NOFOLLOW makes the open fail if the entry has become a link since it was examined, so the
    // walk stays inside the tree.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    zor::DirHandle dir(::fdopendir(fd));
    // fdopendir takes over fd only when it succeeds, so the failure path has to close it by hand.
    if (!dir) {
        ::close(fd);
        return false;
    }
    const int dirFd = ::dirfd(dir.get());
    for (;;) {
        // readdir returns NULL both at the end and on an error; only a cleared errno tells them
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return false;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISDIR(st.st_mode)) {
            if (!removeTree(dirFd, entry->d_name)) return false;
        } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            if (::unlinkat(dirFd, entry->d_name, 0) != 0) return false;
        }
    }
    dir.reset();
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0;
}

}  // namespace

// Up to 32767 one 15-bit draw is enough. Above that two draws are combined into 0 to 1966079
// before the modulo: draws of 1000 and 125 with n = 100000 give 60000 + 5 = 60005. An n of 0 gives
// 0 instead of dividing by zero.
unsigned zor_rand(unsigned n) {
    if (n == 0) return 0;
    const unsigned first = draw15();
    if (n <= 32767) return first % n;
    const unsigned second = draw15();
    return (first * 60u + second % 60u) % n;
}

long zor_get_page_size() { return ::sysconf(_SC_PAGESIZE); }

int64_t zor_page_off(int64_t x) { return x % zor_get_page_size(); }

int64_t zor_page_align(int64_t x, int down) {
    const int64_t page = zor_get_page_size();
    const int64_t off = x % page;
    if (off == 0) return x;
    return down == 1 ? x - off : x - off + page;
}

void* zor_file_mmap(const char* path, int64_t offset, size_t len, int align, int writable, FileMapping** mappingOut) {
    if (path == nullptr || mappingOut == nullptr) return ZOR_MMAP_FAILED;
    const int flags = (writable ? O_RDWR : O_RDONLY) | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    zor::UniqueFd fd(::open(path, flags, 0640));
    if (!fd) return ZOR_MMAP_FAILED;
    if (align == 1) {
        offset = zor_page_align(offset, 1);
        // A length of 0 stays 0, and mmap then refuses it.
        len = static_cast<size_t>(zor_page_align(static_cast<int64_t>(len), 0));
    }
    // Allocated before mmap, so running out of memory leaves no mapping to undo.
    auto* mapping = new (std::nothrow) FileMapping{};
    if (mapping == nullptr) return ZOR_MMAP_FAILED;
    const int prot = PROT_READ | (writable ? PROT_WRITE : 0);
    void* addr = ::mmap(nullptr, len, prot, MAP_SHARED, fd.get(), static_cast<off_t>(offset));
    if (addr == MAP_FAILED) {
        delete mapping;
        return ZOR_MMAP_FAILED;
    }
    mapping->addr = addr;
    mapping->len = len;
    // From here the record owns the descriptor; on the earlier returns UniqueFd closes it.
    mapping->fd = fd.release();
    *mappingOut = mapping;
    return addr;
}

int zor_file_munmap(FileMapping* mapping) {
    if (mapping == nullptr) return -1;
    // The descriptor is closed and the record freed even if this fails, so the caller must not use
    // the record again.
    const int rc = ::munmap(mapping->addr, mapping->len);
    ::close(mapping->fd);
    delete mapping;
    return rc == 0 ? 0 : -1;
}

int64_t zor_get_file_size(const char* path) {
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0) return 0;
    return st.st_size;
}

int zor_mkdir(const char* path) {
    if (path == nullptr) return 1;
    if (::mkdir(path, 0700) == 0) return 0;
    // Only ENOENT leads on to creating parents. EEXIST counts as success even if the path is a
    // file.
    const int err = errno;
    // A path that is there already is there, however long.
    if (err != ENOENT) return err == EEXIST ? 0 : 1;
    std::string copy(path);
    if (copy.size() > kMkdirPathLimit) return 1;
    while (!copy.empty() && copy.back() == '/') copy.pop_back();
    // "a/b/c/" has become "a/b/c" by now, so the parent is "a/b".
    const auto slash = copy.rfind('/');
    if (slash == std::string::npos) return 1;
    const std::string parent = copy.substr(0, slash);
    if (zor_mkdir(parent.c_str()) != 0) return 1;
    // EEXIST covers another process creating the directory in the meantime.
    if (::mkdir(copy.c_str(), 0700) == 0 || errno == EEXIST) return 0;
    return 1;
}

int zor_rmdir(const char* path) {
    if (path == nullptr || *path == '\0') return 1;
    if (::rmdir(path) == 0) return 0;
    // POSIX lets rmdir report a directory with entries by either code.
    if (errno != ENOTEMPTY && errno != EEXIST) return 1;
    return removeTree(AT_FDCWD, path) ? 0 : 1;
}

int getFiles(List* list, const char* dir, const char* suffix) {
    if (list == nullptr || dir == nullptr) return -1;
    zor::DirHandle d(::opendir(dir));
    if (!d) return 0;
    const size_t suffixLen = suffix != nullptr ? std::strlen(suffix) : 0;
    char* element = static_cast<char*>(std::calloc(1, kListElementSize));
    if (element == nullptr) return -1;
    int added = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(d.get());
        if (entry == nullptr) {
            if (errno != 0) added = -1;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const std::string full = std::string(dir) + "/" + entry->d_name;
        if (full.size() >= kListElementSize) {
            // A path that does not fit the list's element is left out, not cut.
            ZOR_TRACE_MIN(ZOR_COMP_SYSTEM, "getFiles: path too long, skipped: %s/%s", dir, entry->d_name);
            continue;
        }
        struct stat st {};
        // stat follows links, so a link to a regular file is listed too.
        if (::stat(full.c_str(), &st) != 0) {
            added = -1;
            break;
        }
        if (!S_ISREG(st.st_mode)) continue;
        if (full.size() < suffixLen || full.compare(full.size() - suffixLen, suffixLen, suffix) != 0) continue;
        // Clears what a longer previous path left behind and supplies the terminator.
        std::memset(element, 0, kListElementSize);
        std::memcpy(element, full.c_str(), full.size());
        if (append(list, element) != 0) {
            // Paths appended before a failure stay in the list.
            added = -1;
            break;
        }
        ++added;
    }
    std::free(element);
    return added;
}
