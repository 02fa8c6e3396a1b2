// The steps of the deployment tool that remove what earlier releases left
// and that run other programs with their output piped back: the upgrade's
// clean-up, the software-distribution query, the scanner installer, and the
// directories of an older agent release.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/list.h"
#include "agent/common/os_utils/os_utils_unix.h"
#include "agent/common/utility/scope_guard.h"
#include "agent/common/utility/system.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/common/utility/zor_string.h"
#include "agent/install/lib/deployagent/common/inst_text.h"
#include "agent/install/lib/deployagent/common/installer.h"
#include "agent/install/qamconf.h"

using zor::inst::joinPath;

namespace {

// Deletes what an earlier installation left and runs helper programs through pipes, tracing what
// they print. cleanUpPreviousInstallation drives the upgrade: fatal removals show a message and
// return a negative code that ends it, while the other steps log a failure and go on. execvxl and
// check_UBE_install share readLines and collect the exit code with zor_pclose only after reading.
// get_directory_vexil changes this process's environment, so its effect reaches children started
// afterwards, such as the one installUbe runs.
constexpr size_t kLineMax = 1023;
// A line of 1023 bytes and its terminator fill one list element exactly.
constexpr size_t kLineElement = kLineMax + 1;
constexpr size_t kReadBlock = 4096;
constexpr size_t kCommandTextMax = 2047;
constexpr size_t kEnvPathMax = 1023;
constexpr size_t kUbeArgMax = 511;
constexpr unsigned kOlderReleaseWait = 10;
constexpr const char* kCurrentVersion = "7.2.2.27";
constexpr const char* const kOldSignatures[] = {"NEPAGENT0701.SYS2", "QAMAGENT0203.sys2"};
constexpr const char* const kOldScannerFiles[] = {"matched_signatures.xml", "signatures.xml",    "ubener_hw.xml",
                                                  "scanner_hw_full.xml",    "scanner_sw.xml",    "ubener_hw_full.xml",
                                                  "ubener_sw.xml"};
constexpr const char* const kMobilityFile[] = {"qam_mobility.cfg"};
// Unix systems differ in which variable holds the library search path, so all three are set and no
// platform test is needed.
constexpr const char* const kVexilLibraryPaths[] = {"LD_LIBRARY_PATH", "LIBPATH", "SHLIB_PATH"};

// Takes the length from the array's type, so a name added to a list is counted without a second
// edit: kOldScannerFiles gives 7. A plain pointer does not compile here.
template <size_t N>
constexpr int countOf(const char* const (&)[N]) {
    return static_cast<int>(N);
}

// The arguments joined by blanks, as the trace shows a command.
std::string commandText(const char* const argv[]) {
    std::string text;
    // Arguments are not quoted, so {"a b", "c"} and {"a", "b", "c"} both read "a b c". The text is
    // fit for the trace, not for running.
    for (size_t i = 0; argv[i] != nullptr; ++i) text.append(i > 0 ? " " : "").append(argv[i]);
    return text.substr(0, kCommandTextMax);
}

// Reads fd to its end and hands each complete line (without its newline,
// cut to kLineMax bytes) to onLine. Text after the last newline is dropped.
template <class OnLine>
void readLines(int fd, OnLine onLine) {
    char block[kReadBlock];
    // The line lives outside the read loop, so one that is split between two blocks is put
    // together again before onLine sees it.
    std::string line;
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0) {
            // A signal that interrupts the read is no error; returning here would lose the rest of
            // the output.
            if (errno == EINTR) continue;
            ZOR_ERROR(ZOR_COMP_INSTALL, "Error reading the output of a child program (errno=%d)", errno);
            return;
        }
        if (n == 0) return;
        for (ssize_t i = 0; i < n; ++i) {
            if (block[i] == '\n') {
                onLine(line);
                // Bytes past the limit are skipped until the newline, so a line of 1500 bytes is
                // handed on once, as its first 1023, and the next line starts clean.
                line.clear();
            } else if (line.size() < kLineMax) {
                line.push_back(block[i]);
            }
        }
    }
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a link whose target is gone still counts as existing and
    // gets removed.
    return ::lstat(path.c_str(), &st) == 0;
}

