// The scanner files: names by type and version, downloads (service 26) and
// local copies, the presence test and the clean-up of outdated files.
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/cache/prop_agent.h"
#include "agent/common/os_utils/os_utils_unix.h"
#include "agent/common/scan/scan_util.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/prop.h"
#include "agent/common/utility/zor_file.h"
#include "agent/main/cmdfuncs.h"
#include "agent/main/comm_mgr.h"
#include "agent/net/scp_protocol.h"
#include "agent/net/services.h"

namespace {

// The version check: the key of a file (its prefix, with the directory of a
// catalogue in front), the parameter of its major version, and that of its
// minor version (0 for configurations, whose minor is not recorded).
struct VersionCheckRow {
    // Compared whole with prefix or directory + "/" + prefix as isScannerFileAllowed builds it, so
    // it must keep the trailing "_" and, for a catalogue, the leading "/".
    const char* key;
    int major;
    // 0 doubles as the marker for "compare majors only", so a row that names a real minor
    // parameter needs a nonzero id.
    int minor;
};
// At most one row can match a file, since keys are compared for equality and not as prefixes; the
// order of rows therefore has no effect. A key must contain no digit, because
// tokenizeScannerFilename ends the prefix at the first one. A file type without a row here is
// never removed by the clean-up.
constexpr VersionCheckRow kVersionChecks[] = {
    {"qam_hw_config_", AGENT_CACHE_HW_SCAN_CONFIG_VERSION, 0},
    {"qam_fullhw_config_", AGENT_CACHE_FULL_HW_SCAN_CONFIG_VERSION, 0},
    {"qam_local_sw_config_", AGENT_CACHE_SW_SCAN_CONFIG_VERSION, 0},
    {"qam_remote_sw_config_", AGENT_CACHE_REMOTE_SW_SCAN_CONFIG_VERSION, 0},
    {"qam_use_config_", AGENT_CACHE_USE_SIGNATURES_VERSION, 0},
    {"/Windows/catalog_", AGENT_CACHE_CATALOG_MAJOR_VERSION_WINDOWS, AGENT_CACHE_CATALOG_MINOR_VERSION_WINDOWS},
    {"/Solaris/catalog_", AGENT_CACHE_CATALOG_MAJOR_VERSION_SOLARIS, AGENT_CACHE_CATALOG_MINOR_VERSION_SOLARIS},
    {"/Qorix/catalog_", AGENT_CACHE_CATALOG_MAJOR_VERSION_QORIX, AGENT_CACHE_CATALOG_MINOR_VERSION_QORIX},
    {"/HPUX/catalog_", AGENT_CACHE_CATALOG_MAJOR_VERSION_HPUX, AGENT_CACHE_CATALOG_MINOR_VERSION_HPUX},
    {"/Vemko/catalog_", AGENT_CACHE_CATALOG_MAJOR_VERSION_VEMKO, AGENT_CACHE_CATALOG_MINOR_VERSION_VEMKO},
    {"/Linux/catalog_", AGENT_CACHE_CATALOG_MAJOR_VERSION_LINUX, AGENT_CACHE_CATALOG_MINOR_VERSION_LINUX},
};

// A local source directory is refused from this length on.
constexpr size_t kSourceDirLimit = 512;
// The longest FileVersion text taken from a reply.
constexpr size_t kReplyVersionLimit = 255;

std::string decimal(ZorInt64 value) {
    char text[ZOR_INT64_TEXT_SIZE];
    zorInt64toA(text, value);
    return text;
}

// Writes both parts even when the minor is 0, so version 7 becomes "7.0". File names and the
// request to the server use this same form.
std::string versionText(ZorVersion v) { return decimal(v.major) + "." + decimal(v.minor); }

// The directory of a platform's files: scannerDir itself for the
// configurations (no platform), else the directory its catalogues live in.
bool platformDirectory(const char* platform, std::string& out) {
    // Configurations have no platform and lie directly in scannerDir, which is why their keys in
    // kVersionChecks carry no directory.
    if (platform == nullptr || platform[0] == '\0') {
        out = scannerDir;
        return true;
    }
    char catalogue[ZOR_SCANNER_NAME_SIZE];
    // The version 0, 0 is a placeholder: only the directory part of the path is wanted, and the
    // file name is cut off at the last slash below.
    if (createCatalogFilePath(platform, 0, 0, catalogue, sizeof catalogue) != 0) return false;
    char* slash = std::strrchr(catalogue, '/');
    if (slash == nullptr) return false;
    *slash = '\0';
    out = catalogue;
    return true;
}

// The platform's directory, made with its parents when missing.
bool makePlatformDirectory(const char* platform, std::string& out) {
    // The path must be worked out first, since zor_mkdir takes the text that platformDirectory has
    // just put into out.
    if (!platformDirectory(platform, out) || zor_mkdir(out.c_str()) != 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "Could not create %s directory.", out.c_str());
        return false;
    }
    return true;
}

