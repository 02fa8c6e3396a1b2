/*
 * Builds the command lines of the scanner programs, runs them, and turns their exit codes into
 * status flags and agent-cache changes. One table row per scan type decides which program,
 * configuration, catalogue list and output a run gets. The path functions read recorded versions
 * from the agent cache and lower them when the file they name is missing. invokeUBEscanner joins
 * these steps in order: program, configuration, catalogue list, output, run, verdict. UBEcfgDir
 * must be filled before a scan, which initUBEinfo does from the scanner's registry file.
 */
#include "agent/common/scan/scan_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/cache/prop_agent.h"
#include "agent/common/trace/logger.h"
#include "agent/common/trace/status.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/root_path.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/common/utility/zor_file.h"
#include "agent/common/utility/zor_string.h"
#include "agent/net/services.h"

namespace {

// What one scan type runs and which status flags its outcome moves.
struct ScanTypeRow {
    // File name under UBEcfgDir; rows that share a program differ in configuration, list or mode.
    const char* program;
    int configParam;          // agent-cache version of its configuration, -1 none
    const char* mode;         // the usage scanner's mode word, or nullptr
    bool output;              // " -zip " and " -o <output>"
    bool catalogList;         // " -g <list>" (and " -e <warnings>")
    const char* listFile;     // the catalogue list's name
    const char* skippedText;  // a software scan without configuration is skipped
    int clearMask;            // cleared after every run
    int failFlag;             // set on failure
    int corruptFlag;          // set on exit code 2, 0 none
    const char* corruptText;  // with the configuration path
    const char* failText;     // with "timeout occured" or "failed"
};

// Rows are found by index, so their order must match the numeric scan types. The clear masks do
// not overlap, so finishing one scan leaves the flags under the other masks alone.
const ScanTypeRow kScanTypes[ZOR_SCAN_TYPES] = {
    {"ubehw", AGENT_CACHE_HW_SCAN_CONFIG_VERSION, nullptr, true, false, nullptr, nullptr, 0xc0,
     ERR_HW_SCAN_FAILED, ERR_HW_SCAN_CONF_FILE_CORRUPTED, "UBE scanner: HW scan configuration file corrupted (%s).",
     "UBE scanner: HW scan: %s."},
    {"ubehw", AGENT_CACHE_FULL_HW_SCAN_CONFIG_VERSION, nullptr, true, false, nullptr, nullptr, 0x30,
     ERR_FULL_HW_SCAN_FAILED, ERR_FULL_HW_SCAN_CONF_FILE_CORRUPTED,
     "UBE scanner: Full HW scan configuration file corrupted (%s).", "UBE scanner: Full HW scan: %s."},
    {"ubesw", AGENT_CACHE_SW_SCAN_CONFIG_VERSION, nullptr, true, true, "catalog_files.txt",
     "Config file for SW (Inventory) scan does not exist. Skip running the scan.", 0xe000, ERR_LOCAL_SW_SCAN_FAILED,
     ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED, "UBE scanner: Local SW scan configuration file corrupted (%s).",
     "UBE scanner: Local SW scan: %s."},
    {"ubesw", AGENT_CACHE_REMOTE_SW_SCAN_CONFIG_VERSION, nullptr, true, true, "remote_catalog_files.txt",
     "Config file for Remote SW (Inventory) scan does not exist. Skip running the scan.", 0x1800,
     ERR_REMOTE_SW_SCAN_FAILED, ERR_REMOTE_SW_SCAN_CONF_FILE_CORRUPTED,
     "UBE scanner: Remote SW scan configuration file corrupted (%s).", "UBE scanner: Remote SW scan: %s."},
    {"ubeuse", AGENT_CACHE_USE_SIGNATURES_VERSION, "setup", false, false, nullptr, nullptr, 0x400,
     ERR_USE_SETUP_FAILED, ERR_USE_SETUP_FAILED, "UBE scanner: Use scan configuration file corrupted (%s).",
     "UBE scanner: Use scan in setup mode: %s."},
    {"ubeuse", -1, "snapshot", false, false, nullptr, nullptr, 0x200, ERR_USE_SNAPSHOT_FAILED, 0, nullptr,
     "UBE scanner: Use scan in snapshot mode: %s."},
    {"ubeuse", -1, "report", true, false, nullptr, nullptr, 0x100, ERR_USE_REPORT_FAILED, 0, nullptr,
     "UBE scanner: Use scan in report mode: %s."},
};

// One catalogue per platform: its agent-cache parameters and its directory
// under scannerDir.
struct PlatformRow {
    const char* name;
    // Numbers of agent-cache parameters, not the versions or the hash themselves.
    int major, minor, hash;
    const char* directory;
};

const PlatformRow kPlatforms[] = {
    {"Windows", AGENT_CACHE_CATALOG_MAJOR_VERSION_WINDOWS, AGENT_CACHE_CATALOG_MINOR_VERSION_WINDOWS,
     AGENT_CACHE_CATALOG_HASH_WINDOWS, "Windows"},
    {"Solaris", AGENT_CACHE_CATALOG_MAJOR_VERSION_SOLARIS, AGENT_CACHE_CATALOG_MINOR_VERSION_SOLARIS,
     AGENT_CACHE_CATALOG_HASH_SOLARIS, "Solaris"},
    {"Qorix", AGENT_CACHE_CATALOG_MAJOR_VERSION_QORIX, AGENT_CACHE_CATALOG_MINOR_VERSION_QORIX,
     AGENT_CACHE_CATALOG_HASH_QORIX, "Qorix"},
    {"HPUX", AGENT_CACHE_CATALOG_MAJOR_VERSION_HPUX, AGENT_CACHE_CATALOG_MINOR_VERSION_HPUX,
     AGENT_CACHE_CATALOG_HASH_HPUX, "HPUX"},
    {"Narwe", AGENT_CACHE_CATALOG_MAJOR_VERSION_VEMKO, AGENT_CACHE_CATALOG_MINOR_VERSION_VEMKO,
     AGENT_CACHE_CATALOG_HASH_VEMKO, "Vemko"},
    {"Linux", AGENT_CACHE_CATALOG_MAJOR_VERSION_LINUX, AGENT_CACHE_CATALOG_MINOR_VERSION_LINUX,
     AGENT_CACHE_CATALOG_HASH_LINUX, "Linux"},
};

// The platforms of each software scan's catalogue list, in list order.
const char* const kLocalPlatforms[] = {"Solaris"};
// createFileWithCatalogPaths uses the row found for each of these names directly, so a name added
// here needs a row in kPlatforms.
const char* const kRemotePlatforms[] = {"Linux", "HPUX", "Qorix", "Solaris"};

// The match is exact and case-sensitive; a null or unlisted name gives nullptr.
const PlatformRow* platformRow(const char* name) {
    if (name == nullptr) return nullptr;
    for (const auto& row : kPlatforms)
        if (std::strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

// The row of a type that the caller serves, or nullptr after the message.
const ScanTypeRow* scanTypeRow(int type, bool served) {
    // The caller works out served before this range check runs, so a condition that reads the
    // table has to check the range itself.
    if (type < 0 || type >= ZOR_SCAN_TYPES || !served) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "ERROR - scan_type has not supported value: %d", type);
        return nullptr;
    }
    return &kScanTypes[type];
}

std::string decimal(ZorInt64 value) { return std::to_string(static_cast<long long>(value)); }

// A scanner program the agent runs must be a regular file (not a link) of
// root or of the agent's own user that nobody else may write: whoever could
// replace it would run code as the agent.
bool trustedProgram(const std::string& path) {
    struct stat st {};
    // lstat looks at a link itself and not at its target, so the regular-file test turns a link
    // away. A missing program returns without a message here; invokeUBEscanner reports it.
    if (::lstat(path.c_str(), &st) != 0) return false;
    const bool trusted = S_ISREG(st.st_mode) && (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
                         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!trusted)
        ZOR_ERROR(ZOR_COMP_INVENTORY,
                  "The scanner program %s is not a regular file of root or of the agent's user, or others may write it",
                  path.c_str());
    return trusted;
}

// The command line of a run, twice: the text that is traced (paths in double
// quotes, as an administrator would type it) and the argument vector that is
// run, so that a blank or a quote in a path never splits an argument.
struct ScannerCommand {
    std::string text;
    std::vector<std::string> argv;

