/*
 * Writes the request bodies and reads the reply bodies of the agent-server services, one function
 * per service, found by service number in two tables that callers can also change. Writers take an
 * untyped request, turn it into CR LF lines or "|" rows on the stream and return 0 or 3. Readers
 * pull lines into a StringBuffer, test the raw text for table tags, split it, and only then decode
 * single fields and append them to lists in the caller's record. Several readers expect the first
 * body line to be in the buffer already. The end of the file holds the helpers that copy and free
 * catalogue signatures, a header check and the export of a catalogue in the line form its reader
 * accepts.
 */
#include "agent/net/service_bodies.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/prop.h"
#include "agent/common/utility/zor_string.h"
#include "agent/net/net_text.h"
#include "agent/net/scp_util.h"
#include "agent/net/services.h"

using zornet::copyCut;

// The position is the service number, so an entry must not move. The void* a writer gets differs
// by slot: 2 and 26 take a List*, 12 and 23 a List**, the others a request record. Null marks a
// service without a writer here.
ScpSendFunction sendFunctions[SCP_SERVICE_COUNT] = {
    nullptr,                          // 0
    nullptr,                          // 1 Ping
    sendGenericData,                  // 2 Plugin
    sendDownloadCatalogData,          // 3 Download Catalog
    nullptr, nullptr, nullptr, nullptr,  // 4-7
    nullptr,                          // 8 Download Parameters
    nullptr, nullptr, nullptr,        // 9-11
    sendSelfUpdateData,               // 12 SelfUpdate
    nullptr, nullptr, nullptr, nullptr, nullptr,  // 13-17
    sendRequestOfflineLicenseData,    // 18
    sendUploadInventoryData,          // 19 Upload Inventory
    sendUploadHwScanData,             // 20 Upload HW Scan
    nullptr, nullptr,                 // 21-22
    sendDownloadRemoteInventoryData,  // 23 Download Remote Inventory
    nullptr, nullptr,                 // 24-25
    sendGenericData,                  // 26 Download File
};

// Indexed like sendFunctions. The readers in slots 3, 12 and 23 start from a line already present
// in the buffer they are given, while slot 8 reads its own first line, so a caller has to prepare
// the buffer to suit the service.
ScpReceiveFunction receiveFunctions[SCP_SERVICE_COUNT] = {
    nullptr, nullptr, nullptr,               // 0-2
    receiveDownloadCatalogData,              // 3 Download Catalog
    nullptr, nullptr, nullptr, nullptr,      // 4-7
    receiveGenericData,                      // 8 Download Parameters
    nullptr, nullptr, nullptr,               // 9-11
    receiveSelfUpdateData,                   // 12 SelfUpdate
    nullptr, nullptr, nullptr, nullptr, nullptr,  // 13-17
    nullptr, nullptr, nullptr, nullptr, nullptr,  // 18-22
    receiveDownloadRemoteInventoryData,      // 23 Download Remote Inventory
    nullptr, nullptr,                        // 24-25
    receiveDownloadFileData,                 // 26 Download File
};