// Removes the tree at path; a link there is removed as a link, never
// followed. False (errno set) on failure.
bool removeTree(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) return ::unlink(path.c_str()) == 0;
    // Callers trace errno after a failure; clearing it keeps a stale value from an earlier call
    // out of that trace.
    errno = 0;
    return zor_rmdir(path.c_str()) == 0;
}

// The directory the software distribution reports, removed only when it
// lies strictly inside the previous base directory once every link on the
// way is resolved: the tool runs as root and must not be talked into
// removing anything else.
void removeVexilDirectory(const char* reported, const char* prevBaseDir) {
    struct stat st {};
    char resolved[PATH_MAX] = "";
    char base[PATH_MAX] = "";
    // The tests run left to right and stop at the first that fails, so both buffers are filled
    // whenever the block below runs. A reported path that is itself a link fails S_ISDIR. A base
    // of "/" is refused because everything would lie inside it.
    bool inside = reported[0] == '/' && ::lstat(reported, &st) == 0 && S_ISDIR(st.st_mode) &&
                  ::realpath(reported, resolved) != nullptr && ::realpath(prevBaseDir, base) != nullptr &&
                  std::strcmp(base, "/") != 0;
    if (inside) {
        // The closing slash makes the comparison end at a whole path component. With base
        // "/opt/agent", "/opt/agent/sd" passes, while "/opt/agent2/sd" and "/opt/agent" itself do
        // not.
        const std::string prefix = std::string(base) + "/";
        inside = std::strncmp(resolved, prefix.c_str(), prefix.size()) == 0 && std::strlen(resolved) > prefix.size();
    }
    if (!inside) {
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Warning: vexil directory %s is not a directory inside %s: it is kept",
                      reported, prevBaseDir);
        return;
    }
    // The resolved path is removed, not the reported one, so what is deleted is the path that was
    // just compared.
    remove_directory(resolved, nullptr, 0);
}

// Every regular file of the previous scanner directory whose name ends in "mif".
void removeMifFiles(const char* prevDataDir) {
    const std::string scanner = joinPath(prevDataDir, "scanner");
    List* files = createList(static_cast<int>(kLineElement));
    if (files == nullptr) {
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Warning: cannot list the mif files of %s", scanner.c_str());
        return;
    }
    // Frees the list on every way out of the function.
    zor::ScopeGuard release([files] { deleteList(files); });
    const int count = getFiles(files, scanner.c_str(), "mif");
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Found %d mif file(s) in '%s' directory", count, scanner.c_str());
    // getNext starts from a null pointer and afterwards needs the previous element, so the
    // elements have to stay in the list during the walk; only the files are deleted.
    for (auto* f = static_cast<const char*>(getNext(files, nullptr)); f != nullptr;
         f = static_cast<const char*>(getNext(files, f))) {
        if (::unlink(f) == 0)
            ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Successfully deleted file %s", f);
        else
            ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Warning: failed to remove file: %s (errno=%d)", f, errno);
    }
}

}  // namespace

int remove_directory(const char* base, const char* name, int fatal) {
    const std::string path = name != nullptr ? joinPath(base, name) : std::string(base);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "directory: %s does not exists, %s", path.c_str(), static_cast<const char*>(std::strerror(errno)));
        // Nothing to remove is a success in the fatal variant too, so a missing cache does not
        // stop an upgrade.
        return 0;
    }
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Try to remove %s directory", path.c_str());
    if (removeTree(path)) {
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Successfully deleted directory %s", path.c_str());
        return 0;
    }
    ZOR_ERROR(ZOR_COMP_INSTALL, "Error: failed to remove %s directory", path.c_str());
    // Without fatal a failure is only logged, and the caller gets the same 0 as after a removal.
    if (fatal == 0) return 0;
    showNlsMsg(QAMCONF_ROW_PRIVILEGES);
    return QAMCONF_ERR_CACHE;
}

int remove_file_list(const char* base, const char* sub, const char* const names[], int count, int fatal) {
    for (int i = 0; i < count; ++i) {
        const std::string path = joinPath(sub != nullptr ? joinPath(base, sub) : std::string(base), names[i]);
        if (!exists(path)) continue;
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Try to remove %s file", path.c_str());
        if (::unlink(path.c_str()) == 0) {
            ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Successfully deleted file %s", path.c_str());
            continue;
        }
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: failed to remove file: %s ", path.c_str());
        // Without fatal the loop goes on to the next name, so one stubborn file does not keep the
        // others.
        if (fatal != 0) {
            showNlsMsg(QAMCONF_ROW_PRIVILEGES);
            return QAMCONF_ERR_OLD_SIGNATURE;
        }
    }
    return 0;
}

