// The files the deployment tool writes for the new agent: its configuration
// file, the link to the logging properties, the product signature file, and
// the certificates moved into the agent's key directories.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/atomic_file.h"
#include "agent/install/lib/agent_dirs.h"
#include "agent/install/lib/configlib.h"
#include "agent/install/lib/deployagent/common/inst_text.h"
#include "agent/install/lib/deployagent/common/installer.h"
#include "agent/install/lib/deployagent/common/utilities_install.h"

using zor::inst::copyText;

namespace {

// Turns the prepared globals into files on disk. setFilesToCopy comes first: it fills confdir and
// the target rows from which writeNewConfigurationFiles and copyAgentFilesNew then work.
// buildConfRecord gathers the response file's parameters and the migrated values into the one
// record that both configuration writers hand on. The older deployment writes into the default
// files directory instead, and its copy functions then bring the results to their targets. Success
// is 1 for the configuration writers but 0 for writeSignatureFile and the copy functions, so a
// caller cannot test them all alike.
constexpr const char* kConfFileName = "qamagent.ini";
constexpr const char* kLogPropertiesName = "qamlog.properties";
constexpr const char* kSignatureName = "NEPPELLORAGENT0702.SYS2";
// Counted without the terminator: a path of exactly 1024 bytes is accepted, 1025 is refused.
constexpr size_t kSignaturePathMax = 1024;
// These spaces are the whole content of the signature file, with no line end after them.
constexpr size_t kSignatureBlanks = 50;
constexpr mode_t kSignatureMode = 0644;
constexpr mode_t kPrivateCertMode = 0600;

// dir + the file name of row's source, or "" when the source names no file.
void setTarget(int row, const std::string& dir, const char* prefix = "") {
    // Cleared first, so that a source without a file name leaves an empty target and not one from
    // an earlier call; moveCertificate and copyAgentFiles both treat an empty target as a failure.
    inst_destfiles[row][0] = '\0';
    const char* name = getFileName(inst_srcfiles[row]);
    if (name == nullptr || *name == '\0') return;
    // No separator is added, so dir must end in '/'. With dir "/data/keydb/" and source
    // "/tmp/cert.arm" the target is "/data/keydb/cert.arm"; a prefix goes directly before the file
    // name.
    copyText(inst_destfiles[row], INST_TEXT_SIZE, dir + prefix + name);
}

// The copy of a row's source into its target, the source removed once the
// copy is whole on disk. A source that is already its own target stays.
bool moveCertificate(int row, const mode_t* mode) {
    const char* source = inst_srcfiles[row];
    const char* target = inst_destfiles[row];
    // An empty row means that no certificate was asked for, which counts as success.
    // readCertificates leaves it so when installation is off or the path is "none".
    if (*source == '\0') return true;
    auto fail = [&](const char* why) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error copying file %s to %s", source, target);
        ZOR_ERROR(ZOR_COMP_INSTALL, "%s", why);
        return false;
    };
    struct stat from {};
    // Only a plain file is moved: a link could hand over any file of the host.
    if (::lstat(source, &from) != 0 || !S_ISREG(from.st_mode)) return fail("the source is not a regular file");
    if (*target == '\0') return fail("the source names no file");
    struct stat to {};
    // Device and inode together identify a file, so the match holds even when the two paths are
    // spelled differently or the target is a link to the source. Without this test the file would
    // be copied onto itself and the unlink below could then remove the only copy.
    if (::stat(target, &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino) {
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "%s is already in place", target);
        return true;
    }
    // A null mode selects the copyFile overload that takes none; the private certificate passes
    // 0600.
    const int rc = mode != nullptr ? copyFile(source, target, *mode) : copyFile(source, target);
    if (rc != 0) return fail("the copy failed");
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Copied file %s to %s", source, target);
    // Reached only after a successful copy, so a failed one leaves the source for another attempt.
    // A source that cannot be deleted is reported, but the certificate still counts as moved.
    if (::unlink(source) != 0)
        ZOR_ERROR(ZOR_COMP_INSTALL, "Warning: could not delete %s (errno=%d)", source, errno);
    return true;
}

}  // namespace