namespace {

constexpr int kWriteFailed = 3;
// The reply ended early, could not be read or does not have the expected form; kLocalFailure
// stands for a missing argument or a failure on the agent's own side.
constexpr int kBadReply = 4;
constexpr int kLocalFailure = 6;
// Returned only by the catalogue reader, when a parsed row cannot be appended to its list.
constexpr int kNotStored = 8;

// Write results are byte counts, so 0 is a success and only a negative value is a failure.
bool ok(int written) { return written >= 0; }

bool line(Stream* stream, const std::string& text) { return ok(writeLine(stream, text.c_str())); }

std::string decimal(ZorInt64 value) { return std::to_string(value); }
std::string udecimal(ZorUInt64 value) { return std::to_string(value); }

// A time in seconds as the server counts it, in milliseconds.
std::string milliseconds(int seconds) { return seconds == 0 ? "0" : std::to_string(seconds) + "000"; }

// Goes through long and checks the range before narrowing, so where long has 64 bits "3000000000"
// is refused instead of wrapping. Null and empty text are refused first, and *value is set only on
// success.
bool wholeInt(const char* text, int* value) {
    long v = 0;
    if (text == nullptr || *text == '\0' || !zor_whole_long(text, &v) || v < INT_MIN || v > INT_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}

bool wholeInt64(const char* text, ZorInt64* value) { return stringToZorInt64(text, value) == 1; }

// A property list element by element.
template <class F>
bool forEachProperty(List* list, F f) {
    // Stops at the first element for which f gives false; a list without elements gives true.
    for (void* e = getNext(list, nullptr); e != nullptr; e = getNext(list, e)) {
        if (!f(*static_cast<PropEntry*>(e))) return false;
    }
    return true;
}

// Splits the row in place at "|" into exactly count non-empty fields:
// 1, 0 for another form, -1 when memory runs out.
int splitRow(StringBuffer* row, int count, std::vector<char*>* fields) {
    // The list is only scratch space for the field pointers. They point into row's own text, so
    // they outlive the list but become stale at the next read into row.
    List* list = createList(sizeof(char*));
    if (list == nullptr) return -1;
    // The count must match exactly: "7|1|2" with count 4 gives 0. The fields are then left empty,
    // so a caller must test the result before it touches fields[0].
    int result = tokenizeBuffer(row, '|', list) == 1 && entries(list) == count ? 1 : 0;
    fields->clear();
    for (void* e = getNext(list, nullptr); e != nullptr && result == 1; e = getNext(list, e))
        fields->push_back(*static_cast<char**>(e));
    deleteList(list);
    return result;
}

// Decodes a field in place; false for a bad entity. A "&nil;" field becomes
// null (*present 0).
bool decodeField(char** field, bool* present) {
    // The terminating NUL is the writable byte decodeScpToken needs after the text. Presence is
    // read afterwards, because the decoder itself sets *field to null for "&nil;"; "&es;" becomes
    // "" and counts as present.
    const int n = decodeScpToken(field, static_cast<int>(std::strlen(*field)));
    if (present != nullptr) *present = *field != nullptr;
    return n >= 0;
}

bool beginsWith(const StringBuffer* buffer, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return getSize(buffer) >= static_cast<int>(n) && std::memcmp(getString(buffer), prefix, n) == 0;
}

// Tells the result line that closes an exchange from a body line.
constexpr const char* kResultLinePrefix = "<response:";

// An owned StringBuffer.
struct BufferOwner {
    // Frees the buffer on every return path of its scope. Copying is deleted because two owners
    // would free the same buffer twice.
    StringBuffer* b;
    explicit BufferOwner(StringBuffer* buffer) : b(buffer) {}
    ~BufferOwner() { freeStringBuffer(b); }
    BufferOwner(const BufferOwner&) = delete;
    BufferOwner& operator=(const BufferOwner&) = delete;
};

// A reply line, decoded: false when it cannot be read or decoded.
bool readDecoded(Stream* stream, StringBuffer* buffer) { return readLineEncoded(stream, buffer) == 1; }

}  // namespace

// A last line that the stream ends without CR LF still counts, provided it holds at least one
// byte; an empty line ended by CR LF counts too. The text stays encoded, so a caller can split at
// "|" before a decoded "&vbar;" could be taken for a separator.
int readScpLine(Stream* stream, StringBuffer* buffer) {
    const int r = fetchLine(stream, buffer);
    return r == 1 || (r == ZOR_STREAM_END && getSize(buffer) > 0) ? 1 : 0;
}

// service indexes the table directly and must lie in 0 .. SCP_SERVICE_COUNT - 1. The result is 0
// even for an empty slot, so the caller has to look at *writer for null.
int getSendFunction(int service, ScpSendFunction* writer) {
    if (writer != nullptr) *writer = sendFunctions[service];
    return 0;
}

// Changes the shared table, so each later getSendFunction for this number gives the new writer.
// The same range of service applies.
int setSendFunction(int service, ScpSendFunction writer) {
    sendFunctions[service] = writer;
    return 0;
}

int getReceiveFunction(int service, ScpReceiveFunction* reader) {
    if (reader != nullptr) *reader = receiveFunctions[service];
    return 0;
}

// Counterpart of setSendFunction for the readers, with the same precondition on service.
int setReceiveFunction(int service, ScpReceiveFunction reader) {
    receiveFunctions[service] = reader;
    return 0;
}

// ---- Writers ----

int sendGenericData(Stream* body, void* list) {
    // The pair is put into the fixed buffer before it is encoded, so a cut cannot fall inside an
    // entity, and the encoded line may be longer than the buffer. Name "a" with value "b|c" goes
    // out as "a=b&vbar;c"; a null name or value counts as empty.
    const bool written = forEachProperty(static_cast<List*>(list), [body](const PropEntry& p) {
        char text[1024];
        copyCut(text, (std::string(p.name != nullptr ? p.name : "") + "=" + (p.value != nullptr ? p.value : "")).c_str());
        return ok(writeLineEncoded(body, text));
    });
    return written ? 0 : kWriteFailed;
}

// Takes the address of the list pointer, one level more than sendGenericData. A null address is a
// valid empty body and gives 0.
int sendSelfUpdateData(Stream* body, void* listPointer) {
    return listPointer == nullptr ? 0 : sendGenericData(body, *static_cast<List**>(listPointer));
}

int sendDownloadCatalogData(Stream* body, void* request) {
    const auto* r = static_cast<const CatalogRequest*>(request);
    if (r == nullptr) return kWriteFailed;
    // The field may be full without a NUL, so strnlen bounds the read and the local copy has one
    // byte more for the terminator. The other record writers below use the same pattern.
    char name[sizeof r->name + 1];
    copyCut(name, sizeof name, std::string(r->name, strnlen(r->name, sizeof r->name)).c_str());
    // The order of the three lines is the form of the body; && stops at the first failed write.
    return line(body, name) && line(body, std::to_string(r->number)) && line(body, decimal(r->timestamp))
               ? 0
               : kWriteFailed;
}

int sendUploadHwScanData(Stream* body, void* request) {
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Entering sendUploadHwScanData....");
    const auto* r = static_cast<const HwScanUpload*>(request);
    // A null request fails before anything is written.
    const int result = r != nullptr && line(body, decimal(r->value)) ? 0 : kWriteFailed;
    ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Exiting sendUploadHwScanData....");
    return result;
}

// Joins the numbers first and writes them in one call, without a line end: {5, 7} with "," gives
// "5,7". A null separator puts the digits next to each other. The result is that of
// streamWriteAll.
int writeComponents(Stream* stream, const ZorUInt64* numbers, int count, const char* separator) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0 && separator != nullptr) text += separator;
        text += udecimal(numbers[i]);
    }
    return streamWriteAll(stream, text.data(), static_cast<int>(text.size()), 0);
}