    // word("-c") followed by quoted("/x/a b.xml") adds -c "/x/a b.xml" to the text and exactly two
    // entries to argv, the second without quotes.
    void word(const char* option) {
        text.append(" ").append(option).append(" ");
        argv.emplace_back(option);
    }
    void quoted(const char* value) {
        text.append("\"").append(value).append("\"");
        argv.emplace_back(value);
    }
};

}  // namespace

// Reports whether stat succeeds, so a directory counts as existing, while a dangling link or a
// path that may not be examined counts as missing.
int fileExists(const char* path) {
    struct stat st {};
    if (path != nullptr && ::stat(path, &st) == 0) {
        ZOR_TRACE_MAX(ZOR_COMP_INVENTORY, "File: %s exists", path);
        return 1;
    }
    ZOR_TRACE_MAX(ZOR_COMP_INVENTORY, "File: %s does not exist", path != nullptr ? path : "");
    return 0;
}

// The result contains its own double quotes, so it suits the traced command text but cannot be
// passed to a system call as a path.
int getScannerPath(int type, char* buf, size_t size) {
    const ScanTypeRow* row = scanTypeRow(type, true);
    if (row == nullptr) return -1;
    return zor::appendText(buf, size, {"\"", UBEcfgDir, "/", row->program, "\""}) ? 0 : -1;
}

