/*
 * Turns the argument words of a run into a CommandLine and into changes of shared run settings:
 * runFlags, fileScannerMode, qpkPackage and logstream. parseCommandLine walks the words once from
 * left to right and applies an option as soon as it is read, so settings made by earlier options
 * stay changed even when a later word ends the parse with exit code 1. The predicates it calls
 * judge ids and directories without touching those settings. packageRecord stands apart from the
 * parse and builds the registry record from buildIdentity.
 */
#include "cmdline.h"

#include "journal.h"
#include "names.h"
#include "registry.h"
#include "removal.h"

#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <iostream>
#include <memory>
#include <sstream>

const char* const commandQuery = "t";
const char* const commandInstall = "i";
const char* const commandRemove = "r";

namespace {

// The log file of "-o"; it stays open until the process ends.
std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> logFileBuf;
// Declared after logFileBuf on purpose: statics of one file are destroyed in reverse order, so the
// stream goes before the buffer it points to.
std::unique_ptr<std::ostream> logFile;

// A failed open is only logged and logstream keeps its old target, so the run continues without
// the file.
void openLogFile(const std::string& name) {
    // Never through a planted link, and never writable by others.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        logMessage("Can't open log file: " + name);
        return;
    }
    // The buffer takes over fd and closes it when it is destroyed.
    auto buf = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out);
    auto stream = std::make_unique<std::ostream>(buf.get());
    // The order matters when "-o" is given twice: logstream moves to the new stream first, then
    // the old stream is destroyed, and only then the old buffer that stream was still using.
    logstream = stream.get();
    logFile = std::move(stream);
    logFileBuf = std::move(buf);
}

// Returns the exit code so that a caller can print the usage text and leave in one return
// statement.
int usageExit() {
    usage();
    return 1;
}

int errorWithUsage(const std::string& message) {
    std::cerr << message << std::endl;
    return usageExit();
}

}  // namespace

void usage() {
    static const char* const lines[] = {
        "Usage: ubesetup i|r|t <exploiterID> [-o <log file>] [-s <qpkblock_path>] [-d <target_dir>] [-f <fs_provider>] [-n] [-r]",
        "",
        "  i                 install/upgrade specified software package block",
        "  r                 remove UBE for specified exploiter",
        "  t                 display install info",
        "  <exploiterID>     name of exploiter that is installing/removing UBE",
        "  -s <qpkblock_path> full path of QPK file (required to install or upgrade)",
        "  -o <log file>     redirect output to a file",
        "  -d <target_dir>   directory where UBE must be installed",
        "  -f <fs_provider>  default provider for file system scanner",
        "  -n                does not add <exploiterID> to the UBE install registry",
        "  -r                enable single user mode",
        "  -p                private mode",
        "",
    };
    for (const char* line : lines) std::cout << line << "\n";
    std::cout.flush();
}

// Built once, on the first call; later calls hand out a reference to the same string.
const std::string& providerList() {
    static const std::string list = [] {
        std::string l;
        for (const char* p : {"provider_standard", "provider_cache", "provider_remote_cache"}) addToList(l, p);
        return l;
    }();
    return list;
}

// Kept apart from isStorableExploiterId, which refuses ':' as well, so that parseCommandLine can
// give this case its own message.
bool hasListSeparator(const std::string& id) {
    return id.find(':') != std::string::npos;
}

// The loop reads unsigned char because a signed one would make bytes from 0x80 up negative and
// refuse them as control characters; this way UTF-8 names pass. An empty id passes too.
bool isStorableExploiterId(const std::string& id) {
    for (unsigned char c : id) {
        if (c < 0x20 || c == 0x7f || c == '=' || c == ':') return false;
    }
    return true;
}

// The match is exact, so "/usr" is refused while "/usr/vuq" is accepted. It is made twice, on the
// normalised text and on the resolved path, because a link such as "/opt/x" pointing to "/usr"
// shows only in the second.
bool isAcceptableInstallDir(const std::string& dir) {
    static const char* const systemDirs[] = {"/", "/bin", "/etc", "/lib", "/sbin", "/usr", "/var"};
    auto isSystemDir = [](const std::string& normal) {
        for (const char* system : systemDirs) {
            if (normal == system || normal == lexicallyNormal(rootedPath(system))) return true;
        }
        return false;
    };
    const std::string normal = lexicallyNormal(dir);
    if (normal.empty() || isSystemDir(normal)) return false;
    char resolved[PATH_MAX];
    // When realpath fails, for instance because the directory does not exist yet, the check of the
    // text alone decides.
    return !::realpath(dir.c_str(), resolved) || !isSystemDir(resolved);
}