// Writes one row of six fields and returns its bytes, line end included. Text "a|b", second 7,
// time1 60, time2 0, fifth 9 and no sixth give "a&vbar;b|7|60000|0|9|&nil;", 28 bytes with CR LF.
int writeOfflineRequest(Stream* stream, const OfflineRequestEntry* entry) {
    if (entry == nullptr) return ZOR_STREAM_ERROR;
    char text[sizeof entry->text + 1];
    copyCut(text, sizeof text, std::string(entry->text, strnlen(entry->text, sizeof entry->text)).c_str());
    int total = 0;
    // Sums the partial writes and turns a negative one into false, so the chain below stops there
    // and the caller sees ZOR_STREAM_ERROR whatever the first error was.
    auto add = [&total](int r) {
        if (r < 0) return false;
        total += r;
        return true;
    };
    // The milliseconds are made by appending "000" to the text, so a large number of seconds
    // cannot overflow an int.
    const std::string middle = "|" + udecimal(entry->second) + "|" + milliseconds(entry->time1) + "|" +
                               milliseconds(entry->time2) + "|";
    const std::string tail = "|" + (entry->sixthPresent != 0 ? udecimal(entry->sixth) : std::string("&nil;")) + "\r\n";
    if (!add(writeChunkEncoded(stream, text)) ||
        !add(streamWriteAll(stream, middle.data(), static_cast<int>(middle.size()), 0)) ||
        !add(writeComponents(stream, &entry->fifth, 1, "")) ||
        !add(streamWriteAll(stream, tail.data(), static_cast<int>(tail.size()), 0)))
        return ZOR_STREAM_ERROR;
    return total;
}

int sendRequestOfflineLicenseData(Stream* body, void* request) {
    const auto* r = static_cast<const OfflineRequest*>(request);
    if (r == nullptr || !line(body, decimal(r->first)) || !line(body, "<offline_request>")) return kWriteFailed;
    for (void* e = getNext(r->entries, nullptr); e != nullptr; e = getNext(r->entries, e)) {
        // A failed row ends the body at once; the rows before it and the start tag are already on
        // the stream.
        if (writeOfflineRequest(body, static_cast<const OfflineRequestEntry*>(e)) < 0) return kWriteFailed;
    }
    return line(body, "</offline_request>") ? 0 : kWriteFailed;
}