// One part of a version text: false when it is not a number.
bool versionPart(const std::string& text, ZorInt64* value) { return stringToZorInt64(text.c_str(), value) == 1; }

// "major.minor" (or "major") as a version.
bool parseVersionText(const std::string& text, ZorVersion* out) {
    const size_t dot = text.find('.');
    ZorVersion v{0, 0};
    if (dot == std::string::npos) {
        if (!versionPart(text, &v.major)) return false;
    } else if (!versionPart(text.substr(0, dot), &v.major) || !versionPart(text.substr(dot + 1), &v.minor)) {
        return false;
    }
    *out = v;
    return true;
}

// 1 when name is base followed by an extension (one "." and no other): the
// file of exactly that version, "catalog_4.10.zip" not being one of 4.1.
bool isFileOfBase(const char* name, const char* base) {
    const size_t n = std::strlen(base);
    if (std::strncmp(name, base, n) != 0) return false;
    return name[n] == '\0' || (name[n] == '.' && std::strchr(name + n + 1, '.') == nullptr);
}

// 1 when the directory holds the file of base (any extension).
int holdsFileOf(const std::string& dir, const char* base) {
    List* names = createList(static_cast<int>(ZOR_SCANNER_NAME_SIZE));
    if (names == nullptr) return -1;
    int found = 0;
    if (listDirectory(dir.c_str(), names) == 1) {
        for (auto* n = static_cast<char*>(getNext(names, nullptr)); n != nullptr && found == 0;
             n = static_cast<char*>(getNext(names, n)))
            if (isFileOfBase(n, base)) found = 1;
    }
    deleteList(names);
    return found;
}

// Walk callback of the clean-up: removes a file that no longer matches.
int removeOutdated(const char* dir, const char* name, int isDirectory, void*) {
    if (isDirectory != 0) return 1;
    const size_t root = std::strlen(scannerDir);
    // Turns the full directory into the form the keys use: scannerDir + "/Linux" leaves "/Linux",
    // and scannerDir itself leaves an empty text.
    const char* relative = std::strncmp(dir, scannerDir, root) == 0 ? dir + root : "";
    if (isScannerFileAllowed(name, relative) == 1) return 1;
    const std::string path = std::string(dir) + "/" + name;
    if (zor_fremove(path.c_str()) == 0)
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "%s removed.", path.c_str());
    else
        ZOR_ERROR(ZOR_COMP_SERVICES, "Could not remove %s.", path.c_str());
    return 1;
}

}  // namespace

ZorVersion makeZorVersion(ZorInt64 major, ZorInt64 minor) { return ZorVersion{major, minor}; }

int cmpZorVersion(ZorVersion a, ZorVersion b) {
    // The minors count only when the majors are equal, and they are compared as numbers, not as
    // decimals: 4.10 is greater than 4.9.
    if (a.major != b.major) return a.major > b.major ? 1 : -1;
    if (a.minor != b.minor) return a.minor > b.minor ? 1 : -1;
    return 0;
}

