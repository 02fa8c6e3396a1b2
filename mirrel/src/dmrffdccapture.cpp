// Capture directories and plain copies of the first-failure data capture.
#include "dmrffdccapture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "cxstringbuff.h"
#include "kubmemory.h"

namespace {

constexpr size_t kCopyBlock = 8192;
constexpr size_t kMaxPath = 255;  // a destination this long or longer is not copied

// Opens a regular file only (O_NONBLOCK: a FIFO in its place cannot block
// the open); a file opened for writing gets the owner-only mode, whatever a
// previous capture left there.
CxResult openRegular(CxFile* file, const std::string& path, int flags) {
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    CxResult r = CxFileOpenMode(file, path.c_str(), flags | O_NONBLOCK, 0600);
    if (!cxSucceeded(r)) return r;
    struct stat st {};
    if (fstat(file->fd, &st) != 0)
        r = cxResultErrno();
    else if (!S_ISREG(st.st_mode))
        r = cxResultError(EINVAL);
    else if (writing && fchmod(file->fd, 0600) != 0)
        r = cxResultErrno();
    if (!cxSucceeded(r)) (void)CxFileClose(file);
    return r;
}

// A file to capture (a listed link is followed): never a FIFO or a device,
// which could block or endlessly feed the logging call.
CxResult openSource(CxFile* file, const std::string& path) { return openRegular(file, path, O_RDONLY); }

// The destination of a copy, never through a link.
CxResult openDestination(CxFile* file, const std::string& path) {
    return openRegular(file, path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
}

// How a copy ended.
enum class CopyEnd { Done, ReadFailed, WriteFailed };

CopyEnd copyData(CxFile* src, CxFile* dst) {
    char block[kCopyBlock];
    for (;;) {
        int64_t got = 0;
        if (!cxSucceeded(CxFileRead(src, block, sizeof block, &got))) return CopyEnd::ReadFailed;
        if (got == 0) return CopyEnd::Done;
        int64_t written = 0;
        if (!cxSucceeded(CxFileWrite(dst, block, static_cast<size_t>(got), &written))) return CopyEnd::WriteFailed;
    }
}

}  // namespace

std::string dmrFFDCJoin(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::vector<std::string> dmrFFDCSplitFiles(const char* filesToCopy) {
    std::vector<std::string> names;
    if (filesToCopy == nullptr) return names;
    for (CxStringTok tok = CxStringTokIterator(filesToCopy, " ", 1); CxStringTokIterHasNext(&tok);
         CxStringTokIterNext(&tok)) {
        char* token = CxStringTokIterGet(&tok);
        if (token == nullptr) continue;
        std::string name(token);
        KubMemoryFree(token);
        std::replace(name.begin(), name.end(), '\\', '/');
        names.push_back(std::move(name));
    }
    return names;
}

int64_t dmrFFDCSpaceNeeded(const std::vector<std::string>& files) {
    int64_t needed = 0;
    for (const std::string& file : files) {
        int64_t size = 0;
        if (cxSucceeded(CxFileNameGetSize(file.c_str(), &size))) needed += size;
    }
    return needed;
}

std::string dmrFFDCMakeDateDir(const std::string& baseDir, int64_t eventTimeMs) {
    if (baseDir.empty()) return "";
    const time_t seconds = static_cast<time_t>(eventTimeMs / 1000);
    struct tm local {};
    char date[32];
    if (localtime_r(&seconds, &local) == nullptr || strftime(date, sizeof date, "%Y.%m.%d", &local) == 0) return "";
    const std::string dir = dmrFFDCJoin(baseDir, date);
    CxFilePath path;
    if (CxInitFilePath(&path, dir.c_str()) != 1 || CxFilePathMkdirs(&path, DMR_FFDC_DIR_MODE) != 0) return "";
    return dir + "/";
}

bool dmrFileExists(const std::string& path) {
    CxFilePath p;
    return CxInitFilePath(&p, path.c_str()) == 1 && CxFilePathExists(&p) == 0;
}

std::vector<std::string> dmrFCHValidateFilesToCopy(const std::vector<std::string>& files, DmrFFDCReport& report) {
    std::vector<std::string> existing;
    for (const std::string& file : files) {
        if (dmrFileExists(file))
            existing.push_back(file);
        else
            report.fileNotFound(file);
    }
    return existing;
}

void dmrFCHDoFileCopy(const std::string& file, const std::string& dir, DmrFFDCReport& report) {
    std::string source = file.substr(0, std::min(file.size(), kMaxPath));
    std::replace(source.begin(), source.end(), '\\', '/');
    const std::string base = source.substr(source.rfind('/') + 1);  // npos + 1 is 0
    if (base.empty()) {
        report.fileNotFound(source);
        return;
    }
    const std::string destination = dmrFFDCJoin(dir, base);
    // Measured with a separator counted after dir, whether or not dir ends in one.
    if (dir.size() + base.size() + 1 >= kMaxPath) {
        report.copyFailed(destination);
        return;
    }
    CxFile in{-1}, out{-1};
    if (!cxSucceeded(openSource(&in, source))) {
        report.fileNotFound(source);
        return;
    }
    if (!cxSucceeded(openDestination(&out, destination))) {
        report.copyFailed(destination);
        (void)CxFileClose(&in);
        return;
    }
    const CopyEnd end = copyData(&in, &out);
    if (end == CopyEnd::ReadFailed) report.fileNotFound(source);
    const bool flushed = cxSucceeded(CxFileFlush(&out));
    const bool closed = cxSucceeded(CxFileClose(&out));
    if (end == CopyEnd::WriteFailed || !flushed || !closed) report.copyFailed(destination);
    (void)CxFileClose(&in);
}

void dmrFileCopyHandlerCopyToDir(const std::vector<std::string>& files, const std::string& dir,
                                 DmrFFDCReport& report) {
    CxFilePath target;
    if (CxInitFilePath(&target, dir.c_str()) != 1 || CxFilePathIsDir(&target) != 0) return;
    // Missing names were reported once by the check; they are not tried again.
    for (const std::string& file : dmrFCHValidateFilesToCopy(files, report)) dmrFCHDoFileCopy(file, dir, report);
}