// Writes three number lines, then one row per record between the tags. With id 12, text "x", value
// 5, fourth 1 and fifth 0 a row is "12|x|5|1|0"; with present 0 it is "12|&nil;|&nil;|1|0".
int sendUploadInventoryData(Stream* body, void* request) {
    const auto* r = static_cast<const InventoryUpload*>(request);
    if (r == nullptr || !line(body, decimal(r->first)) || !line(body, decimal(r->second)) ||
        !line(body, decimal(r->third)) || !line(body, "<inventory_records>"))
        return kWriteFailed;
    for (void* e = getNext(r->records, nullptr); e != nullptr; e = getNext(r->records, e)) {
        const auto* rec = static_cast<const InventoryRecord*>(e);
        char text[sizeof rec->text + 1];
        copyCut(text, sizeof text, std::string(rec->text, strnlen(rec->text, sizeof rec->text)).c_str());
        const std::string head = udecimal(rec->id) + "|";
        // present governs both the text and the value: when it is 0, both go out as "&nil;". A
        // text that is present but empty is encoded as "&es;" and so stays distinct.
        const std::string tail = "|" + (rec->present != 0 ? udecimal(rec->value) : std::string("&nil;")) + "|" +
                                 udecimal(rec->fourth) + "|" + std::to_string(rec->fifth) + "\r\n";
        if (streamWriteAll(body, head.data(), static_cast<int>(head.size()), 0) < 0 ||
            writeChunkEncoded(body, rec->present != 0 ? text : nullptr) < 0 ||
            streamWriteAll(body, tail.data(), static_cast<int>(tail.size()), 0) < 0)
            return kWriteFailed;
    }
    return line(body, "</inventory_records>") ? 0 : kWriteFailed;
}

int sendDownloadRemoteInventoryData(Stream* body, void* listPointer) {
    // The argument is the address of a list pointer, as for sendSelfUpdateData, but here a null
    // address still leads to the start tag being written.
    List* list = listPointer != nullptr ? *static_cast<List**>(listPointer) : nullptr;
    if (!line(body, "<remoteInventories>")) return kWriteFailed;
    for (void* e = getNext(list, nullptr); e != nullptr; e = getNext(list, e)) {
        const auto* entry = static_cast<const RemoteInventoryEntry*>(e);
        char name[sizeof entry->name + 1];
        char text[sizeof entry->text + 1];
        copyCut(name, sizeof name, std::string(entry->name, strnlen(entry->name, sizeof entry->name)).c_str());
        copyCut(text, sizeof text, std::string(entry->text, strnlen(entry->text, sizeof entry->text)).c_str());
        const std::string tail = "|" + std::to_string(entry->number) + "\r\n";
        // Name and text are encoded one by one and the "|" between them is written raw, so only
        // real separators appear as "|" in the row.
        if (writeChunkEncoded(body, name) < 0 || streamWriteAll(body, "|", 1, 0) < 0 ||
            writeChunkEncoded(body, text) < 0 ||
            streamWriteAll(body, tail.data(), static_cast<int>(tail.size()), 0) < 0)
            return kWriteFailed;
    }
    return line(body, "</remoteInventories>") ? 0 : kWriteFailed;
}

// ---- Readers ----

int receiveGenericData(Stream* reply, void* list, StringBuffer* buffer) {
    // Reads properties until a line is no longer one. On 0 that line, the result line, is still in
    // buffer for the caller to parse; on failure the properties added so far stay in the list.
    auto* properties = static_cast<List*>(list);
    if (properties == nullptr || buffer == nullptr) return kLocalFailure;
    for (;;) {
        if (readScpLine(reply, buffer) != 1) return kBadReply;
        // Parsed in a copy: the line that ends the properties stays as it came.
        std::string copy(getString(buffer), static_cast<size_t>(getSize(buffer)));
        char* name = nullptr;
        char* value = nullptr;
        // A NUL inside the line would hide the rest from the parser, which sees a C string, so
        // such a line never counts as a property. Anything that is not a property must be the
        // result line.
        if (copy.find('\0') != std::string::npos || parselnStrict(copy.data(), &name, &value) != 0)
            return beginsWith(buffer, kResultLinePrefix) ? 0 : kBadReply;
        if (addPropToList(&properties, name, value) != 0) return kLocalFailure;
    }
}