UbeIni packageRecord(const std::string& exploiter) {
    UbeIni ini;
    ini.version = {{2, 1, 0, 0, 0}};
    ini.exploiters = exploiter;
    const std::string identity = buildIdentity;
    const size_t underscore = identity.find('_');
    if (underscore == std::string::npos) return ini;
    int n[4] = {0, 0, 0, 0};
    int found = 0;
    std::istringstream in(identity.substr(underscore + 1));
    for (; found < 4; ++found) {
        // Each number after the first must follow a dot. For "4.5" the third round meets the end
        // of the text and leaves found at 2, with n[2] and n[3] still 0.
        if (found > 0 && in.get() != '.') break;
        if (!(in >> n[found])) break;
    }
    // Two numbers are enough, so "4.5" becomes 4.5.0.0.0; a lone "4", or a first number of 0,
    // leaves the default in place.
    if (found >= 2 && n[0] > 0 && n[1] >= 0 && n[2] >= 0 && n[3] >= 0) ini.version = {{n[0], n[1], n[2], n[3], 0}};
    if (identity.size() > 9 && identity[2] == '/' && identity[5] == '/') ini.buildDate = identity.substr(0, 8);
    return ini;
}

int parseCommandLine(const std::vector<std::string>& args, CommandLine& cl) {
    if (args.size() < 2) return usageExit();
    // commandQuery is refused here as well; only install and removal are parsed.
    if (args[0] != commandInstall && args[0] != commandRemove) return errorWithUsage("Invalid command: " + args[0]);
    cl.command = args[0];
    cl.exploiter = args[1];
    if (hasListSeparator(cl.exploiter)) {
        std::cerr << "Exploiter name must not contain ':'" << std::endl;
        return 1;
    }
    if (!isStorableExploiterId(cl.exploiter)) {
        std::cerr << "Exploiter name must not contain '=' or control characters" << std::endl;
        return 1;
    }

    // "-eeo" unlocks "-l", "-g" and "-z" only for the words after it; "-l" in front of it is an
    // invalid option.
    bool extended = false;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-eeo") {
            extended = true;
            continue;
        }
        if (a.size() != 2 || a[0] != '-') return errorWithUsage("Invalid option: " + a);
        const char letter = a[1];
        if (extended && (letter == 'l' || letter == 'g')) {
            // The last of "-l" and "-g" decides; the count only feeds the warning after the loop.
            runFlags.localInstall = letter == 'l';
            ++cl.installTypeCount;
        } else if (extended && letter == 'z') {
            runFlags.ignoreNonFatalErrors = true;
        } else if (letter == 'r') {
            applySingleUserSettings();
            runFlags.createSingleUserModeFile = true;
        } else if (letter == 'n') {
            runFlags.skipExploiterRegistration = true;
        } else if (letter == 'p') {
            // Looks at what has been read so far, so "-d" has to come before "-p" on the command
            // line.
            if (cl.targetDir.empty()) {
                std::cerr << "For privatePath -d parameter is mandatory" << std::endl;
                return 1;
            }
            cl.privateMode = true;
            cl.privateCommand = cl.command;
        } else if (letter == 'd' || letter == 'f' || letter == 's' || letter == 'o') {
            if (i + 1 >= args.size()) return errorWithUsage("Missing argument for option: " + a);
            // The next word is taken whatever it looks like, so "-s -n" names a package "-n" and
            // does not set the "-n" option.
            const std::string& value = args[++i];
            if (letter == 'd') {
                // Removal and private mode act on this directory: a relative
                // one would depend on wherever the caller happened to be.
                if (value.empty() || value[0] != '/') {
                    std::cerr << "Target directory must be an absolute path: " << value << std::endl;
                    return 1;
                }
                // Installing there would scatter the package over the system.
                if (!isAcceptableInstallDir(value)) {
                    std::cerr << "Target directory must not be the root or a system directory: " << value
                              << std::endl;
                    return 1;
                }
                cl.targetDir = value;
                logMessage("Target directory: " + value);
            } else if (letter == 'f') {
                if (!isInList(providerList(), value)) {
                    logMessage("Invalid provider specified: " + value);
                    return usageExit();
                }
                fileScannerMode = value;
                logMessage("File scanner mode: " + value);
            } else if (letter == 's') {
                qpkPackage = value;
                logMessage("QPK file: " + value);
            } else {
                openLogFile(value);
            }
        } else {
            return errorWithUsage("Invalid option: " + a);
        }
    }
    if (cl.installTypeCount > 1) logMessage("Warning: install type has been specified multiple times");
    // Checked after the loop because "-s" may stand anywhere among the options; an empty value
    // counts as not given.
    if (cl.command == commandInstall && qpkPackage.empty()) {
        logMessage("Error: an QPK file is required to install or upgrade");
        return usageExit();
    }
    return -1;
}