// Returns 0 with the path of an existing file in buf, 1 when a software scan has no configuration
// yet, and -1 on any other failure. A call may change the recorded version as a side effect.
int getConfigFilePath(int type, char* buf, size_t size) {
    // The range test relies on the types that have a configuration being numbered together, from
    // ZOR_SCAN_HW to ZOR_SCAN_USE_SETUP.
    const ScanTypeRow* row = scanTypeRow(type, type >= ZOR_SCAN_HW && type <= ZOR_SCAN_USE_SETUP);
    if (row == nullptr) return -1;
    // A hardware scan whose recorded version names a missing file starts once
    // more with version 0, the default configuration.
    for (;;) {
        ZorInt64 version = 0;
        if (getAgentCacheIntValue(row->configParam, &version) != 0) {
            ZOR_ERROR(ZOR_COMP_INVENTORY, "ERROR calling getAgentCacheIntValue()");
            return -1;
        }
        char prefix[ZOR_FILE_NAME_SIZE];
        if (getDownloadedFileName(type, prefix) != 0) {
            ZOR_ERROR(ZOR_COMP_INVENTORY, "ERROR running getDownloadedFileName");
            return -1;
        }
        // Version 7 gives scannerDir, a slash, the prefix and "7.0.xml"; version 0 gives the
        // prefix and "default.xml" in scannerDefaultDir.
        const bool built = version == 0
                               ? zor::joinText(buf, size, {scannerDefaultDir, "/", prefix, "default", ".xml"})
                               : zor::joinText(buf, size, {scannerDir, "/", prefix, decimal(version), ".0", ".xml"});
        if (!built) {
            ZOR_ERROR(ZOR_COMP_INVENTORY, "ERROR - the path of the configuration file of %s does not fit", prefix);
            return -1;
        }
        if (fileExists(buf) != 0) return 0;
        // A software scan stops here whatever its version, and the recorded version stays as it
        // is.
        if (row->skippedText != nullptr) {
            ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "%s", row->skippedText);
            return 1;
        }
        ZOR_ERROR(ZOR_COMP_INVENTORY, "ERROR config file %s does not exist on disk!", static_cast<const char*>(buf));
        // Keeps the loop finite: a missing default file has nothing to fall back on. Any other
        // version is set to 0 below, so a second pass looks for the default file and ends here if
        // that is missing too.
        if (version == 0) return -1;
        ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "Resetting config file version in agent.properties cache file...");
        if (setAgentCacheIntValue(row->configParam, 0) != 0) {
            ZOR_ERROR(ZOR_COMP_INVENTORY, "ERROR Resetting config file version failed!");
            return -1;
        }
        // Usage set-up fails this call even though the version is already reset; a later call
        // starts from the default file unless a new version has been recorded by then.
        if (type == ZOR_SCAN_USE_SETUP) return -1;
    }
}