// On an error buf is left untouched, so a caller that ignores the result must fill it beforehand,
// as updateScannerFileRemote does. The name has no extension; callers add one or match any.
int buildScannerFileBasename(char* buf, int fileType, ZorVersion version) {
    char prefix[ZOR_FILE_NAME_SIZE];
    const int rc = getDownloadedFileName(fileType, prefix);
    if (rc != 0) return rc;
    const std::string base = prefix + versionText(version);
    // A size equal to the buffer is refused too, as the terminating zero needs the last byte.
    if (base.size() >= ZOR_SCANNER_NAME_SIZE) return SCP_INTERNAL_ERROR;
    std::memcpy(buf, base.c_str(), base.size() + 1);
    return 0;
}

void stripOsSepChar(char* text) {
    if (text == nullptr) return;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '/' || text[n - 1] == '\\')) text[--n] = '\0';
}

// Builds the request as a property list, sends it through ctrlCommService and reads version and
// hash from the reply. Both lists belong to this function and are freed on every path. The outputs
// are written only after the delivered version has been parsed, so with any result but 1 they keep
// what the caller put there.
int zorDownloadFileFunction(int fileType, const char* osName, const char* destinationDir, ZorInt64 hash,
                            ZorVersion version, ZorInt64* outHash, ZorVersion* outVersion) {
    List* request = nullptr;
    const std::string type = std::to_string(fileType);
    // Configurations come without a platform; the request then names the agent's own.
    const char* platform = osName != nullptr && osName[0] != '\0' ? osName : ZOR_AGENT_PLATFORM;
    // The chain stops at the first property that cannot be added; the part of the list built so
    // far is still freed.
    if (addPropToList(&request, SCP_FILE_VERSION_PROPERTY, versionText(version).c_str()) != 0 ||
        addPropToList(&request, SCP_FILE_HASH_PROPERTY, decimal(hash).c_str()) != 0 ||
        addPropToList(&request, "osName", platform) != 0 ||
        addPropToList(&request, SCP_FILE_TYPE_PROPERTY, type.c_str()) != 0 ||
        addPropToList(&request, SCP_FILE_DEST_PATH_PROPERTY, destinationDir != nullptr ? destinationDir : "") != 0) {
        deletePropList(request);
        return 5;
    }
    List* reply = createList(sizeof(PropEntry));
    if (reply == nullptr) {
        deletePropList(request);
        return 5;
    }
    ZorInt64 timeout = 0;
    getAgentCacheIntValue(AGENT_CACHE_SERVICE_TIMEOUT, &timeout);
    const int r = ctrlCommService(nullptr, SCP_SERVICE_DOWNLOAD_FILE, request, reply,
                                  static_cast<uint16_t>(timeout));
    deletePropList(request);
    rmPropEntry(reply, SCP_FILE_DEST_PATH_PROPERTY);

    int result = 0;
    switch (r) {
        case ZOR_COMM_OK: {
            const char* delivered = getPropValueNoTrace(reply, SCP_FILE_VERSION_PROPERTY);
            std::string text = delivered != nullptr ? delivered : "";
            if (text.size() > kReplyVersionLimit) text.resize(kReplyVersionLimit);
            ZorVersion got{0, 0};
            // Without a readable version the caller could not record what it now has, so the call
            // counts as failed (0) even though the service reported success.
            if (!parseVersionText(text, &got)) {
                ZOR_ERROR(ZOR_COMP_CATALOG,
                          "zorDownloadFileFunction - File downloaded properly but failed on file version conversion "
                          "from string to int!");
                break;
            }
            if (outVersion != nullptr) *outVersion = got;
            if (outHash != nullptr) {
                const char* h = getPropValueNoTrace(reply, SCP_FILE_HASH_PROPERTY);
                // A reply without a hash is treated as hash 0.
                stringToZorInt64(h != nullptr ? h : "0", outHash);
            }
            result = 1;
            break;
        }
        case ZOR_COMM_NO_CONNECTION:
            ZOR_TRACE_MID(ZOR_COMP_CATALOG, "zorDownloadFileFunction - Connection problems (no connection), do nothing");
            result = 3;
            break;
        // Leaves result at 0, so a caller cannot tell "nothing new" from a failure; either way it
        // keeps the version it has.
        case ZOR_COMM_NOTHING_NEW:
            ZOR_TRACE_MID(ZOR_COMP_CATALOG, "zorDownloadFileFunction - no action to be done. Return.");
            break;
        default:
            ZOR_ERROR(ZOR_COMP_CATALOG,
                      "zorDownloadFileFunction - Unknown return code %d from ctrlCommService! Internal error!", r);
            break;
    }
    deletePropList(reply);
    return result;
}

