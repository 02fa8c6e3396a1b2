// The service exchange layer: one protocol service run against the server
// (executeService) and one file downloaded by GET (retrieveFile), with the
// settings every exchange needs (default server URL and proxy, agent id,
// organisation, the SubjectID header, the directory of redirected replies).
// It builds the request with the HTTP client, lets the service's writer add
// its lines, attaches files, reads the reply through the service's reader,
// follows a redirection and fills the caller's ServiceControlData from the
// result line. Results are service codes (scp_protocol.h).
//
// Downloads never replace a file with a partial one: the bytes go to a new
// file beside the target, renamed over it only once the download is whole.
//
// The settings are written by initServices, changeDefaultSettings and
// closeServices, and read by the exchanges; several exchanges may run at once.
#pragma once

#include <cstdint>

#include "agent/common/utility/unix/linux/int64.h"

struct List;
struct Proxy;
struct ServiceControlData;
struct Stream;
struct StringBuffer;
struct Url;

// Element of the attachment list of services 20 and 25.
struct UploadFileEntry {
    int serviceId;         // 25 for Upload Data
    char path[1025];       // file to send
    char name[1025];       // file name shown in the part header
    char contentType[199];
    char contentName[199]; // the part's form-data name
};

// Element of the attachment list of service 22.
struct RemoteInventoryUpload {
    char name[32];
    int value;
    char line1[128];
    char line2[1024];
    char line3[1024];
    char path[1025];
    char fileName[1025];
    char contentType[199];
    char formName[199];
};

// File types of the name tables.
enum ZorFileType : int {
    ZOR_FILE_HW_SCAN = 0,
    ZOR_FILE_FULL_HW_SCAN = 1,
    ZOR_FILE_LOCAL_SW_SCAN = 2,
    ZOR_FILE_REMOTE_SW_SCAN = 3,
    ZOR_FILE_USAGE_CONFIG = 4,  // names of downloads only
    ZOR_FILE_CATALOG = 5,       // names of downloads only
    ZOR_FILE_USAGE_SCAN = 6,    // names of scanner output and uploads only
};

// Properties of a Download File request and reply.
inline constexpr const char* SCP_FILE_VERSION_PROPERTY = "FileVersion";
inline constexpr const char* SCP_FILE_HASH_PROPERTY = "FileHash";
inline constexpr const char* SCP_FILE_DEST_PATH_PROPERTY = "fileDestinationPath";
inline constexpr const char* SCP_FILE_TYPE_PROPERTY = "fileType";

// Size of the text buffers of the file-name functions.
inline constexpr int ZOR_FILE_NAME_SIZE = 1024;

// ---- Settings ----

// Copies url (may be null: no default) and proxy (may be null), keeps the
// agent id, organisation (255 characters), download directory (255) and a
// SubjectID header of subjectIdValue. 1, or -1 when memory runs out.
int initServices(const Url* url, const Proxy* proxy, ZorInt64 agentId, const char* organization,
                 const char* subjectIdValue, const char* downloadPath);
// Replaces each argument that is not null; the new URL, proxy and header are
// made first, and when one cannot be nothing changes and the result is 8.
// Else 0.
int changeDefaultSettings(const Url* url, const Proxy* proxy, const ZorInt64* agentId, const char* organization,
                          const char* subjectIdValue, const char* downloadPath);
// Frees the SubjectID header, the default URL and the default proxy.
void closeServices();

// ---- Exchanges ----

// Runs one service. url and proxy: null for the defaults. request and reply
// are the service's records (service_bodies.h); attachments a List of
// UploadFileEntry (RemoteInventoryUpload for service 22) or null; timeout in
// seconds (0: 180). A service code.
int executeService(const Url* url, const Proxy* proxy, int serviceId, void* request, List* attachments, void* reply,
                   ServiceControlData* control, int timeout);
// GET of url (null: the default) through proxy (null: the default) into the
// file path; with appendName the last segment of the URL's path is first
// appended to path (size bytes). A service code.
int retrieveFile(const Url* url, const Proxy* proxy, char* path, int size, int timeout, int appendName);

// ---- Bodies and downloads ----

// One file part per UploadFileEntry, then the closing delimiter. 1, or -1.
int processMultipartContent(Stream* stream, List* list);
// Per RemoteInventoryUpload its text part and its file part, then the
// closing delimiter. 1, or -1.
int processRemoteInventoryFile(Stream* stream, List* list);
// Copies a reply body into the file path, each line ended by LF, up to the
// result line, which stays in buffer. The file replaces an older one only
// when that line is a valid result line. 0, 4 when the reply was cut, or 6.
int zorWriteStreamToFile(const char* path, Stream* stream, StringBuffer* buffer);
// The text from the last "." of the URL's last path segment (at most size -
// 1 characters) into a cleared buffer; 6 when there is none, else 0.
int getFileExtentionFromUrl(const Url* url, char* buffer, int size);

// ---- File names (ZOR_FILE_NAME_SIZE-byte buffers; 0, or 6 for an unknown type) ----

int getDownloadedFileName(int type, char* buffer);
int getUbeOutputFileBaseName(int type, char* buffer);
int getUploadFileServiceContentName(int type, char* buffer);

// ---- MD5 texts ----

// MD5 of the text's bytes, its first 8 bytes read little-endian with bit 63
// cleared. 0, or 1 when the digest fails.
int zor_hashMD5(const char* text, ZorUInt64* value);
// 32 lowercase hexadecimal digits of a 16-byte digest and a NUL. 0.
int hash16to32(const unsigned char* digest, char* text);
// The reverse: 0 for exactly 32 digits, 1 otherwise (bytes already converted stay).
int hash32to16(const char* text, unsigned char* digest);
// The Base64 text of the MD5 of the text's bytes into out (24 characters, no
// NUL), its length into *length. 0, or 1 when the digest or the encoding fails.
int calculateHash(const char* text, int* length, char* out);