// Only builds the path. createFileWithCatalogPaths writes the file there, and invokeUBEscanner
// passes the same path to the scanner, so both must get it from here.
int getInputFilePath(int type, char* buf, size_t size) {
    const ScanTypeRow* row = scanTypeRow(type, type == ZOR_SCAN_LOCAL_SW || type == ZOR_SCAN_REMOTE_SW);
    if (row == nullptr) return -1;
    return zor::joinText(buf, size, {scannerDir, "/", row->listFile}) ? 0 : -1;
}

// Both software scans share this one file name; the type only decides whether the call is
// accepted.
int getWarningFilePath(int type, char* buf, size_t size) {
    if (scanTypeRow(type, type == ZOR_SCAN_LOCAL_SW || type == ZOR_SCAN_REMOTE_SW) == nullptr) return -1;
    return zor::joinText(buf, size, {scannerDir, "/", "warnings_sw.xml"}) ? 0 : -1;
}

int getOutputFilePath(int type, char* buf, size_t size) {
    // Emptied first, so a caller that goes on after a failure finds an empty string and not old
    // contents.
    if (buf != nullptr && size > 0) buf[0] = '\0';
    // The range is tested before kScanTypes[type] is read because arguments are evaluated before
    // scanTypeRow can make its own check.
    const ScanTypeRow* row = scanTypeRow(type, type >= 0 && type < ZOR_SCAN_TYPES && kScanTypes[type].output);
    if (row == nullptr) return -1;
    char prefix[ZOR_FILE_NAME_SIZE];
    if (getUbeOutputFileBaseName(type, prefix) != 0) return -1;
    return zor::joinText(buf, size, {scannerDir, "/", prefix, "output", ".gz"}) ? 0 : -1;
}

// Gives the cache parameter to read the major version from, or -1 for a null or unlisted platform.
// The minor and hash functions below work the same way.
int getCatalogMajorVersionCacheID(const char* platform) {
    const PlatformRow* row = platformRow(platform);
    return row != nullptr ? row->major : -1;
}

int getCatalogMinorVersionCacheID(const char* platform) {
    const PlatformRow* row = platformRow(platform);
    return row != nullptr ? row->minor : -1;
}

int getCatalogHashCacheID(const char* platform) {
    const PlatformRow* row = platformRow(platform);
    return row != nullptr ? row->hash : -1;
}

// "Narwe" with major 3 and minor 2 gives scannerDir, "/Vemko/", the catalogue prefix and
// "3.2.zip". The file need not exist; the caller checks that.
int createCatalogFilePath(const char* platform, ZorInt64 major, ZorInt64 minor, char* buf, size_t size) {
    if (platform == nullptr) return -1;
    char prefix[ZOR_FILE_NAME_SIZE];
    if (getDownloadedFileName(ZOR_FILE_CATALOG, prefix) != 0) return -1;
    // Only "Narwe" has a directory of another name; every other platform's
    // directory is its name.
    const PlatformRow* row = platformRow(platform);
    const char* directory = row != nullptr ? row->directory : platform;
    return zor::joinText(buf, size,
                         {scannerDir, "/", directory, "/", prefix, decimal(major), ".", decimal(minor), ".zip"})
               ? 0
               : -1;
}