int receiveDownloadFileData(Stream* reply, void* list, StringBuffer* buffer) {
    // The target path travels in the same property list as the request, so it must have been added
    // before the reply is read.
    const char* destination = getPropValueNoTrace(static_cast<List*>(list), SCP_FILE_DEST_PATH_PROPERTY);
    if (destination == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot get FILE_DESTINATION_PATH for downloaded file. Internal error!");
        return kLocalFailure;
    }
    const int r = zorWriteStreamToFile(destination, reply, buffer);
    // Success and a bad reply pass through unchanged; every other result becomes kLocalFailure
    // after an error trace.
    if (r == 0 || r == kBadReply) return r;
    ZOR_ERROR(ZOR_COMP_NETWORK, "Cannot save downloaded file to disk.");
    return kLocalFailure;
}

// On entry buffer holds the first body line. Either that is already the result line and nothing
// more is read, or it holds the install arguments, followed by the "files" table, the script name
// and the script text.
int receiveSelfUpdateData(Stream* reply, void* record, StringBuffer* buffer) {
    auto* r = static_cast<SelfUpdateReply*>(record);
    if (r == nullptr || buffer == nullptr) return kLocalFailure;
    // Tested before decoding: an encoded value carries "<" as "&lt;", so a raw "<response:" cannot
    // be install arguments. Just one of responseLine and installArgs is filled from this line and
    // the other is emptied, which lets the caller tell the cases apart.
    if (beginsWith(buffer, kResultLinePrefix)) {
        copyCut(r->responseLine, getString(buffer));
        r->installArgs[0] = '\0';
        return 0;
    }
    r->responseLine[0] = '\0';
    if (decodeScpBuffer(buffer) < 0) return kBadReply;
    copyCut(r->installArgs, getString(buffer));
    if (readScpLine(reply, buffer) != 1 || parseStartTable(buffer, "files") != 1) return kBadReply;
    for (;;) {
        if (readScpLine(reply, buffer) != 1) return kBadReply;
        // The end tag is looked for in the raw line, so a file name "</files>", which arrives as
        // "&lt;/files&gt;", does not end the table.
        if (parseEndTable(buffer, "files") == 1) break;
        if (decodeScpBuffer(buffer) < 0) return kBadReply;
        // Zeroed so that the bytes behind a short name are defined when the array is handed to
        // append.
        char file[SELF_UPDATE_FILE_SIZE] = {};
        copyCut(file, getString(buffer));
        if (r->files == nullptr || append(r->files, file) != 0) return kLocalFailure;
    }
    if (!readDecoded(reply, buffer)) return kBadReply;
    copyCut(r->scriptName, getString(buffer));
    if (!readDecoded(reply, buffer)) return kBadReply;
    copyCut(r->scriptText, getString(buffer));
    return 0;
}

