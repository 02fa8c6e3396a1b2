#include "agent/main/upload_data.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "agent/cache/prop_agent.h"
#include "agent/common/scan/scan_util.h"
#include "agent/common/system_info/system_scan.h"
#include "agent/common/trace/logger.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/owner_lock.h"
#include "agent/common/utility/zor_abs_time.h"
#include "agent/common/utility/zor_file.h"
#include "agent/common/utility/zor_string.h"
#include "agent/main/comm_mgr.h"
#include "agent/net/scp_protocol.h"
#include "agent/net/services.h"

namespace {

// The result types in upload order, with the message of a failed type (the
// full hardware scan's failure is only logged and the others follow).
struct UploadOrderRow {
    int type;
    const char* failText;
};
const UploadOrderRow kUploadOrder[] = {
    {ZOR_SCAN_FULL_HW, "zorAgentUploadDataCommand - Uploading Full HW scan data failed! Trying to upload rest of data."},
    {ZOR_SCAN_HW, "zorAgentUploadDataCommand - Uploading HW scan data failed!"},
    {ZOR_SCAN_LOCAL_SW, "zorAgentUploadDataCommand - Uploading SW scan data failed!"},
    {ZOR_SCAN_REMOTE_SW, "zorAgentUploadDataCommand - Uploading Remote SW scan data failed!"},
    {ZOR_SCAN_USE_REPORT, "zorAgentUploadDataCommand - Uploading Use scan data failed!"},
};

// The codes after which a request's files are deleted: taken, or rejected
// for good.
bool requestSettled(int code) {
    return code == ZOR_COMM_OK || code == AGENT_CODE_WRONG_FILE_CONTENT || code == AGENT_CODE_UNKNOWN_FILE;
}

// The names of a directory (1024-byte elements): a list, or nullptr after the
// message.
List* readNames(const char* directory) {
    List* names = createList(ZOR_DIR_SIZE);
    if (names == nullptr) return nullptr;
    if (listDirectory(directory, names) == 0) {
        ZOR_ERROR(ZOR_COMP_INVENTORY, "Error while reading directory: %s", directory);
        deleteList(names);
        return nullptr;
    }
    return names;
}

// The server's time put into a pending name: base + agent time + "-" +
// extension becomes base + agent time + "-" + server time + extension. A
// name whose agent time is not a number is left as it is.
void renamePending(const char* directory, const char* name) {
    const std::string text(name);
    const size_t extension = text.rfind('.');
    const size_t underscore = text.rfind('_');
    if (extension == std::string::npos || extension == 0 || underscore == std::string::npos) return;
    const size_t dash = text.rfind('-', extension);
    if (dash == std::string::npos || dash <= underscore || dash + 1 != extension) return;
    const std::string digits = text.substr(underscore + 1, dash - underscore - 1);
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) return;

    const ZorInt64 agentSeconds = static_cast<ZorInt64>(std::stoll(digits));
    const ZorInt64 serverSeconds = serverTimeFromAgentTime(agentSeconds * 1000) / 1000;
    const std::string renamed =
        text.substr(0, dash) + "-" + std::to_string(static_cast<long long>(serverSeconds)) + text.substr(extension);
    const std::string from = std::string(directory) + "/" + text;
    const std::string to = std::string(directory) + "/" + renamed;
    if (zor_frename(from.c_str(), to.c_str()) != 0)
        ZOR_ERROR(ZOR_COMP_INVENTORY, "Error while moving file %s to %s", from.c_str(), to.c_str());
}

// Only a regular file, never through a link, is sent: a directory or link
// that took a result's name would otherwise fail every run (or send what it
// points to).
bool regularFile(const char* directory, const char* name) {
    struct stat st {};
    const std::string path = std::string(directory) + "/" + name;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    ZOR_ERROR(ZOR_COMP_INVENTORY, "DataUpload: %s is not a regular file and is not uploaded", path.c_str());
    return false;
}

// Appends one file of a request: true, or false when its path does not fit.
bool addAttachment(List* files, const char* directory, const char* name, const char* contentType,
                   const char* contentName) {
    UploadFileEntry entry{};
    entry.serviceId = SCP_SERVICE_UPLOAD_DATA;
    if (!zor::joinText(entry.path, sizeof entry.path, {directory, "/", name}) ||
        !zor::joinText(entry.name, sizeof entry.name, {name}) ||
        !zor::joinText(entry.contentType, sizeof entry.contentType, {contentType}) ||
        !zor::joinText(entry.contentName, sizeof entry.contentName, {contentName}))
        return false;
    return append(files, &entry) == ZOR_LIST_OK;
}

// Deletes every file of a settled request.
void deleteRequestFiles(List* files) {
    for (auto* e = static_cast<UploadFileEntry*>(getNext(files, nullptr)); e != nullptr;
         e = static_cast<UploadFileEntry*>(getNext(files, e))) {
        if (zor_fremove(e->path) != 0)
            ZOR_ERROR(ZOR_COMP_INVENTORY, "DataUpload: Cannot delete following file: %s", e->path);
    }
}