ZorVersion updateScannerFileRemote(int fileType, const char* platform, ZorInt64 hash, ZorVersion current,
                                   ZorInt64* outHash) {
    std::string dir;
    if (!makePlatformDirectory(platform, dir)) return current;
    // The request carries current, not the version the caller hopes for, and the reply decides
    // what got becomes. The version returned may therefore differ from the wanted one.
    ZorVersion got = current;
    if (zorDownloadFileFunction(fileType, platform, dir.c_str(), hash, current, outHash, &got) != 1) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "Could not download file of type %d from server.", fileType);
        return current;
    }
    // Starts empty because the result of buildScannerFileBasename is not checked: the name serves
    // only the trace line, and a failure there must not undo a finished download.
    char base[ZOR_SCANNER_NAME_SIZE] = "";
    buildScannerFileBasename(base, fileType, got);
    ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "Downloaded %s from server.", base);
    return got;
}

ZorVersion updateScannerFileLocal(int fileType, const char* sourceDir, const char* platform, ZorVersion current,
                                  ZorVersion wanted) {
    // Trailing separators go first, since the joins below add their own "/" and the length limit
    // is meant for the bare directory.
    std::string source = sourceDir != nullptr ? sourceDir : "";
    while (!source.empty() && (source.back() == '/' || source.back() == '\\')) source.pop_back();
    std::string dir;
    if (!makePlatformDirectory(platform, dir)) return current;
    char base[ZOR_SCANNER_NAME_SIZE];
    if (buildScannerFileBasename(base, fileType, wanted) != 0) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "Could not build basename.");
        return current;
    }
    if (source.size() >= kSourceDirLimit) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "Wrong source directory");
        return current;
    }
    // Catalogues are looked up in a sub-directory named after the platform, configurations in the
    // source directory itself. This comes after the length check, so the limit covers only the
    // directory the caller gave.
    if (platform != nullptr && platform[0] != '\0') source = source + "/" + platform;
    std::string supported;
    // The first extension found wins: with both a zip and an xml of the wanted version, the zip is
    // taken. If its copy fails the search ends there, and the other extensions are not tried.
    for (const char* extension : ZOR_SCANNER_LOCAL_EXTENSIONS) {
        // Grows along with the search, so it holds the complete list, "zip xml gz", by the time
        // the error after the loop prints it.
        supported += supported.empty() ? extension : std::string(" ") + extension;
        const std::string name = std::string(base) + "." + extension;
        if (fileExists((source + "/" + name).c_str()) == 0) continue;
        if (moveFile(dir.c_str(), ("/" + name).c_str(), source.c_str()) != 0) {
            ZOR_ERROR(ZOR_COMP_SERVICES, "Could not copy %s from %s to %s.", name.c_str(), source.c_str(),
                      dir.c_str());
            return current;
        }
        ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "Copied %s from %s.", name.c_str(), source.c_str());
        return wanted;
    }
    ZOR_ERROR(ZOR_COMP_SERVICES, "File of type %d not found in %s. Supported extensions: %s", fileType,
              source.c_str(), supported.c_str());
    return current;
}

