// The service-specific parts of request and reply bodies: one writer per
// service that sends its own request lines after the common properties, one
// reader per service that receives its own reply lines before the result
// line, and the two tables through which the exchange layer finds them by
// service number. Writers return 0, or 3 when a write fails; readers are
// given the reply's first line in the line buffer when the exchange layer has
// already read it, and return 0 or a service code (scp_protocol.h).
#pragma once

#include "agent/common/utility/unix/linux/int64.h"
#include "agent/net/scp_protocol.h"

struct List;
struct Stream;
struct StringBuffer;

// ---- Records ----

struct CatalogRequest {
    char name[32];
    int number;
    ZorInt64 timestamp;  // the catalogue timestamp the caller holds
};

struct CatalogReply {
    int kind;
    ZorInt64 timestamp;  // the caller's cached timestamp in, the new one out
    List* components;    // of CatalogComponent
    List* signatures;    // of CatalogSignature
    ZorInt64 trailer;
    int count;           // rows read in the current table
};

struct CatalogComponent {
    ZorInt64 id;
    int second;
    int third;
    int fourth;
};

struct CatalogSignature {
    char fileName[256];
    ZorInt64 third;
    int fourth;
    int fifth;
    char value[256];
    char valuePresent;        // 0 when the value was "&nil;"
    ZorInt64 first;
    char* extendedSignature;  // owned copy, null when absent
    List* componentIds;       // of ZorInt64
};

struct SelfUpdateReply {
    char installArgs[256];
    List* files;              // elements char[256], made by the caller
    char scriptName[255];
    char scriptText[4096];
    char responseLine[1024];
};
inline constexpr int SELF_UPDATE_FILE_SIZE = 256;

struct OfflineRequestEntry {
    char text[64];
    ZorUInt64 second;
    int time1;  // seconds
    int time2;  // seconds
    ZorUInt64 fifth;
    ZorUInt64 sixth;
    int sixthPresent;
};

struct OfflineRequest {
    ZorInt64 first;
    List* entries;  // of OfflineRequestEntry
};

struct InventoryRecord {
    ZorUInt64 id;
    char text[2004];
    ZorUInt64 value;
    int present;  // 0: text and value are sent as "&nil;"
    ZorUInt64 fourth;
    int fifth;
};

struct InventoryUpload {
    ZorInt64 first;
    ZorInt64 second;
    ZorInt64 third;
    List* records;  // of InventoryRecord
};

struct HwScanUpload {
    ZorInt64 value;
    List* files;  // of UploadFileEntry: the exchange's attachments
};

struct RemoteInventoryEntry {
    char name[128];
    char text[1024];
    int number;
};

struct RemoteInventoryFile {
    char first[256];
    char third[1024];
    char second[1024];
    int fourth;  // low 32 bits of the row's fourth field
};

// ---- Tables ----

typedef int (*ScpSendFunction)(Stream* body, void* request);
typedef int (*ScpReceiveFunction)(Stream* reply, void* record, StringBuffer* line);

// By service number 0 to 26; null: none.
extern ScpSendFunction sendFunctions[SCP_SERVICE_COUNT];
extern ScpReceiveFunction receiveFunctions[SCP_SERVICE_COUNT];

// Read or replace an entry (service 0 to 26, checked by the caller); 0.
int getSendFunction(int service, ScpSendFunction* writer);
int setSendFunction(int service, ScpSendFunction writer);
int getReceiveFunction(int service, ScpReceiveFunction* reader);
int setReceiveFunction(int service, ScpReceiveFunction reader);

// The catalogue reader's line buffer, as it starts.
inline constexpr int CATALOG_LINE_BUFFER_SIZE = 2098176;

// ---- Writers ----

// One line per property of the List of PropEntry: name "=" value, cut to
// 1023 characters, the whole line encoded.
int sendGenericData(Stream* body, void* list);
// The same for the List* the argument points to.
int sendSelfUpdateData(Stream* body, void* listPointer);
int sendDownloadCatalogData(Stream* body, void* request);          // CatalogRequest
int sendUploadHwScanData(Stream* body, void* request);             // HwScanUpload
int sendRequestOfflineLicenseData(Stream* body, void* request);    // OfflineRequest
int sendUploadInventoryData(Stream* body, void* request);          // InventoryUpload
int sendDownloadRemoteInventoryData(Stream* body, void* listPointer);  // List** of RemoteInventoryEntry

// ---- Readers ----

int receiveGenericData(Stream* reply, void* list, StringBuffer* line);            // List of PropEntry
int receiveDownloadFileData(Stream* reply, void* list, StringBuffer* line);       // List of PropEntry
int receiveSelfUpdateData(Stream* reply, void* record, StringBuffer* line);       // SelfUpdateReply
int receiveDownloadCatalogData(Stream* reply, void* catalogue, StringBuffer* line);  // CatalogReply
int receiveDownloadRemoteInventoryData(Stream* reply, void* listPointer, StringBuffer* line);  // List** of RemoteInventoryFile

// ---- Helpers ----

// Reads one reply line as it stands: 1 when a line ended by CR LF, or a last
// line the reply ends without one, is in buffer; 0 for an error (a cut
// reply included), an empty end or a line past the buffer's limit.
int readScpLine(Stream* stream, StringBuffer* buffer);

// Copies text (empty for null) cut to size - 1 characters; *present = 1 when
// a text was given.
void setNullableString(const char* text, char* buffer, int size, char* present);
// *copy = a heap copy of text, or null for null (and when memory runs out).
void allocateAndSetNullableString(const char* text, char** copy);
// Append a copy (a signature with its own copies of the extended signature
// and the id list); 1, or 0.
int appendToComponentsList(List* list, const CatalogComponent* component);
int appendToModulesList(List* list, const CatalogSignature* signature);
// Frees the copies a signature owns (not the signature).
void freeCatalogSignature(CatalogSignature* signature);
// Frees every signature's copies and both lists of a catalogue reply.
void freeCatalogReplyLists(CatalogReply* catalogue);
// count numbers in decimal with separator between them; the byte count or
// a negative write result.
int writeComponents(Stream* stream, const ZorUInt64* numbers, int count, const char* separator);
// One OfflineRequestEntry line; the byte count or a negative write result.
int writeOfflineRequest(Stream* stream, const OfflineRequestEntry* entry);
// Checks the head of an administration text: 0, 5 mismatch, 4 unreadable, 6 no buffer.
int parseAndCheckHeader(Stream* stream, StringBuffer* line, StringBuffer* buffer, ZorInt64 expectedNumber,
                        const char* expectedText);
// Writes a catalogue in the layout receiveDownloadCatalogData reads; 0 or 3.
int sendCatalogToFile(Stream* stream, const CatalogReply* catalogue);

inline constexpr const char* DOWNLOAD_SERVICE_SCPVERSION_H = "2.2";
inline constexpr const char* DOWNLOAD_SERVICE_SUBJECT_TYPE_H = "ZORAdmin";
