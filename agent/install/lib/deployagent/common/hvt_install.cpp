// Installation of the security toolkit package: the archive is unpacked by
// the system's zcat and tar, joined by a pipe, and the package handed to the
// system's package installer, each program run from an argument vector.
#include "agent/install/lib/deployagent/common/hvt_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/atomic_file.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/root_path.h"
#include "agent/common/utility/spawn.h"
#include "agent/install/lib/deployagent/common/inst_text.h"

namespace {

// Exclusive limit for the joined paths: 511 characters pass, 512 are refused.
constexpr size_t kPathMax = 512;
// Settings for pkgadd, which runs without questions and so needs its decisions in advance: checks
// marked nocheck are skipped, and those marked quit end the installation when they fail.
constexpr const char* kAdminText =
    "basedir=default\n"
    "conflict=nochange\n"
    "setuid=nocheck\n"
    "action=nocheck\n"
    "partial=nocheck\n"
    "instance=overwrite\n"
    "idepend=quit\n"
    "rdepend=quit\n"
    "space=quit\n";
// Answers handed over with -r, as no one can be asked during the run.
constexpr const char* kResponseText =
    "HVT_UPGRADE_ONLY=1\n"
    "HVT_ENFORCE_PREREQUISITES=1\n";
constexpr int kInstalled = 0;
constexpr int kInstalledPartially = 4;  // pkgadd: installed, a reboot is due

// The date serves only a trace line, so a clock or conversion failure gives a placeholder text and
// does not stop the installation.
std::string startDate() {
    const time_t now = std::time(nullptr);
    struct tm local {};
    char text[64];
    if (now == static_cast<time_t>(-1) || ::localtime_r(&now, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
        return "Not available";
    return text;
}

// A file name that stays in the package directory and that no program
// takes for one of its options.
bool plainName(const std::string& name) {
    // The empty test matters for the package name, which is empty when the archive name starts
    // with the suffix.
    return !name.empty() && name.front() != '-' && name != "." && name != ".." &&
           name.find('/') == std::string::npos && !zor::inst::hasControlByte(name);
}

// Waits for pid: true when it exited by itself, its status in *code.
bool waitExit(pid_t pid, int* code) {
    int status = 0;
    // A signal may interrupt the wait; retrying keeps the child from being left unreaped.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    // A child ended by a signal has no exit status, so *code keeps the caller's value.
    if (!WIFEXITED(status)) return false;
    *code = WEXITSTATUS(status);
    return true;
}

// zcat of the archive into tar, in dir; both write their messages to the
// log. False when either cannot be started.
bool unpack(const std::string& dir, const std::string& file, int log) {
    int pipeFds[2];
    // Close-on-exec keeps each child from inheriting the pipe end meant for the other. A tar
    // holding a write end would never see the end of its input.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    zor::UniqueFd readEnd(pipeFds[0]);
    zor::UniqueFd writeEnd(pipeFds[1]);
    zor::SpawnOptions zcat;
    // Running in dir lets the archive be named without a path and makes tar extract there.
    zcat.cwd = dir;
    zcat.stdoutFd = writeEnd.get();
    zcat.stderrFd = log;
    zor::SpawnOptions tar;
    tar.cwd = dir;
    tar.stdinFd = readEnd.get();
    tar.stdoutFd = log;
    tar.stderrFd = log;
    int err = 0;
    const pid_t zcatPid = zor::spawnProgram({zor::rootedPath(HVT_ZCAT), file}, zcat, &err);
    if (zcatPid < 0) return false;
    const pid_t tarPid = zor::spawnProgram({zor::rootedPath(HVT_TAR), "xvf", "-"}, tar, &err);
    // Only the children hold the pipe now, so each sees the other's end.
    readEnd.reset();
    // This must come before the waits. With the parent's write end open tar would wait forever for
    // more input, and with its read end open zcat could block on a full pipe if tar never started.
    writeEnd.reset();
    int code = 0;
    // zcat is reaped even when tar failed to start. The exit statuses do not affect the result,
    // which speaks only of starting the programs.
    waitExit(zcatPid, &code);
    if (tarPid < 0) return false;
    waitExit(tarPid, &code);
    return true;
}

// Reduces the error number to success or failure, so the callers' messages carry no number.
bool writePackageFile(const std::string& path, const char* text) {
    zor::AtomicFileOptions options;
    options.mode = 0644;
    options.keepExisting = false;
    return zor::atomicRewrite(path, text, options) == 0;
}

}  // namespace

// Returns 1 when installed, 2 when the archive cannot be found and 0 for any other failure.
// packageDir must end in '/', because file names are joined to it directly.
int installBRELOK(const char* packageDir, const char* packageFile) {
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Logging BRELOK install - Start date = %s", startDate().c_str());
    const std::string dir = packageDir != nullptr ? packageDir : "";
    const std::string file = packageFile != nullptr ? packageFile : "";
    if (dir.size() + file.size() >= kPathMax) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: concat of package name (%s) and package path(%s) is too long", file.c_str(),
                  dir.c_str());
        return 0;
    }
    const std::string archive = dir + file;
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0) {
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Warning: about the \"%s\" file: %s", archive.c_str(), static_cast<const char*>(std::strerror(errno)));
        return 2;
    }
    // Cuts at the first occurrence of the suffix; when there is none, find gives npos and the
    // whole file name is kept.
    const std::string package = file.substr(0, file.find(HVT_PACKAGE_SUFFIX));
    // Both names become program arguments: the file for zcat, the package for the installer.
    if (!plainName(file) || !plainName(package)) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: package name (%s) is not a plain file name", file.c_str());
        return 0;
    }
    const std::string log = dir + HVT_LOG_FILE;
    const std::string admin = dir + HVT_ADMIN_FILE;
    const std::string response = dir + HVT_RESPONSE_FILE;
    // Appending keeps the log of earlier runs and lets the programs sharing this descriptor add
    // output without overwriting each other's.
    zor::UniqueFd logFd(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!logFd) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: cannot open the installation log %s (errno=%d)", log.c_str(), errno);
        return 0;
    }
    if (!unpack(dir, file, logFd.get())) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: cannot decompress BRELOK package.");
        return 0;
    }
    // The earlier length check covered only the archive name, so each fixed name joined to dir is
    // measured before its file is written.
    if (admin.size() >= kPathMax) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: concat of package path (%s),os sep(%s) and conf file (%s) is too long",
                  dir.c_str(), "/", HVT_ADMIN_FILE);
        return 0;
    }
    if (!writePackageFile(admin, kAdminText)) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: cannot create administrator file used to install BRELOK package.");
        return 0;
    }
    if (response.size() >= kPathMax) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: concat of package path (%s),os sep(%s) and response file (%s) is too long",
                  dir.c_str(), "/", HVT_RESPONSE_FILE);
        return 0;
    }
    if (!writePackageFile(response, kResponseText)) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: cannot create response file used to install BRELOK package.");
        return 0;
    }
    // The bare file names and "-d ." rely on the working directory being dir, where the package
    // was unpacked and both files were written.
    const std::vector<std::string> argv = {zor::rootedPath(HVT_PKGADD), "-n", "-a", HVT_ADMIN_FILE, "-d", ".", "-r",
                                           HVT_RESPONSE_FILE, package};
    // The joined text is for messages only. The program receives the vector, so a space inside an
    // argument needs no quoting.
    std::string shown;
    for (const std::string& a : argv) shown.append(shown.empty() ? "" : " ").append(a);
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Executing command=(%s) from (%s)", shown.c_str(), dir.c_str());
    zor::SpawnOptions options;
    options.cwd = dir;
    options.stdoutFd = logFd.get();
    options.stderrFd = logFd.get();
    int err = 0;
    int code = -1;
    const pid_t pid = zor::spawnProgram(argv, options, &err);
    // Waiting happens only after a successful start. Exit statuses 0 and 4 count as installed; a
    // child ended by a signal fails at waitExit.
    if (pid > 0 && waitExit(pid, &code) && (code == kInstalled || code == kInstalledPartially)) {
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "BRELOK is correctly installed.");
        return 1;
    }
    ZOR_ERROR(ZOR_COMP_INSTALL, "Error: Problem on executing install command (%s), on the path (%s).", shown.c_str(),
              dir.c_str());
    return 0;
}