int execvxl(const char* const arguments[], List* lines, int* exitCode, int flags) {
    const std::string shown = commandText(arguments);
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Executing the following VXLCLI command: \"%s\"", shown.c_str());
    ChildProcess child{};
    int out = -1;
    if (zor_popen(arguments, nullptr, &out, &child, flags) == 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: zor_popen error executing command: \"%s\"", shown.c_str());
        // *exitCode is left untouched here, so a caller that wants to trace it must set it
        // beforehand.
        return 0;
    }
    if (lines != nullptr && out >= 0) {
        readLines(out, [lines](const std::string& line) {
            // The buffer has the list's element size and is zeroed, so the bytes after a short
            // line are defined when it is appended.
            char element[kLineElement] = {};
            zor::inst::copyText(element, sizeof element, line);
            append(lines, element);
            ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "VXLCLI stdout: \"%s\"", static_cast<const char*>(element));
        });
    }
    // The first argument is -1 because no input pipe was requested from zor_popen.
    zor_pclose(-1, out, &child, exitCode, flags);
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "VXLCLI command executed (rc = %d)", *exitCode);
    // The result says only that the program ran; a nonzero exit code also returns 1, so callers
    // must test both.
    return 1;
}

int get_directory_vexil(const char* directory, char* out, size_t size) {
    const std::string bin = joinPath(directory, "bin");
    const std::string lib = joinPath(directory, "lib");
    // Lengths are checked before the first variable is set, so this refusal leaves the environment
    // as it was. The later returns do not undo what is already set.
    if (bin.size() > kEnvPathMax || lib.size() > kEnvPathMax) return 0;
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "VXLCLI BIN = %s, LIB = %s", bin.c_str(), lib.c_str());
    // These stay set: the scanner installer and the agent, started later,
    // run with the software distribution's programs and libraries too.
    if (set_env_var("VEXIL_INI_SECTION", QAMCONF_PRODUCT_ID) != 0) return 0;
    // This has to precede execvxl, which finds wdvxlvar along PATH.
    if (env_var_prepend("PATH", bin.c_str()) != 0) return 0;
    for (const char* name : kVexilLibraryPaths)
        if (env_var_prepend(name, lib.c_str()) != 0) return 0;
    List* lines = createList(static_cast<int>(kLineElement));
    if (lines == nullptr) return 0;
    zor::ScopeGuard release([lines] { deleteList(lines); });
    const char* const argv[] = {"wdvxlvar", "-g", "product_dir", nullptr};
    // Starting at -1 makes a program that never started show up in the trace as rc=-1 and not as a
    // success.
    int rc = -1;
    if (execvxl(argv, lines, &rc, ZOR_WAIT_PID) == 0 || rc != 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: VXLCLI %s cmd failed (rc=%d)", commandText(argv).c_str(), rc);
        return 0;
    }
    // Only the first line counts. It is null when the program printed no complete line, for
    // instance text without a newline.
    const auto* first = static_cast<const char*>(getNext(lines, nullptr));
    if (first == nullptr) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: getNext tmp_directory = NULL");
        return 0;
    }
    char line[kLineElement];
    // zor_trim changes its argument, so it gets a local copy and the list element stays as it was
    // read.
    zor::inst::copyText(line, sizeof line, first);
    zor_trim(line);
    zor::inst::copyText(out, size, line);
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "VXLCLI product directory: %s", static_cast<const char*>(out));
    return 1;
}

void check_UBE_install(int fd, ChildProcess* child, int* exitCode) {
    // Without a pipe there is nothing to trace, but the child's exit code is still collected
    // below.
    if (fd >= 0) {
        readLines(fd, [](const std::string& line) {
            ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "UBE install stdout: \"%s\"", line.c_str());
        });
    }
    zor_pclose(-1, fd, child, exitCode, ZOR_WAIT_PID);
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "UBE install command executed (rc = %d)", *exitCode);
}

