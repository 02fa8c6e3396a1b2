// Packing captured files with an external zip program.
#include "dmrffdczip.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "dmrffdccapture.h"
#include "kubstring.h"

namespace {

// An empty archive: only the end-of-central-directory record. Made before
// the program runs so that the archive has the owner-only mode from its
// first byte on (Info-ZIP keeps the mode of the archive it updates).
constexpr unsigned char kEmptyZip[22] = {'P', 'K', 5, 6};
constexpr int64_t kPollMs = 10;

int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string notAnOption(const std::string& path) { return !path.empty() && path[0] == '-' ? "./" + path : path; }

enum class Archive { Placed, Existing, Unusable };

// Makes the empty archive, or narrows the mode of one that a capture of the
// same day left, never through a link.
Archive prepareArchive(const std::string& archive) {
    int fd = open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const bool written = write(fd, kEmptyZip, sizeof kEmptyZip) == static_cast<ssize_t>(sizeof kEmptyZip);
        close(fd);
        return written ? Archive::Placed : Archive::Unusable;
    }
    if (errno != EEXIST) return Archive::Unusable;
    fd = open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Archive::Unusable;
    struct stat st {};
    const bool usable = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fchmod(fd, 0600) == 0;
    close(fd);
    return usable ? Archive::Existing : Archive::Unusable;
}

// Whether the program left an archive: a regular file, and more than the
// empty one placed here. Its mode is narrowed again in case the program made
// the file anew.
bool archiveMade(const std::string& archive, Archive before) {
    const int fd = open(archive.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool made = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      (before == Archive::Existing || st.st_size > static_cast<off_t>(sizeof kEmptyZip));
    if (made) (void)fchmod(fd, 0600);
    close(fd);
    return made;
}

// Waits for this child only (never for any other), killing it at the limit.
void awaitChild(CxProcess* child, int64_t timeLimitMs, DmrFFDCReport& report) {
    const int64_t deadline = nowMs() + timeLimitMs;
    CxProcessStatus status{};
    for (;;) {
        const CxResult r = CxProcessWaitFor(child, &status, 0);
        if (!cxSucceeded(r)) {
            report.platformError(r);
            return;
        }
        if (status.finished) return;
        if (nowMs() >= deadline) break;
        struct timespec pause{0, kPollMs * 1000000};
        nanosleep(&pause, nullptr);
    }
    (void)kill(child->pid, SIGKILL);
    const CxResult r = CxProcessWaitFor(child, &status, 1);
    report.platformError(cxSucceeded(r) ? cxResultError(ETIME) : r);
}

// Runs the zip program once with args and waits for it.
void runZip(const char* zipCmdPath, std::vector<std::string>& args, int64_t timeLimitMs, DmrFFDCReport& report) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    CxProcess child{-1};
    const CxResult started = CxProcessCreate(&child, zipCmdPath, argv.data());
    if (cxSucceeded(started))
        awaitChild(&child, timeLimitMs, report);
    else
        report.platformError(started);
    const CxResult released = CxProcessRelease(&child);
    if (!cxSucceeded(released)) report.platformError(released);
}

}  // namespace

bool dmrIsFilenameUnsafe(const char* name) {
    if (name == nullptr) return false;
    static constexpr char kAllowed[] = "_ \"'%+,-./:=@\\~";
    for (const char* p = name; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && std::strchr(kAllowed, c) == nullptr) return true;
    }
    return false;
}

bool dmrFFDCZipCmdUsable(const char* path) {
    if (path == nullptr || path[0] != '/' || dmrIsFilenameUnsafe(path) || !dmrFileExists(path)) return false;
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    return access(path, X_OK) == 0;
}

std::string dmrFFDCZipFileName(const std::string& value) {
    constexpr size_t kExt = 4;
    if (value.size() >= kExt && KubStringICmp(value.c_str() + value.size() - kExt, ".zip") == 0) return value;
    return value + ".zip";
}

std::vector<std::string> dmrFFDCZipArguments(const std::string& archive, const std::vector<std::string>& files) {
    std::vector<std::string> args{" ", "-q", "-j", notAnOption(archive), "--"};
    for (const std::string& file : files) args.push_back(notAnOption(file));
    return args;
}

std::string dmrFFDCZipStoredPath(const std::string& path, const std::string& cwd) {
    std::string whole = !path.empty() && path[0] == '/' ? path : cwd.empty() ? path : cwd + "/" + path;
    if (whole.empty() || whole[0] != '/') return notAnOption(path);
    // "//" and "/./" name the same place as "/": dropped, so that one file
    // given in two spellings is one name.
    std::string out;
    for (size_t at = 0; at < whole.size();) {
        size_t end = whole.find('/', at + 1);
        if (end == std::string::npos) end = whole.size();
        const std::string part = whole.substr(at, end - at);  // "/name"
        if (part != "/" && part != "/.") out += part;
        at = end;
    }
    return out.empty() ? "/" : out;
}

std::vector<std::vector<std::string>> dmrFFDCZipRuns(const std::string& archive,
                                                      const std::vector<std::string>& files) {
    const auto baseOf = [](const std::string& file) {
        const size_t slash = file.rfind('/');
        return slash == std::string::npos ? file : file.substr(slash + 1);
    };
    std::map<std::string, int> uses;
    for (const std::string& file : files) ++uses[baseOf(file)];
    std::vector<std::string> unique;
    std::vector<std::string> repeated;
    char cwd[4096] = "";
    if (!cxSucceeded(CxProcessGetCwd(cwd, sizeof cwd))) cwd[0] = '\0';
    for (const std::string& file : files) {
        if (uses[baseOf(file)] == 1) {
            unique.push_back(file);
            continue;
        }
        std::string stored = dmrFFDCZipStoredPath(file, cwd);
        if (std::find(repeated.begin(), repeated.end(), stored) == repeated.end())
            repeated.push_back(std::move(stored));
    }
    std::vector<std::vector<std::string>> runs;
    if (!unique.empty()) runs.push_back(dmrFFDCZipArguments(archive, unique));
    if (!repeated.empty()) {
        std::vector<std::string> args{" ", "-q", notAnOption(archive), "--"};
        args.insert(args.end(), repeated.begin(), repeated.end());
        runs.push_back(std::move(args));
    }
    return runs;
}

void dmrFileCopyHandlerCopyToZip(const char* zipCmdPath, const std::vector<std::string>& files,
                                 const std::string& dir, const std::string& zipFileName, DmrFFDCReport& report,
                                 int64_t timeLimitMs) {
    if (zipCmdPath == nullptr) return;
    const std::string archive = dmrFFDCJoin(dir, zipFileName);
    const std::vector<std::string> existing = dmrFCHValidateFilesToCopy(files, report);
    // Checked again here: the program may have changed since it was configured.
    if (!dmrFFDCZipCmdUsable(zipCmdPath)) {
        report.zipCmdUnusable(zipCmdPath);
        return;
    }
    const Archive before = existing.empty() ? Archive::Unusable : prepareArchive(archive);
    if (before != Archive::Unusable) {
        for (std::vector<std::string>& args : dmrFFDCZipRuns(archive, existing))
            runZip(zipCmdPath, args, timeLimitMs, report);
    }
    if (archiveMade(archive, before)) return;
    if (before == Archive::Placed) (void)unlink(archive.c_str());
    report.zipNotCreated(archive);
}