// first holds the line with the kind and is only read; all later lines go into a separate buffer
// bounded by SCP_REPLY_LINE_LIMIT. The order is kind, timestamp, components table, files table,
// trailer.
int receiveDownloadCatalogData(Stream* reply, void* catalogue, StringBuffer* first) {
    auto* c = static_cast<CatalogReply*>(catalogue);
    if (c == nullptr || first == nullptr) return kLocalFailure;
    BufferOwner own(newBoundedStringBuffer(CATALOG_LINE_BUFFER_SIZE, SCP_REPLY_LINE_LIMIT));
    StringBuffer* b = own.b;
    if (b == nullptr) return kLocalFailure;
    c->count = 0;
    if (!wholeInt(getString(first), &c->kind)) return kBadReply;
    ZorInt64 timestamp = 0;
    if (readScpLine(reply, b) != 1 || !wholeInt64(getString(b), &timestamp)) return kBadReply;
    // An equal timestamp stops the reading too: with 1000 stored, 1000 is not newer and 1001 is.
    // The lists and the stored timestamp are then untouched, but kind and count have been set and
    // the rest of the reply is unread.
    if (c->timestamp >= timestamp) {
        ZOR_TRACE_MIN(ZOR_COMP_NETWORK,
                      "Catalog timestamp mismatch because new timestamp is: %s and the one saved in cache is: %s",
                      ZorTraceI64(timestamp), ZorTraceI64(c->timestamp));
        return SCP_CATALOG_NOT_NEWER;
    }
    c->timestamp = timestamp;
    // Lists already in the record are kept and appended to. After a later failure, the rows stored
    // so far remain in the record for freeCatalogReplyLists to release.
    if (c->components == nullptr && (c->components = createList(sizeof(CatalogComponent))) == nullptr)
        return kLocalFailure;
    if (c->signatures == nullptr && (c->signatures = createList(sizeof(CatalogSignature))) == nullptr)
        return kLocalFailure;

    std::vector<char*> f;
    if (readScpLine(reply, b) != 1 || parseStartTable(b, "components") != 1) return kBadReply;
    for (;;) {
        if (readScpLine(reply, b) != 1) return kBadReply;
        if (parseEndTable(b, "components") == 1) break;
        const int split = splitRow(b, 4, &f);
        if (split < 0) return kLocalFailure;
        CatalogComponent component{};
        // split == 0 must be tested first, because f is empty then and f[0] would be out of range.
        if (split == 0 || !wholeInt64(f[0], &component.id) || !wholeInt(f[1], &component.second) ||
            !wholeInt(f[2], &component.third) || !wholeInt(f[3], &component.fourth))
            return kBadReply;
        // The appendTo... helpers give 1 for success, while append itself gives 0.
        if (appendToComponentsList(c->components, &component) != 1) return kNotStored;
        ++c->count;
    }
    if (readScpLine(reply, b) != 1 || parseStartTable(b, "files") != 1) return kBadReply;
    ZOR_TRACE_MID(ZOR_COMP_NETWORK, "Download catalog: %d components successfully parsed ", c->count);
    // Counting starts again, so after a complete read count is the number of signature rows, not
    // of components.
    c->count = 0;
    for (;;) {
        if (readScpLine(reply, b) != 1) return kBadReply;
        if (parseEndTable(b, "files") == 1) break;
        const int split = splitRow(b, 8, &f);
        if (split < 0) return kLocalFailure;
        CatalogSignature s{};
        bool present = false;
        bool valuePresent = false;
        // Only the text fields 1, 5 and 6 are decoded; the numbers are parsed as they came. The
        // presence flags have to be kept because a decoded "&nil;" leaves only a null pointer
        // behind.
        if (split == 0 || !wholeInt64(f[0], &s.first) || !decodeField(&f[1], nullptr) ||
            !wholeInt64(f[2], &s.third) || !wholeInt(f[3], &s.fourth) || !wholeInt(f[4], &s.fifth) ||
            !decodeField(&f[5], &valuePresent) || !decodeField(&f[6], &present))
            return kBadReply;
        copyCut(s.fileName, f[1]);
        copyCut(s.value, f[5]);
        s.valuePresent = valuePresent ? 1 : 0;
        s.extendedSignature = present ? f[6] : nullptr;  // copied by the append
        // Lives for one row and is freed on every exit. s only borrows this list and the text in
        // b; appendToModulesList makes its own copies, which must happen before the next read
        // overwrites b.
        std::unique_ptr<List, decltype(&deleteList)> ids(createList(sizeof(ZorInt64)), &deleteList);
        if (ids == nullptr) return kLocalFailure;
        // A signature without components carries a single blank here, since splitRow refuses an
        // empty field.
        if (readZorInt64List(f[7], ids.get()) != 1) return kBadReply;
        s.componentIds = ids.get();
        if (appendToModulesList(c->signatures, &s) != 1) return kNotStored;
        ++c->count;
    }
    ZOR_TRACE_MID(ZOR_COMP_NETWORK, "Download catalog: %d signatures successfully parsed ", c->count);
    if (readScpLine(reply, b) != 1 || !wholeInt64(getString(b), &c->trailer)) return kBadReply;
    return 0;
}

int receiveDownloadRemoteInventoryData(Stream* reply, void* listPointer, StringBuffer* buffer) {
    auto** list = static_cast<List**>(listPointer);
    if (list == nullptr || buffer == nullptr) return kLocalFailure;
    // The start tag is the line the caller has already read into buffer; the rows then reuse that
    // buffer.
    if (decodeScpBuffer(buffer) < 0 || parseStartTable(buffer, "inventoryFiles") != 1) return kBadReply;
    // A list created here belongs to the caller through *list, also when a later row fails.
    if (*list == nullptr && (*list = createList(sizeof(RemoteInventoryFile))) == nullptr) return kLocalFailure;
    std::vector<char*> f;
    for (;;) {
        if (readScpLine(reply, buffer) != 1) return kBadReply;
        if (parseEndTable(buffer, "inventoryFiles") == 1) return 0;
        const int split = splitRow(buffer, 4, &f);
        if (split < 0) return kLocalFailure;
        if (split == 0) return kBadReply;
        RemoteInventoryFile file{};
        copyCut(file.first, f[0]);
        copyCut(file.second, f[1]);
        copyCut(file.third, f[2]);
        // Keeps the low 32 bits and reads them as a signed int: "4294967295" becomes -1 and
        // "4294967301" becomes 5.
        file.fourth = static_cast<int>(static_cast<uint32_t>(static_cast<ZorUInt64>(aToZorInt64(f[3])) & 0xffffffffu));
        if (append(*list, &file) != 0) return kLocalFailure;
    }
}