// Run this after setParametersNew: the certificate targets take their file names from the source
// rows, and certdir and privatedir are filled there too. The configuration file has a fixed name,
// whatever its source is called.
int setFilesToCopy() {
    char dir[1024] = "";
    retrieveCfgDir(dir);
    copyText(confdir, INST_TEXT_SIZE, dir);
    setTarget(INST_ROW_SERVER_CERT, certdir);
    copyText(inst_destfiles[INST_ROW_CONF_TEMPLATE], INST_TEXT_SIZE, std::string(confdir) + kConfFileName);
    setTarget(INST_ROW_PRIVATE_CERT, privatedir);
    return 1;
}

// Gives targets to the whole table for the older deployment. It reads vxldir, uninstdir, destdir,
// certdir, privatedir and confdir as they stand, so they must be filled beforehand.
void setAgentFilesTargets() {
    const std::string utilities = std::string(vxldir) + "/";
    for (int row = 0; row < INST_FILE_ROWS; ++row) {
        switch (row) {
            case 0:
            case 1:
                // The prefix changes the name in the target directory: a source "/a/tool" becomes
                // "new_tool" under utilities.
                setTarget(row, utilities, "new_");
                break;
            case INST_ROW_SERVER_CERT:
                setTarget(row, certdir);
                break;
            case INST_ROW_LOG_PROPERTIES:
                setTarget(row, confdir);
                break;
            case 4:
            case 6:
                // Row 4 is recomputed each time and ends up empty when it has no source, while row
                // 6 without a source keeps the target it already had.
                if (row == 4 || inst_srcfiles[row][0] != '\0') setTarget(row, utilities);
                break;
            case 5:
            case 10:
                setTarget(row, destdir);
                break;
            case INST_ROW_CONF_TEMPLATE:
                copyText(inst_destfiles[row], INST_TEXT_SIZE, std::string(confdir) + kConfFileName);
                break;
            case 8:
                setTarget(row, uninstdir);
                break;
            case INST_ROW_PRIVATE_CERT:
                setTarget(row, privatedir);
                break;
        }
    }
    // Called after the loop, so that a platform's hook can override rows set above.
    setMoreAgentFilesTargets();
}

// Needs the parameters and the migration results in place, since it only copies what the globals
// hold at this moment. Text longer than its record field is cut to fit, and later changes to the
// globals do not reach the returned record.
AgentConfRecord buildConfRecord() {
    // Value-initialised, so a field not assigned below is zero or empty rather than indeterminate.
    AgentConfRecord r{};
    const InstallParams& p = inst_params;
    copyText(r.agentVersion, sizeof r.agentVersion, agentVersion);
    r.agentID = agentID;
    copyText(r.scanGroup, sizeof r.scanGroup, p.scanGroup);
    copyText(r.server, sizeof r.server, p.server);
    r.port = p.port;
    r.securePort = p.securePort;
    r.clientAuthPort = p.clientAuthSecurePort;
    r.securityLevel = p.securityLevel;
    copyText(r.fips, sizeof r.fips, p.fipsEnabled);
    copyText(r.uri, sizeof r.uri, p.uri);
    copyText(r.organization, sizeof r.organization, p.organization);
    copyText(r.useProxy, sizeof r.useProxy, p.useProxy);
    copyText(r.proxyName, sizeof r.proxyName, p.proxyName);
    r.proxyPort = p.proxyPort;
    copyText(r.commonDir, sizeof r.commonDir, commonLogDir);
    r.traceSize = traceSize;
    // Five bytes, the size of the traceLevel global: four characters and the terminator.
    copyText(r.traceLevel, 5, traceLevel);
    r.traceFiles = traceFiles;
    r.msglogSize = msglogSize;
    r.msglogFiles = msglogFiles;
    // Both directories come from the command line; no response key replaces them.
    copyText(r.baseDir, sizeof r.baseDir, p.installDir);
    copyText(r.baseDataDir, sizeof r.baseDataDir, p.dataDir);
    copyText(r.tempDir, sizeof r.tempDir, p.agentTempDir);
    copyText(r.excludeDirs, sizeof r.excludeDirs, excludedDirs);
    copyText(r.userdata1, sizeof r.userdata1, usrdt1);
    copyText(r.userdata2, sizeof r.userdata2, usrdt2);
    copyText(r.userdata3, sizeof r.userdata3, usrdt3);
    copyText(r.assumeAutoFs, sizeof r.assumeAutoFs, assumeAutoFS);
    copyText(r.dsdEnabled, sizeof r.dsdEnabled, p.dsd);
    return r;
}