int cleanUpPreviousInstallation(const char* prevBaseDir, const char* prevDataDir, const char* prevVersion) {
    // A release of the same version keeps its caches.
    if (std::strcmp(prevVersion, kCurrentVersion) != 0) {
        // This fatal step comes first, so when it fails nothing else of the old installation has
        // been touched by the clean-up.
        if (const int rc = remove_directory(prevDataDir, "cache", 1); rc != 0) return rc;
    }
    const std::string vxlcli = joinPath(prevBaseDir, "utilities/vxlcli");
    if (exists(vxlcli)) {
        char reported[1024] = "";
        if (get_directory_vexil(vxlcli.c_str(), reported, sizeof reported) == 1)
            removeVexilDirectory(reported, prevBaseDir);
        else
            ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Warning: Cannot get vexil directory...");
    }
    // remove_directory copes with a missing path by itself; the test only spares the trace its
    // "does not exists" line.
    if (exists(joinPath(prevBaseDir, "vexil_tmp"))) remove_directory(prevBaseDir, "vexil_tmp", 0);
    removeMifFiles(prevDataDir);
    if (const int rc = remove_file_list(prevBaseDir, nullptr, kOldSignatures, countOf(kOldSignatures), 1); rc != 0)
        return rc;
    // Results are ignored from here on because remove_file_list returns 0 whenever fatal is 0.
    remove_file_list(prevDataDir, "scanner", kOldScannerFiles, countOf(kOldScannerFiles), 0);
    remove_file_list(confdir, nullptr, kMobilityFile, countOf(kMobilityFile), 0);
    return 0;
}

int installUbe(const char* installDir) {
    const std::string ubeDir = joinPath(joinPath(installDir, "utilities"), "ube");
    std::vector<std::string> args = {joinPath(ubeDir, "ubesetup"), "i", QAMCONF_PRODUCT_ID, "-s",
                                     joinPath(ubeDir, "ube.qpk")};
    if (*getUBEInstallPath() != '\0') {
        args.emplace_back("-d");
        args.emplace_back(getUBEInstallPath());
    }
    if (getUBESingleUserMode() == 1) args.emplace_back("-r");
    // These pointers refer to the strings in args, so args must not grow or change from here until
    // zor_popen has returned.
    std::vector<const char*> argv;
    // An argument too long for its 512-byte slot is refused, not cut: a cut
    // path would name another package or destination.
    for (const std::string& a : args) {
        if (a.size() > kUbeArgMax) {
            ZOR_ERROR(ZOR_COMP_INSTALL, "Install UBE error, argument too long: %s", a.c_str());
            return 0;
        }
        argv.push_back(a.c_str());
    }
    // The null pointer ends the list for both commandText and zor_popen; it must come after the
    // last argument.
    argv.push_back(nullptr);
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "UBE install command: %s", commandText(argv.data()).c_str());
    ChildProcess child{};
    int out = -1;
    if (zor_popen(argv.data(), nullptr, &out, &child, ZOR_WAIT_PID) == 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Install UBE error, zor_popen error.");
        return 0;
    }
    // Only an exit code of 0 counts as installed, so the starting value of -1 reads as a failure
    // unless it is replaced.
    int rc = -1;
    check_UBE_install(out, &child, &rc);
    if (rc != 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Install UBE error rc=%d", rc);
        return 0;
    }
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Agent installed UBE successful");
    return 1;
}

void removeOlderReleaseDirectories(const char* installDir) {
    remove_directory(installDir, "stltmp", 0);
    const std::string stlagent = joinPath(installDir, "stlagent");
    struct stat st {};
    // Checking first spares installations without this directory the ten-second wait below.
    if (::lstat(stlagent.c_str(), &st) != 0) {
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Stat info for directory %s: %s. Skipping", stlagent.c_str(),
                      static_cast<const char*>(std::strerror(errno)));
        return;
    }
    // A process of the older release may still be ending.
    ::sleep(kOlderReleaseWait);
    // The text is built before the removal, so that nothing runs between a failed removeTree and
    // the trace that could overwrite errno.
    const std::string shown = "remove " + stlagent;
    if (removeTree(stlagent))
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Following command was run successfully: %s", shown.c_str());
    else
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error running command: %s, with errno:%d", shown.c_str(), errno);
}