// ---- Helpers ----

void setNullableString(const char* text, char* buffer, int size, char* present) {
    // Either output may be left out with a null pointer. *present is what separates a null text
    // from an empty one.
    if (buffer != nullptr && size > 0) copyCut(buffer, static_cast<size_t>(size), text);
    if (present != nullptr) *present = text != nullptr ? 1 : 0;
}

// The copy is the caller's to release with free. Null comes from a null text as well as from a
// failed strdup, so a caller that cares must compare with text, as appendToModulesList does.
void allocateAndSetNullableString(const char* text, char** copy) {
    if (copy != nullptr) *copy = text != nullptr ? strdup(text) : nullptr;
}

int appendToComponentsList(List* list, const CatalogComponent* component) {
    return list != nullptr && component != nullptr && append(list, component) == 0 ? 1 : 0;
}

int appendToModulesList(List* list, const CatalogSignature* signature) {
    if (list == nullptr || signature == nullptr) return 0;
    // The plain copy still shares both pointers with the source. They are replaced at once, before
    // any path that calls freeCatalogSignature, or a failure would free the caller's data.
    CatalogSignature copy = *signature;
    copy.extendedSignature = nullptr;
    copy.componentIds = createList(sizeof(ZorInt64));
    if (copy.componentIds == nullptr) return 0;
    for (void* e = getNext(signature->componentIds, nullptr); e != nullptr; e = getNext(signature->componentIds, e)) {
        if (append(copy.componentIds, e) != 0) {
            freeCatalogSignature(&copy);
            return 0;
        }
    }
    allocateAndSetNullableString(signature->extendedSignature, &copy.extendedSignature);
    if (signature->extendedSignature != nullptr && copy.extendedSignature == nullptr) {
        freeCatalogSignature(&copy);
        return 0;
    }
    // Once the append succeeds, the list element owns the text and the id list, so copy must not
    // be freed after it.
    if (append(list, &copy) != 0) {
        freeCatalogSignature(&copy);
        return 0;
    }
    return 1;
}

// Frees what the record owns, not the record itself, which may be a list element or a local. The
// pointers are cleared so that no freed address stays behind.
void freeCatalogSignature(CatalogSignature* signature) {
    if (signature == nullptr) return;
    std::free(signature->extendedSignature);
    signature->extendedSignature = nullptr;
    deleteList(signature->componentIds);
    signature->componentIds = nullptr;
}

void freeCatalogReplyLists(CatalogReply* catalogue) {
    if (catalogue == nullptr) return;
    // The contents of each signature must go before the list, since deleting the list takes away
    // the elements that hold the pointers. Clearing the list pointers afterwards lets
    // receiveDownloadCatalogData create new ones.
    for (void* e = getNext(catalogue->signatures, nullptr); e != nullptr; e = getNext(catalogue->signatures, e))
        freeCatalogSignature(static_cast<CatalogSignature*>(e));
    deleteList(catalogue->signatures);
    deleteList(catalogue->components);
    catalogue->signatures = nullptr;
    catalogue->components = nullptr;
}

// Checks five lines, the first of them already in first: subject type, a skipped line,
// expectedText, another skipped line, and the number. 0 means all match, 5 a readable header with
// another value, 4 a line that cannot be read or decoded.
int parseAndCheckHeader(Stream* stream, StringBuffer* first, StringBuffer* buffer, ZorInt64 expectedNumber,
                        const char* expectedText) {
    if (buffer == nullptr || first == nullptr) return kLocalFailure;
    auto equals = [](StringBuffer* b, const char* expected) {
        // Compares at most 255 bytes, so longer texts that agree that far count as equal; a null
        // expectation stands for "".
        return std::strncmp(getString(b), expected != nullptr ? expected : "", 255) == 0;
    };
    if (decodeScpBuffer(first) < 0) return kBadReply;
    if (!equals(first, DOWNLOAD_SERVICE_SUBJECT_TYPE_H)) return 5;
    // The first read only skips a line; the second one empties the buffer and replaces its text.
    if (readScpLine(stream, buffer) != 1 || !readDecoded(stream, buffer)) return kBadReply;
    if (!equals(buffer, expectedText)) return 5;
    ZorInt64 number = 0;
    if (readScpLine(stream, buffer) != 1 || !wholeInt64(getString(buffer), &number)) return kBadReply;
    return number == expectedNumber ? 0 : 5;
}