// Collects the paths in memory and writes them in one go at the end. After a failure the paths
// found so far are still written, but the result is -1 and invokeUBEscanner does not start the
// scan.
int createFileWithCatalogPaths(int type) {
    if (scanTypeRow(type, type == ZOR_SCAN_LOCAL_SW || type == ZOR_SCAN_REMOTE_SW) == nullptr) return -1;
    char listPath[ZOR_SCAN_PATH_SIZE];
    if (getInputFilePath(type, listPath, sizeof listPath) != 0) {
        ZOR_ERROR(ZOR_COMP_INVENTORY, "ERROR - failed to retrieve input file path for SW scan");
        return -1;
    }
    // O_TRUNC drops the list of the previous run, and O_NOFOLLOW makes the open fail if a link
    // stands in its place. The mode counts only when the file is created.
    zor::UniqueFd out(::open(listPath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) {
        ZOR_ERROR(ZOR_COMP_INVENTORY, "ERROR - creating the %s file, errno = %d", listPath, errno);
        return -1;
    }

    int result = 0;
    std::string lines;
    // The two arrays differ in length and therefore in type; copied into vectors, they can share
    // one conditional expression.
    const auto platforms = type == ZOR_SCAN_LOCAL_SW ? std::vector<const char*>(std::begin(kLocalPlatforms),
                                                                                std::end(kLocalPlatforms))
                                                     : std::vector<const char*>(std::begin(kRemotePlatforms),
                                                                                std::end(kRemotePlatforms));
    for (const char* platform : platforms) {
        const PlatformRow* row = platformRow(platform);
        ZorInt64 major = 0;
        ZorInt64 minor = 0;
        if (getAgentCacheIntValue(row->major, &major) != 0 || getAgentCacheIntValue(row->minor, &minor) != 0) {
            ZOR_ERROR(ZOR_COMP_INVENTORY, "ERROR calling getAgentCacheIntValue()");
            result = -1;
            break;
        }
        // 0 means that no catalogue is recorded, the state that the missing-base case below also
        // writes.
        if (major == 0) {
            ZOR_ERROR(ZOR_COMP_INVENTORY, "ERROR catalog major version is 0 - no catalog");
            result = -1;
            break;
        }
        // Every catalogue file of the major version, from the newest minor
        // down to the base ".0"; a missing link lowers the recorded version,
        // so the next parameter processing fetches the missing files again.
        for (ZorInt64 m = minor; m >= 0; --m) {
            char catalog[ZOR_SCAN_PATH_SIZE];
            if (createCatalogFilePath(platform, major, m, catalog, sizeof catalog) != 0) {
                ZOR_ERROR(ZOR_COMP_INVENTORY, "ERROR creating catalog file path for catalog version %s.%s",
                          ZorTraceI64(major), ZorTraceI64(m));
                result = -1;
                break;
            }
            if (fileExists(catalog) != 0) {
                lines.append(catalog).append("\n");
                continue;
            }
            ZOR_ERROR(ZOR_COMP_INVENTORY, "Error: file %s does not exist!", catalog);
            // With minor 3 recorded and the ".2" file missing, the recorded minor becomes 1, so
            // that 2 and 3 count as not yet fetched. If the base ".0" is missing, nothing can be
            // built on it and both numbers go to 0.
            if (m > 0) {
                setAgentCacheIntValue(row->minor, m - 1);
            } else {
                setAgentCacheIntValue(row->major, 0);
                setAgentCacheIntValue(row->minor, 0);
            }
            writeAllToAgentCache();
            // The break that follows leaves only the loop over minor versions. The next platform
            // is still checked, so one call can lower the records of several platforms, and the
            // result stays -1.
            result = -1;
            break;
        }
    }

    const bool written = zor::writeFull(out.get(), lines.data(), lines.size()) == 0;
    // Closed by hand because a write error may only show up at close. release() gives up ownership
    // first, so the destructor does not close the descriptor a second time.
    if (::close(out.release()) != 0 || !written) {
        ZOR_ERROR(ZOR_COMP_INVENTORY, "ERROR - closing the %s file", listPath);
        result = -1;
    }
    return result;
}

// Returns 0 when the scanner ran and exited with 0, 1 when a software scan still waits for its
// configuration, and -1 otherwise. The returns before the program is run neither clear nor set
// status flags here.
int invokeUBEscanner(int type) {
    const ScanTypeRow* row = scanTypeRow(type, true);
    if (row == nullptr) return -1;

    ScannerCommand command;
    char path[ZOR_SCAN_PATH_SIZE] = "";
    char quotedProgram[ZOR_SCAN_PATH_SIZE] = "";
    const std::string program = std::string(UBEcfgDir) + "/" + row->program;
    // With UBEcfgDir empty the program would be "/ubehw" or the like in the root directory, so
    // this is refused before anything else is looked at.
    if (UBEcfgDir[0] == '\0' || getScannerPath(type, quotedProgram, sizeof quotedProgram) != 0 ||
        !trustedProgram(program)) {
        ZOR_ERROR(ZOR_COMP_INVENTORY, "Error - scanner path could not be determined or scanner does not exist");
        return -1;
    }
    command.text = quotedProgram;
    command.argv.push_back(program);
    if (row->mode != nullptr) {
        command.text.append(" ").append(row->mode).append(" ");
        command.argv.emplace_back(row->mode);
    }
    if (row->output) {
        command.text.append(" -zip ");
        command.argv.emplace_back("-zip");
    }

    // Snapshot and report have no configuration; for them path stays empty and no option is added.
    if (row->configParam >= 0) {
        const int found = getConfigFilePath(type, path, sizeof path);
        if (found == 1) {
            ZOR_TRACE_MIN(ZOR_COMP_INVENTORY,
                          "Config file path could not be determined and there is no default config for this type of "
                          "scan, wait till config file will be downloaded.");
            return 1;
        }
        if (found != 0) {
            ZOR_ERROR(ZOR_COMP_INVENTORY, "Error - config file path could not be determined");
            return -1;
        }
        // The usage scanner takes its configuration after -i, the hardware and software scanners
        // after -c.
        if (type == ZOR_SCAN_USE_SETUP) {
            if (fileExists(path) == 0) {
                ZOR_ERROR(ZOR_COMP_INVENTORY, "Error - config file could not be determined");
                return -1;
            }
            command.word("-i");
        } else {
            command.word("-c");
        }
        command.quoted(path);
    }

    if (row->catalogList) {
        // The list is rebuilt before each software scan, so it follows the versions recorded now.
        // A single missing catalogue file stops the scan, even if the other platforms are
        // complete.
        int rc = createFileWithCatalogPaths(type);
        if (rc != 0) {
            ZOR_ERROR(ZOR_COMP_INVENTORY, "Error - file with catalog paths could not be created, rc=%d", rc);
            return -1;
        }
        char list[ZOR_SCAN_PATH_SIZE];
        rc = getInputFilePath(type, list, sizeof list);
        if (rc != 0 || fileExists(list) == 0) {
            ZOR_ERROR(ZOR_COMP_INVENTORY, "Error - input file path could not be determined, rc=%d", rc);
            return -1;
        }
        command.word("-g");
        command.quoted(list);
        // The warnings file is only asked for while its contents would be traced.
        if (DmrIsLoggable(traceLoggers[ZOR_COMP_INVENTORY], DMR_LEVEL_DEBUG_MAX) != 0) {
            char warnings[ZOR_SCAN_PATH_SIZE];
            rc = getWarningFilePath(type, warnings, sizeof warnings);
            if (rc != 0) {
                // Not fatal, unlike the other paths: the warnings only serve tracing, so the scan
                // goes on without -e.
                ZOR_ERROR(ZOR_COMP_INVENTORY, "Error - warnings file path could not be determined, rc=%d", rc);
            } else {
                command.word("-e");
                command.quoted(warnings);
            }
        }
    }

    if (row->output) {
        char output[ZOR_SCAN_PATH_SIZE];
        const int rc = getOutputFilePath(type, output, sizeof output);
        if (rc != 0) {
            ZOR_ERROR(ZOR_COMP_INVENTORY, "Error - output file path could not be determined, rc=%d", rc);
            return -1;
        }
        command.word("-o");
        command.quoted(output);
    }
    if (row->mode != nullptr) {
        command.word("-id");
        command.quoted(ZOR_UBE_EXPLOITER_ID);
    }

    ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "executing UBE scanner process: command = %s", command.text.c_str());
    // The child runs in the scanner's directory with LD_LIBRARY_PATH set to
    // it (its path is in the command), registered with the child-process
    // layer, whose shut-down kills it when the daemon stops.
    int exitValue = 0;
    const int ran = zor_system_args(command.argv, UBEcfgDir, 0, &exitValue);

    // Cleared before the outcome is judged, so a success leaves no flag from an earlier run, and
    // the branches below set only what this run showed.
    unsetAgentErrors(row->clearMask);
    if (ran == 1 && exitValue == 0) {
        ZOR_TRACE_MID(ZOR_COMP_INVENTORY, "UBE scanner execution successful - status =%d", exitValue);
        return 0;
    }
    if (ran != 1) {
        // Not started, killed by a signal (the daemon's own stop kills running
        // scans) or the child registry shut down: no verdict on the scan.
        ZOR_ERROR(ZOR_COMP_INVENTORY, "UBE scanner: execution failed with return code %d.", 0);
        return -1;
    }
    ZOR_ERROR(ZOR_COMP_INVENTORY, "UBE scanner: execution failed with return code %d.", exitValue);
    // Exit code 51 has its special meaning only for these two types; from any other scan it is
    // handled as an ordinary failure.
    const bool usage = type == ZOR_SCAN_USE_SNAPSHOT || type == ZOR_SCAN_USE_REPORT;
    if (exitValue == 2) {
        // Rows without a flag have no message text either, so this test also keeps a null format
        // string out of the trace call.
        if (row->corruptFlag != 0) {
            setAgentErrors(row->corruptFlag);
            ZOR_ERROR(ZOR_COMP_INVENTORY, row->corruptText, path);
            // With the file gone, the next getConfigFilePath call finds it missing and sets a
            // recorded version other than 0 back to 0, so the same file is not used again.
            if (type == ZOR_SCAN_USE_SETUP && zor_fremove(path) != 0)
                ZOR_ERROR(ZOR_COMP_INVENTORY, "Error: Failed to remove file: %s ", path);
        }
    } else if (exitValue == 3) {
        setAgentErrors(ERR_CATALOG_CORRUPTED);
        ZOR_ERROR(ZOR_COMP_INVENTORY, "UBE scanner: Catalog corrupted.");
    } else if (exitValue == 51 && usage) {
        ZOR_TRACE_MIN(ZOR_COMP_INVENTORY,
                      "Use snapshot or report returned rc=51. This means UBE cache was reset. Forcing use setup...");
        // Clears the record that the usage scan was performed and saves the cache at once. No
        // failure flag is set, though this run still returns -1.
        setAgentCacheIntValue(AGENT_CACHE_USE_SCAN_PERFORMED, 0);
        writeAllToAgentCache();
    } else {
        setAgentErrors(row->failFlag);
        // Exit code 9 changes only the wording; a timeout sets the same flag as any other failure.
        ZOR_ERROR(ZOR_COMP_INVENTORY, row->failText, exitValue == 9 ? "timeout occured" : "failed");
    }
    return -1;
}