ZorVersion updateScannerFile(int fileType, const char* localDir, const char* platform, ZorInt64 hash,
                             ZorVersion current, ZorVersion wanted, ZorInt64* outHash) {
    // Equal versions do not prove that the file exists, so the directory is searched before the
    // fetch is skipped. With different versions the search is left out and the fetch is tried at
    // once.
    if (cmpZorVersion(current, wanted) == 0) {
        // 0.0 on both sides means that no version is recorded or asked for, so there is no file to
        // look for.
        if (current.major == 0 && current.minor == 0) return current;
        char base[ZOR_SCANNER_NAME_SIZE];
        std::string dir;
        if (buildScannerFileBasename(base, fileType, current) != 0 || !platformDirectory(platform, dir))
            return current;
        // Present already (or the directory cannot be searched): nothing to fetch.
        if (holdsFileOf(dir, base) != 0) return current;
    }
    // A given localDir settles the source: when the local copy fails, current is returned and the
    // server is not asked.
    if (localDir != nullptr && localDir[0] != '\0')
        return updateScannerFileLocal(fileType, localDir, platform, current, wanted);
    return updateScannerFileRemote(fileType, platform, hash, current, outHash);
}

int tokenizeScannerFilename(const char* name, char* prefixOut, ZorVersion* versionOut, char* extensionOut) {
    if (name == nullptr || std::strlen(name) >= ZOR_SCANNER_NAME_SIZE) return 0;
    const std::string whole(name);
    // The extension starts at the last dot and the version at the first digit before it:
    // "catalog_4.10.zip" gives "catalog_", 4.10 and ".zip". Nothing is written to the outputs
    // until all three parts are found, and each output may be null.
    const size_t dot = whole.rfind('.');
    if (dot == std::string::npos) return 0;
    const std::string stem = whole.substr(0, dot);
    const size_t digit = stem.find_first_of("0123456789");
    if (digit == std::string::npos) return 0;
    ZorVersion version{0, 0};
    if (!parseVersionText(stem.substr(digit), &version)) return 0;
    if (prefixOut != nullptr) std::snprintf(prefixOut, ZOR_SCANNER_NAME_SIZE, "%s", stem.substr(0, digit).c_str());
    if (extensionOut != nullptr) std::snprintf(extensionOut, ZOR_SCANNER_NAME_SIZE, "%s", whole.c_str() + dot);
    if (versionOut != nullptr) *versionOut = version;
    return 1;
}

// Removal needs proof: a name that does not split, a key without a row and a recorded version that
// cannot be read all keep the file. The recorded versions must be up to date before a clean-up, or
// a newly fetched file with a higher major would be judged against the old one and removed.
int isScannerFileAllowed(const char* name, const char* relativeDir) {
    char prefix[ZOR_SCANNER_NAME_SIZE];
    char extension[ZOR_SCANNER_NAME_SIZE];
    ZorVersion version{0, 0};
    if (tokenizeScannerFilename(name, prefix, &version, extension) != 1) return 1;
    std::string key = prefix;
    // Puts the directory in front, so a catalogue is checked against its own platform's versions:
    // "/Linux" and "catalog_" give "/Linux/catalog_".
    if (relativeDir != nullptr && relativeDir[0] != '\0') key = std::string(relativeDir) + "/" + key;
    for (const VersionCheckRow& row : kVersionChecks) {
        if (key != row.key) continue;
        ZorInt64 major = 0;
        // A recorded version that cannot be read removes nothing.
        if (getAgentCacheIntValue(row.major, &major) != 0) return 1;
        // For a configuration only the major decides; with 12 recorded, 12.0 stays and both 11.0
        // and 13.0 go.
        if (row.minor == 0) return version.major == major ? 1 : 0;
        ZorInt64 minor = 0;
        if (getAgentCacheIntValue(row.minor, &minor) != 0) return 1;
        // Lower minors of the recorded major are kept as well: with 4.3 recorded, 4.1 and 4.3
        // stay, while 4.4, 3.9 and 5.0 are removed.
        return version.major == major && version.minor <= minor ? 1 : 0;
    }
    return 1;
}

void cleanUpScannerDir(const char* relativeDir) {
    // A null relativeDir means all of scannerDir. Otherwise it must begin with "/", because it is
    // appended without a separator.
    const std::string dir = std::string(scannerDir) + (relativeDir != nullptr ? relativeDir : "");
    ZOR_TRACE_MIN(ZOR_COMP_SERVICES, "Cleaning up outdated files in %s directory.", dir.c_str());
    foreachDirEntry(dir.c_str(), removeOutdated, nullptr, 1);
}
