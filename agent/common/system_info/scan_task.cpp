// Scan tasks: one scanner run and the hand-off of its result to the upload
// directory (declared in system_scan.h).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/cache/prop_agent.h"
#include "agent/common/scan/scan_util.h"
#include "agent/common/system_info/system_scan.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/owner_lock.h"
#include "agent/common/utility/zor_abs_time.h"
#include "agent/common/utility/zor_file.h"
#include "agent/net/services.h"
#include "agent/net/toolkit/md5.h"

zor::OwnerLock uploadDirLock;

namespace {

// The digest text of a file: 32 uppercase hexadecimal digits.
constexpr int kDigestText = 2 * ZOR_MD5_SIZE + 1;
// The piece size of the file digests.
constexpr int kDigestChunk = 64;

// The MD5 of a file as text: true, or false after the message.
bool fileDigest(const std::string& path, char text[kDigestText]) {
    zor::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "Could not open file %s for checksum calculation. Exiting.", path.c_str());
        return false;
    }
    unsigned char digest[ZOR_MD5_SIZE];
    if (hashMd5LL(kDigestChunk, fd.get(), digest) != 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "File %s MD5 checksum fail", path.c_str());
        return false;
    }
    hexdump(digest, text, ZOR_MD5_SIZE);
    return true;
}

// The agent time of a result's name: the server-synchronised time turned
// into agent time, in seconds.
ZorInt64 resultAgentTime() {
    int valid = 0;
    const ZorInt64 serverSeconds = getZorAbsTimeWithOffset(0, &valid);
    return agentTimeFromServerTime(serverSeconds * 1000) / 1000;
}

// The names in uploadDir.
std::vector<std::string> uploadEntries() {
    std::vector<std::string> names;
    zor::DirHandle dir(::opendir(uploadDir));
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir.get())) names.emplace_back(e->d_name);
    return names;
}

bool startsWith(const std::string& name, const std::string& prefix) { return name.compare(0, prefix.size(), prefix) == 0; }

// One file to hand over: where it comes from, the base of its name in
// uploadDir and its extension.
struct HandOffFile {
    std::string source;
    std::string base;
    const char* extension;
};

// Copies the files into uploadDir under base + T + "-" + extension, where T
// is the first agent time from t on that no pending or renamed file of any
// of the bases uses yet, so a pending result is never replaced and the
// files share their time. Each appears whole (temporary name, sync, link).
// The caller holds uploadDirLock. true, or false after the message with
// nothing left behind.
bool handOff(const std::vector<HandOffFile>& files, ZorInt64 t) {
    const std::vector<std::string> names = uploadEntries();
    // Only hand-offs write temporary files here, and they hold the lock: any
    // left now is what a killed run could not remove.
    for (const auto& name : names)
        if (startsWith(name, ZOR_HANDOFF_TEMP_PREFIX)) ::unlink((std::string(uploadDir) + "/" + name).c_str());

    for (;; ++t) {
        const std::string time = std::to_string(static_cast<long long>(t));
        bool taken = false;
        for (const auto& f : files)
            for (const auto& name : names) taken = taken || startsWith(name, f.base + time + "-");
        if (taken) continue;

        std::vector<std::string> made;
        bool clash = false;
        for (const auto& f : files) {
            const std::string target = std::string(uploadDir) + "/" + f.base + time + "-" + f.extension;
            const int rc = zor_fcopy_new(f.source.c_str(), target.c_str(), ZOR_HANDOFF_TEMP_PREFIX);
            if (rc == ZOR_FCOPY_OK) {
                made.push_back(target);
                continue;
            }
            for (const auto& m : made) ::unlink(m.c_str());
            // A name that appeared since the listing: the next time is tried.
            if (rc == ZOR_FCOPY_EXISTS) {
                clash = true;
                break;
            }
            ZOR_ERROR(ZOR_COMP_SYSTEM, "Error: copying %s to %s", f.source.c_str(), target.c_str());
            return false;
        }
        if (!clash) {
            for (const auto& m : made) ZOR_TRACE_MIN(ZOR_COMP_SYSTEM, "Scan result %s handed over for upload", m.c_str());
            return true;
        }
    }
}

}  // namespace

int hexdump(const unsigned char* bytes, char* out, int n) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < n; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    out[2 * (n > 0 ? n : 0)] = '\0';
    return n;
}