int getUBEIni(char* buf, size_t size) {
    if (buf == nullptr || size == 0) return 0;
    const std::string path = zor::rootedPath(std::string("/etc") + "/ube/ube.ini");
    // std::string::copy writes no terminator, so one byte is kept back for it. A path that does
    // not fit is cut and reported by returning 0.
    const size_t length = path.copy(buf, size - 1);
    buf[length] = '\0';
    return length == path.size() ? 1 : 0;
}

// ---- The scanner's registry file and its cache reset ----

char UBEVersion[ZOR_UBE_VERSION_SIZE] = {};

namespace {

constexpr size_t kLineSize = 1024;
constexpr const char* kHomeKey = "UBE_HomeDirectory";
constexpr const char* kVersionKey = "UBE_Version";

// A copy of at most size - 1 bytes; false when text did not fit.
bool copyText(char* out, size_t size, const std::string& text) {
    // With size 4, "abc" fits whole, while "abcd" is cut to "abc" and gives false. size must be at
    // least 1, or size - 1 would wrap round.
    const size_t n = text.size() < size ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return n == text.size();
}

}  // namespace

// Fills UBEcfgDir and UBEVersion from key=value lines. Only the directory is required: the result
// is 0 once it is found, even if the version is missing, and 1 if it is not found or the file
// cannot be opened.
int initUBEinfo() {
    const std::string path = zor::rootedPath(ZOR_UBE_INI);
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        ZOR_ERROR(ZOR_COMP_INVENTORY, "retrieve UBE property: failure opening file %s errno = %d", path.c_str(), errno);
        return 1;
    }
    bool home = false, version = false;
    char line[kLineSize];
    // Stops as soon as both keys are found, so the first usable line of each key counts.
    while ((!home || !version) && std::fgets(line, sizeof line, file) != nullptr) {
        const size_t length = std::strlen(line);
        // The rest of a line longer than the buffer is no line of its own.
        if (length == sizeof line - 1 && line[length - 1] != '\n') {
            // An int, so that EOF stays distinct from every byte value.
            int c;
            // Of a 1500-character line the buffer holds the first 1023; the rest is dropped here,
            // and the part that was kept is still parsed below.
            while ((c = std::fgetc(file)) != EOF && c != '\n') {
            }
        }
        // A '#' anywhere drops the whole line, even one that stands after a value.
        if (std::strchr(line, '#') != nullptr) continue;
        // Splits at the first '=', so any later one stays part of the value.
        char* equals = std::strchr(line, '=');
        if (equals == nullptr) continue;
        *equals = '\0';
        char* key = line;
        char* value = equals + 1;
        zor_trim(key);
        zor_trim(value);
        if (!home && std::strcmp(key, kHomeKey) == 0) {
            // A value of /opt/ube becomes /opt/ube/bin, the directory that the scanner programs
            // are run from.
            if (!copyText(UBEcfgDir, ZOR_DIR_SIZE, std::string(value) + "/bin")) {
                ZOR_ERROR(ZOR_COMP_INVENTORY, "retrieve UBE property: the UBE directory %s is too long",
                          static_cast<const char*>(value));
                // A cut path could name some other directory, so none is kept. home stays false,
                // and a later line with the same key can still supply the directory.
                UBEcfgDir[0] = '\0';
                continue;
            }
            home = true;
            ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "Found UBE directory: %s", static_cast<const char*>(UBEcfgDir));
        } else if (!version && std::strcmp(key, kVersionKey) == 0) {
            // The result is not checked: a version that is too long is simply cut to the size of
            // the array.
            copyText(UBEVersion, sizeof UBEVersion, value);
            version = true;
            ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "Found UBE version: %s", static_cast<const char*>(UBEVersion));
        }
    }
    std::fclose(file);
    return home ? 0 : 1;
}

// Passes the command as a single string, unlike the scans with their argument vector, so the
// program path stands in double quotes to keep a blank in it from splitting it.
int resetUBEcache() {
    const std::string command = std::string("\"") + UBEcfgDir + "/ubefs\" -reset";
    ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "executing reset UBE cache: command = %s", command.c_str());
    // Starts at -1, so a run that never sets an exit status is traced as -1 and cannot pass for a
    // success.
    int status = -1;
    if (zor_system(0, command.c_str(), UBEcfgDir, ZOR_SPLIT_ARGS | ZOR_WAIT_PID, &status) == 1 && status == 0) {
        ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "ubefs execution successfull - status =%d", status);
        return 0;
    }
    ZOR_ERROR(ZOR_COMP_INVENTORY, "ubefs execution failed - status =%d", status);
    return -1;
}