// The request of one result file (and, for a hardware scan, the sub-capacity
// copies of the same agent and server time): its attachment list, or nullptr.
List* requestFiles(int type, const char* directory, const char* name, const char* contentName, List* names) {
    List* files = createList(sizeof(UploadFileEntry));
    if (files == nullptr) return nullptr;
    if (!addAttachment(files, directory, name, ZOR_UPLOAD_RESULT_CONTENT_TYPE, contentName)) {
        ZOR_ERROR(ZOR_COMP_INVENTORY, "Error, the path of %s does not fit", name);
        deleteList(files);
        return nullptr;
    }
    if (type == ZOR_SCAN_HW) {
        // "_" agent time "-" server time: the part the companions share.
        const std::string text(name);
        const size_t underscore = text.rfind('_');
        const size_t extension = text.rfind('.');
        const std::string part = underscore != std::string::npos && extension != std::string::npos &&
                                         extension > underscore
                                     ? text.substr(underscore, extension - underscore)
                                     : std::string();
        for (auto* other = static_cast<const char*>(getNext(names, nullptr)); other != nullptr && !part.empty();
             other = static_cast<const char*>(getNext(names, other))) {
            if (std::strstr(other, ZOR_SUBCAPACITY_BASE) == nullptr || std::strstr(other, part.c_str()) == nullptr ||
                !regularFile(directory, other))
                continue;
            ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "DataUpload: Uploading additionally following file: %s", other);
            if (!addAttachment(files, directory, other, ZOR_UPLOAD_SUBCAPACITY_CONTENT_TYPE, contentName))
                ZOR_ERROR(ZOR_COMP_INVENTORY, "Error, the path of %s does not fit", other);
        }
    }
    return files;
}

}  // namespace

int cmpListElemString(const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

int zorAgentUploadDataCommand(CommandRequest*, void*) {
    for (const auto& row : kUploadOrder) {
        const bool full = row.type == ZOR_SCAN_FULL_HW;
        if (uploadData(row.type, uploadDir, full ? 1 : 0) == 0) continue;
        ZOR_ERROR(ZOR_COMP_SERVICES, "%s", row.failText);
        if (!full) return 0;
    }
    return 1;
}

int uploadData(int type, const char* directory, int rename) {
    // One upload at a time; the same thread's upload inside an upload (a
    // rescan asked for in a reply) sends nothing: the outer one goes on.
    zor::OwnerLock::Hold hold(uploadDirLock);
    if (hold.nested()) {
        ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "DataUpload: An upload is already running in this thread; nothing more is sent now.");
        return 0;
    }

    ZorInt64 serviceTimeout = 0;
    getAgentCacheIntValue(AGENT_CACHE_SERVICE_TIMEOUT, &serviceTimeout);
    const int timeout = static_cast<uint16_t>(serviceTimeout);
    char base[ZOR_FILE_NAME_SIZE];
    char contentName[ZOR_FILE_NAME_SIZE];
    if (getUbeOutputFileBaseName(type, base) != 0 || getUploadFileServiceContentName(type, contentName) != 0) {
        ZOR_ERROR(ZOR_COMP_INVENTORY, "Error, cannot get uploading file content name: %d", type);
        return 0;
    }
    if (directory == nullptr || directory[0] == '\0') {
        ZOR_ERROR(ZOR_COMP_INVENTORY, "Error, null or empty output directory");
        return 0;
    }

    List* names = readNames(directory);
    if (names == nullptr) return 0;
    if (rename != 0) {
        for (auto* name = static_cast<const char*>(getNext(names, nullptr)); name != nullptr;
             name = static_cast<const char*>(getNext(names, name)))
            if (std::strstr(name, "-.") != nullptr) renamePending(directory, name);
        deleteList(names);
        names = readNames(directory);
        if (names == nullptr) return 0;
    }
    listSort(names, cmpListElemString);

    int result = 0;
    bool requested = false;
    for (auto* name = static_cast<const char*>(getNext(names, nullptr)); name != nullptr;
         name = static_cast<const char*>(getNext(names, name))) {
        // A name without the server's time waits for a later renaming pass.
        if (std::strstr(name, base) == nullptr || std::strstr(name, "-.") != nullptr || !regularFile(directory, name))
            continue;
        List* files = requestFiles(type, directory, name, contentName, names);
        if (files == nullptr) continue;
        requested = true;
        const int rc = ctrlCommService(nullptr, SCP_SERVICE_UPLOAD_DATA, files, nullptr, timeout);
        if (requestSettled(rc)) {
            if (rc == ZOR_COMM_OK)
                ZOR_TRACE_MIN(ZOR_COMP_INVENTORY,
                              "DataUpload: Data has been uploaded successfully and will be deleted from upload "
                              "directory.");
            else if (rc == AGENT_CODE_WRONG_FILE_CONTENT)
                ZOR_ERROR(ZOR_COMP_INVENTORY,
                          "DataUpload: Data has NOT been uploaded successfully because of wrong file content and will "
                          "be deleted from upload directory.");
            else
                ZOR_ERROR(ZOR_COMP_INVENTORY,
                          "DataUpload: Data has NOT been uploaded successfully because of unknown file being uploaded "
                          "and will be deleted from upload directory.");
            deleteRequestFiles(files);
            deleteList(files);
            continue;
        }
        ZOR_ERROR(ZOR_COMP_INVENTORY, "DataUpload: Data has NOT been uploaded successfully. It will be re-uploaded.");
        deleteList(files);
        result = rc;
        break;
    }
    deleteList(names);
    if (!requested) ZOR_TRACE_MIN(ZOR_COMP_INVENTORY, "DataUpload: No files to upload.");
    return result;
}