int runUBEtask(int type, int force) {
    const ZorInt64 t = resultAgentTime();

    const int run = invokeUBEscanner(type);
    if (run == ZOR_SCAN_NOTHING_TO_RUN) return ZOR_SCAN_TASK_NOTHING_HANDED;
    if (run != ZOR_SCAN_OK) return ZOR_SCAN_TASK_FAILED;
    if (type == ZOR_SCAN_USE_SETUP || type == ZOR_SCAN_USE_SNAPSHOT) {
        writeAllToAgentCache();
        return ZOR_SCAN_TASK_DONE;
    }

    char output[ZOR_SCAN_PATH_SIZE];
    if (const int rc = getOutputFilePath(type, output, sizeof output); rc != 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "Error - output file path could not be determined, rc=%d", rc);
        return ZOR_SCAN_TASK_FAILED;
    }

    char newResult[kDigestText] = "";
    char newSubcapacity[kDigestText] = "";
    std::string subcapacity;
    if (type == ZOR_SCAN_HW) {
        char oldResult[AGENT_CACHE_CHAR_SIZE];
        if (!fileDigest(output, newResult)) return ZOR_SCAN_TASK_FAILED;
        if (getAgentCacheCharValue(AGENT_CACHE_HW_SCAN_CHECKSUM, oldResult, sizeof oldResult) != 0) {
            ZOR_ERROR(ZOR_COMP_SYSTEM, "ERROR calling getAgentCacheCharValue()");
            return ZOR_SCAN_TASK_FAILED;
        }
        ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "Scan results checksums calculated: new=%s, old=%s", newResult, oldResult);
        const bool changed = std::strcmp(newResult, oldResult) != 0;

        bool subcapacityChanged = false;
        const std::string candidate = std::string(confDir) + "/" + ZOR_SUBCAPACITY_FILE;
        if (fileExists(candidate.c_str()) != 0) {
            char oldSubcapacity[AGENT_CACHE_CHAR_SIZE];
            if (!fileDigest(candidate, newSubcapacity)) return ZOR_SCAN_TASK_FAILED;
            if (getAgentCacheCharValue(AGENT_CACHE_QAM_SUBCAPACITY_CHECKSUM, oldSubcapacity,
                                       sizeof oldSubcapacity) != 0) {
                ZOR_ERROR(ZOR_COMP_SYSTEM, "ERROR calling getAgentCacheCharValue()");
                return ZOR_SCAN_TASK_FAILED;
            }
            ZOR_TRACE_MAX(ZOR_COMP_SYSTEM, "qamsubcapacity.cfg checksums calculated: new=%s, old=%s", newSubcapacity,
                          oldSubcapacity);
            subcapacityChanged = std::strcmp(newSubcapacity, oldSubcapacity) != 0;
            subcapacity = candidate;
        }
        if (!subcapacityChanged && force == 0 && !changed) {
            ZOR_TRACE_MID(ZOR_COMP_SYSTEM, "Scan results checksum did not change. Scan will not be copied to upload.");
            return ZOR_SCAN_TASK_NOTHING_HANDED;
        }
    }

    char base[ZOR_FILE_NAME_SIZE];
    if (getUbeOutputFileBaseName(type, base) != 0) {
        ZOR_ERROR(ZOR_COMP_SYSTEM, "ERROR calling getUbeOutputFileBaseName(), scan_type=%d", type);
        return ZOR_SCAN_TASK_FAILED;
    }
    // The sub-capacity copy is made first: an upload that finds the result
    // finds its companion beside it.
    std::vector<HandOffFile> files;
    if (!subcapacity.empty()) files.push_back({subcapacity, ZOR_SUBCAPACITY_BASE, ".cfg"});
    files.push_back({output, base, ".gz"});
    {
        zor::OwnerLock::Hold hold(uploadDirLock);
        if (!handOff(files, t)) return ZOR_SCAN_TASK_FAILED;
    }

    if (type == ZOR_SCAN_HW) {
        if (setAgentCacheCharValue(AGENT_CACHE_HW_SCAN_CHECKSUM, newResult) != 0) {
            ZOR_ERROR(ZOR_COMP_SYSTEM,
                      "ERROR calling setAgentCacheCharValue() to set new HW scan checksum in agent.properties");
            return ZOR_SCAN_TASK_FAILED;
        }
        if (!subcapacity.empty() && setAgentCacheCharValue(AGENT_CACHE_QAM_SUBCAPACITY_CHECKSUM, newSubcapacity) != 0) {
            ZOR_ERROR(ZOR_COMP_SYSTEM,
                      "ERROR calling setAgentCacheCharValue() to set new qamsubcapacity.cfg file checksum in "
                      "agent.properties");
            return ZOR_SCAN_TASK_FAILED;
        }
    }
    writeAllToAgentCache();
    return ZOR_SCAN_TASK_DONE;
}