// The configuration file is written before the link, so a failure at a later step leaves the new
// file in place. Zero means failure for the two writers called here, whereas atomicSymlink returns
// zero for success.
int writeNewConfigurationFiles() {
    if (writeMainConfFile(confdir, buildConfRecord()) == 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error writing main configuration file.");
        return -3;
    }
    if (writeAdditionalConfFiles() == 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error writing additional configuration file(s).");
        return -20;
    }
    const std::string link = std::string(confdir) + kLogPropertiesName;
    // The properties file is linked and not copied, so it has to stay where it is after the
    // installation. loadOldLogFilters reads the previous settings through this same link name and
    // therefore has to run earlier.
    const char* source = inst_srcfiles[INST_ROW_LOG_PROPERTIES];
    // The link replaces whatever stood at its name in one rename; no shell
    // ever sees the source path.
    const int err = zor::atomicSymlink(link, source);
    if (err != 0) {
        struct stat st {};
        // stat follows links, so an existing file or a link that resolves is accepted with a
        // warning, while a dangling link does not count and gives -3.
        if (::stat(link.c_str(), &st) == 0) {
            ZOR_TRACE_MIN(ZOR_COMP_INSTALL,
                          "Warning: could not create/update link %s, but the file/link already exists, continuing...",
                          link.c_str());
            return 1;
        }
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: could not create link %s to %s (rc=%d)", link.c_str(), source, err);
        return -3;
    }
    ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "Link %s to %s created", link.c_str(), source);
    return 1;
}

int writeSignatureFile() {
    const std::string path = std::string(destdir) + kSignatureName;
    if (path.size() > kSignaturePathMax) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: signature file path %s is too long", path.c_str());
        return 1;
    }
    zor::AtomicFileOptions options;
    options.mode = kSignatureMode;
    options.keepExisting = false;
    if (const int err = zor::atomicRewrite(path, std::string(kSignatureBlanks, ' '), options); err != 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error: cannot write signature file %s (errno=%d)", path.c_str(), err);
        return 1;
    }
    return 0;
}

// Needs the targets from setFilesToCopy. A failure with the private certificate stops before the
// server certificate is touched; if the second one fails, the first has already been moved.
int copyAgentFilesNew() {
    // The private certificate never exists readable by others, not even
    // while it is being copied.
    if (!moveCertificate(INST_ROW_PRIVATE_CERT, &kPrivateCertMode)) return -4;
    if (!moveCertificate(INST_ROW_SERVER_CERT, nullptr)) return -4;
    return 0;
}

// Writes into the default files directory, not confdir; copyAgentIniFile then carries the
// configuration file across. The filter rows hold the defaults, or the values loadOldLogFilters
// put over them.
int writeConfigurationFiles() {
    if (writeMainConfFile(inst_params.defaultFilesDir, buildConfRecord()) == 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error writing main configuration file.");
        return -3;
    }
    if (writeMirrelConfFile(inst_params.defaultFilesDir, mirrelFilters, MIRREL_FILTER_ROWS) == 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error writing the component filters of %s%s.", inst_params.defaultFilesDir,
                  kLogPropertiesName);
        return -3;
    }
    if (writeAdditionalConfFiles() == 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error writing additional configuration file(s).");
        return -20;
    }
    return 1;
}

// Both directories must end in '/', because the file name is appended directly.
int copyAgentIniFile() {
    const std::string source = std::string(inst_params.defaultFilesDir) + kConfFileName;
    const std::string target = std::string(confdir) + kConfFileName;
    if (copyFile(source.c_str(), target.c_str()) != 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Error copying file %s to %s", source.c_str(), target.c_str());
        return -4;
    }
    return 0;
}

// Starts at row 1, so row 0 is not copied. Sources are kept, and the first failure ends the loop
// with the earlier rows already copied.
int copyAgentFiles() {
    for (int row = 1; row < INST_FILE_ROWS; ++row) {
        if (inst_srcfiles[row][0] == '\0') continue;
        // A row with a source but no target is a failure, not a skip; testing that first keeps an
        // empty path from reaching copyFile.
        if (inst_destfiles[row][0] == '\0' || copyFile(inst_srcfiles[row], inst_destfiles[row]) != 0) {
            ZOR_ERROR(ZOR_COMP_INSTALL, "Error copying file %s to %s", inst_srcfiles[row], inst_destfiles[row]);
            return -4;
        }
    }
    return 0;
}