// Writes the lines in the order receiveDownloadCatalogData reads them. A failure traces the field
// or tag concerned and returns 3, with the earlier lines already written.
int sendCatalogToFile(Stream* stream, const CatalogReply* catalogue) {
    if (catalogue == nullptr) return kWriteFailed;
    auto fail = [](const char* format, const char* what) {
        ZOR_ERROR(ZOR_COMP_NETWORK, format, what);
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error while writing the exported catalog.dat file");
        return kWriteFailed;
    };
    auto tag = [&](const char* name) { return line(stream, name); };
    if (!line(stream, std::to_string(catalogue->kind))) return fail("Error while writing the field: %s", "kind");
    if (!line(stream, decimal(catalogue->timestamp)))
        return fail("Error while writing the field: %s", "timestamp");
    if (!tag("<components>")) return fail("Error while writing the %s tag", "<components>");
    for (void* e = getNext(catalogue->components, nullptr); e != nullptr; e = getNext(catalogue->components, e)) {
        const auto* c = static_cast<const CatalogComponent*>(e);
        if (!line(stream, decimal(c->id) + "|" + std::to_string(c->second) + "|" + std::to_string(c->third) + "|" +
                              std::to_string(c->fourth))) {
            ZOR_ERROR(ZOR_COMP_NETWORK, "Error while writing one of the components");
            return fail("Error while writing the %s tag", "</components>");
        }
    }
    if (!tag("</components>")) return fail("Error while writing the %s tag", "</components>");
    if (!tag("<files>")) return fail("Error while writing the %s tag", "<files>");
    for (void* e = getNext(catalogue->signatures, nullptr); e != nullptr; e = getNext(catalogue->signatures, e)) {
        const auto* s = static_cast<const CatalogSignature*>(e);
        // Room for the longest entity per character.
        auto encoded = [](const char* text, std::string* out) {
            // The longest entity, "&vbar;", has 6 bytes, and the extra 8 hold "&nil;" or "&es;"
            // with the NUL. Text "||" gets 20 bytes and needs 13.
            const size_t size = (text != nullptr ? std::strlen(text) : 0) * 6 + 8;
            std::vector<char> buffer(size);
            if (escape(text, buffer.data(), static_cast<int>(size)) != 0) return false;
            *out = buffer.data();
            return true;
        };
        std::string name, value, extended;
        // fileName is an array and cannot be null, so an empty one is passed as null to be encoded
        // as no value; value is treated the same way. extendedSignature is a pointer and is passed
        // as it is.
        if (!encoded(s->fileName[0] != '\0' ? s->fileName : nullptr, &name))
            return fail("Error while parsing the file name %s", s->fileName);
        if (!encoded(s->value[0] != '\0' ? s->value : nullptr, &value))
            return fail("Error while parsing the value %s", s->value);
        if (!encoded(s->extendedSignature, &extended))
            return fail("Error while parsing the extended signature %s", s->extendedSignature);
        const std::string prefix = decimal(s->first) + "|" + name + "|" + decimal(s->third) + "|" +
                                   std::to_string(s->fourth) + "|" + std::to_string(s->fifth) + "|" + value + "|" +
                                   extended + "|";
        bool any = false;
        // One row per component id: ids 4 and 9 give two rows that differ only in the last field,
        // and the catalogue reader would take them as two signatures with one id each.
        for (void* id = getNext(s->componentIds, nullptr); id != nullptr; id = getNext(s->componentIds, id)) {
            any = true;
            if (!line(stream, prefix + decimal(*static_cast<const ZorInt64*>(id))))
                return fail("Error while writing the %s tag", "</files>");
        }
        // The blank stands for the empty id list; without it the row would end in the separator,
        // which tokenizeBuffer refuses.
        if (!any && !line(stream, prefix + " ")) return fail("Error while writing the %s tag", "</files>");
    }
    if (!tag("</files>")) return fail("Error while writing the %s tag", "</files>");
    if (!line(stream, decimal(catalogue->trailer))) return fail("Error while writing the field: %s", "trailer");
    ZOR_TRACE_MIN(ZOR_COMP_NETWORK, "sendCatalogToFile: exiting");
    return 0;
}
