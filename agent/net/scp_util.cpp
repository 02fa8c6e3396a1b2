#include "agent/net/scp_util.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "agent/common/utility/list.h"

namespace {

// ---- StringBuffer growth ----

// The most text any buffer can count in its int size, keeping a byte for the NUL.
constexpr int kMostText = INT_MAX - 1;

// Owns the growth arithmetic: adds ceil(remaining / increment) increments so
// that remaining more bytes fit after size, and reallocates. false (buffer
// unchanged) when memory runs out or the capacity would pass kMostText.
bool growBuffer(StringBuffer* b, int remaining) {
    const int64_t chunks = int64_t{b->chunks} + (int64_t{remaining} + b->increment - 1) / b->increment;
    const int64_t capacity = chunks * b->increment;
    if (capacity > kMostText) return false;
    auto* data = static_cast<char*>(std::realloc(b->data, static_cast<size_t>(capacity) + 1));
    if (data == nullptr) return false;
    b->data = data;
    b->cur = data + b->size;
    b->chunks = static_cast<int>(chunks);
    b->capacity = static_cast<int>(capacity);
    return true;
}

StringBuffer* makeBuffer(int increment, int limit) {
    if (increment < 1 || limit < 1) return nullptr;
    auto* b = static_cast<StringBuffer*>(std::calloc(1, sizeof(StringBuffer)));
    if (b == nullptr) return nullptr;
    b->data = static_cast<char*>(std::malloc(static_cast<size_t>(increment) + 1));
    if (b->data == nullptr) {
        std::free(b);
        return nullptr;
    }
    b->increment = increment;
    b->chunks = 1;
    b->capacity = increment;
    b->limit = limit;
    resetBuffer(b);
    return b;
}

// ---- The entity table, both directions ----

struct Entity {
    char byte;
    std::string_view encoded;  // "&" name ";"
    std::string_view name() const { return encoded.substr(1, encoded.size() - 2); }
};

constexpr Entity kEntities[] = {
    {'\n', "&lf;"}, {'\r', "&cr;"}, {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'|', "&vbar;"},
};
constexpr std::string_view kNil = "&nil;";
constexpr std::string_view kEmpty = "&es;";
constexpr size_t kLongestName = 4;

const Entity* entityForByte(char c) {
    for (const Entity& e : kEntities) {
        if (e.byte == c) return &e;
    }
    return nullptr;
}

const Entity* entityForName(std::string_view name) {
    for (const Entity& e : kEntities) {
        if (e.name() == name) return &e;
    }
    return nullptr;
}

// Bytes of the encoded form of a text (not null, not empty).
size_t encodedLength(const char* text) {
    size_t n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const Entity* e = entityForByte(*p);
        n += e != nullptr ? e->encoded.size() : 1;
    }
    return n;
}

// ---- Lines ----

// One byte from the stream: 1, or the stream's negative code. A kind that
// reports the end as 0, or claims more than one byte, is not trusted.
int readByte(Stream* stream, char* c) {
    if (stream == nullptr || stream->read == nullptr) return ZOR_STREAM_ERROR;
    const int n = stream->read(stream->handle, c, 1, 0);
    if (n == 0) return ZOR_STREAM_END;
    if (n > 1) return ZOR_STREAM_ERROR;
    return n;
}

// The line reader behind fetchLine and fetchLinePiece. With pieces, it
// stops before a byte when fewer than 2 bytes of room remain, so that a CR
// and the byte after it always fit together and a CR LF is never split.
int readLine(Stream* stream, StringBuffer* buffer, bool pieces) {
    if (buffer == nullptr) return 0;
    resetBuffer(buffer);
    for (;;) {
        if (pieces && buffer->limit - buffer->size < 2) return SCP_LINE_PIECE;
        char c = 0;
        int r = readByte(stream, &c);
        if (r < 0) return r;
        if (c != '\r') {
            if (appendString(buffer, &c, 1) < 0) return 0;
            continue;
        }
        char next = 0;
        r = readByte(stream, &next);
        if (r < 0) {
            // The CR was read: it stays with the partial line.
            return appendString(buffer, &c, 1) < 0 ? 0 : r;
        }
        if (next == '\n') return 1;
        const char pair[2] = {'\r', next};
        if (appendString(buffer, pair, 2) < 0) return 0;
    }
}

// Adds a write result to a running total: false (with the result in *total)
// when it is negative.
bool addWrite(int result, int64_t* total) {
    if (result < 0) {
        *total = result;
        return false;
    }
    *total += result;
    return true;
}

int clampTotal(int64_t total) { return static_cast<int>(std::min<int64_t>(total, INT_MAX)); }

// ---- Number lists ----

template <class T, int (*Convert)(const char*, T*)>
int readNumberList(char* text, List* list) {
    if (text == nullptr || list == nullptr) return 0;
    if (std::strcmp(text, " ") == 0) return 1;
    char* cursor = nullptr;
    for (char* token = scpstrtok(text, " ", &cursor); token != nullptr; token = scpstrtok(nullptr, " ", &cursor)) {
        T value{};
        if (Convert(token, &value) != 1 || append(list, &value) != 0) return 0;
    }
    // The part after the last blank is never a token: it is read from the cursor.
    T value{};
    if (Convert(cursor, &value) != 1 || append(list, &value) != 0) return 0;
    return 1;
}

bool isExactly(const StringBuffer* b, std::string_view text) {
    return b != nullptr && b->data != nullptr && std::string_view(b->data, static_cast<size_t>(b->size)) == text;
}

// The opening, name and ">" exactly.
bool isTable(const StringBuffer* b, std::string_view open, const char* name) {
    if (name == nullptr) return false;
    const std::string_view line(b->data, static_cast<size_t>(b->size));
    const std::string_view n(name);
    return line.size() == open.size() + n.size() + 1 && line.substr(0, open.size()) == open &&
           line.substr(open.size(), n.size()) == n && line.back() == '>';
}

}  // namespace

// ---- StringBuffer ----

StringBuffer* newStringBuffer(int increment) { return makeBuffer(increment, kMostText); }

StringBuffer* newBoundedStringBuffer(int increment, int limit) {
    return makeBuffer(increment, std::min(limit, kMostText));
}

void freeStringBuffer(StringBuffer* buffer) {
    if (buffer == nullptr) return;
    std::free(buffer->data);
    std::free(buffer);
}

StringBuffer* resetBuffer(StringBuffer* buffer) {
    if (buffer == nullptr) return nullptr;
    buffer->size = 0;
    buffer->cur = buffer->data;
    buffer->data[0] = '\0';
    return buffer;
}

int appendString(StringBuffer* buffer, const void* bytes, int length) {
    if (buffer == nullptr || length < 0 || (length > 0 && bytes == nullptr)) return -3;
    if (length == 0) return 0;
    if (length > buffer->limit - buffer->size) return -3;
    const auto* p = static_cast<const char*>(bytes);
    // Bytes taken from the buffer itself must survive its reallocation.
    const bool inside = p >= buffer->data && p < buffer->data + buffer->capacity + 1;
    const ptrdiff_t offset = inside ? p - buffer->data : 0;
    const int first = std::min(length, buffer->capacity - buffer->size);
    std::memcpy(buffer->cur, p, static_cast<size_t>(first));
    buffer->size += first;
    buffer->cur += first;
    if (first < length) {
        if (!growBuffer(buffer, length - first)) {
            *buffer->cur = '\0';
            return -3;
        }
        if (inside) p = buffer->data + offset;
        std::memcpy(buffer->cur, p + first, static_cast<size_t>(length - first));
        buffer->size += length - first;
        buffer->cur += length - first;
    }
    *buffer->cur = '\0';
    return length;
}

int appendStringNullTerminated(StringBuffer* buffer, const char* text) {
    if (text == nullptr) return -3;
    const size_t n = std::strlen(text);
    if (n > static_cast<size_t>(kMostText)) return -3;
    return appendString(buffer, text, static_cast<int>(n));
}

int getSize(const StringBuffer* buffer) { return buffer == nullptr ? 0 : buffer->size; }

char* getString(const StringBuffer* buffer) { return buffer == nullptr ? nullptr : buffer->data; }

// ---- Tokens and lines ----

char* scpstrtok(char* text, const char* separator, char** cursor) {
    if (cursor == nullptr) return nullptr;
    if (text != nullptr) *cursor = text;
    char* start = *cursor;
    if (start == nullptr || *start == '\0') return nullptr;
    if (separator == nullptr || *separator == '\0') return start;
    size_t matched = 0;
    for (char* p = start; *p != '\0'; ++p) {
        // A mismatch starts the match afresh with the next character; the
        // mismatching one is not tried as the separator's first character.
        if (*p != separator[matched]) {
            matched = 0;
            continue;
        }
        if (separator[++matched] == '\0') {
            p[1 - static_cast<ptrdiff_t>(matched)] = '\0';
            *cursor = p + 1;
            return start;
        }
    }
    return nullptr;
}

int fetchLine(Stream* stream, StringBuffer* buffer) { return readLine(stream, buffer, false); }

int fetchLinePiece(Stream* stream, StringBuffer* buffer) { return readLine(stream, buffer, true); }

int writeLine(Stream* stream, const char* text) {
    const size_t n = text == nullptr ? 0 : std::strlen(text);
    if (n > static_cast<size_t>(INT_MAX)) return ZOR_STREAM_ERROR;
    int64_t total = 0;
    if (!addWrite(streamWriteAll(stream, text, static_cast<int>(n), 0), &total)) return static_cast<int>(total);
    if (!addWrite(streamWriteAll(stream, "\r\n", 2, 0), &total)) return static_cast<int>(total);
    return clampTotal(total);
}

int writeChunkEncoded(Stream* stream, const char* text) {
    if (text == nullptr) return streamWriteAll(stream, kNil.data(), static_cast<int>(kNil.size()), 0);
    if (*text == '\0') return streamWriteAll(stream, kEmpty.data(), static_cast<int>(kEmpty.size()), 0);
    int64_t total = 0;
    const char* run = text;  // bytes that pass unchanged go out together
    for (const char* p = text;; ++p) {
        const Entity* e = *p != '\0' ? entityForByte(*p) : nullptr;
        if (*p != '\0' && e == nullptr) continue;
        // A run is at most the text's length, which an int held when it was written.
        const int runLength = static_cast<int>(std::min<ptrdiff_t>(p - run, INT_MAX));
        if (!addWrite(streamWriteAll(stream, run, runLength, 0), &total)) return static_cast<int>(total);
        if (e == nullptr) break;
        if (!addWrite(streamWriteAll(stream, e->encoded.data(), static_cast<int>(e->encoded.size()), 0), &total))
            return static_cast<int>(total);
        run = p + 1;
    }
    return clampTotal(total);
}

int writeLineEncoded(Stream* stream, const char* text) {
    int64_t total = 0;
    if (!addWrite(writeChunkEncoded(stream, text), &total)) return static_cast<int>(total);
    if (!addWrite(streamWriteAll(stream, "\r\n", 2, 0), &total)) return static_cast<int>(total);
    return clampTotal(total);
}

int readLineEncoded(Stream* stream, StringBuffer* buffer) {
    const int r = fetchLine(stream, buffer);
    // A last line that the stream ends without CR LF still counts; an empty
    // read at the end, or a line cut by an error, is no line.
    const bool line = r == 1 || (r == ZOR_STREAM_END && buffer != nullptr && buffer->size > 0);
    return line && decodeScpBuffer(buffer) >= 0 ? 1 : 0;
}

int escape(const char* text, char* destination, int destinationSize) {
    if (destination == nullptr || destinationSize <= 0) return 1;
    std::string_view whole;
    size_t need = 0;
    if (text == nullptr) {
        whole = kNil;
        need = kNil.size();
    } else if (*text == '\0') {
        whole = kEmpty;
        need = kEmpty.size();
    } else {
        need = encodedLength(text);
    }
    if (need >= static_cast<size_t>(destinationSize)) return 1;
    std::memset(destination, 0, static_cast<size_t>(destinationSize));
    if (!whole.empty()) {
        std::memcpy(destination, whole.data(), whole.size());
        return 0;
    }
    char* out = destination;
    for (const char* p = text; *p != '\0'; ++p) {
        if (const Entity* e = entityForByte(*p)) {
            std::memcpy(out, e->encoded.data(), e->encoded.size());
            out += e->encoded.size();
        } else {
            *out++ = *p;
        }
    }
    return 0;
}

int decodeScpToken(char** token, int length) {
    if (token == nullptr || *token == nullptr || length < 0) return -1;
    char* t = *token;
    const std::string_view whole(t, static_cast<size_t>(length));
    if (whole == kEmpty) {
        t[0] = '\0';
        return 0;
    }
    if (whole == kNil) {
        *token = nullptr;
        return 0;
    }
    // In place: every entity is longer than its byte, so out never passes i.
    int out = 0;
    int i = 0;
    while (i < length) {
        const char c = t[i++];
        if (c != '&') {
            t[out++] = c;
            continue;
        }
        const int start = i;
        while (i < length && t[i] != ';') {
            if (static_cast<size_t>(i - start) == kLongestName) return -1;
            ++i;
        }
        if (i == length) return -1;
        const Entity* e = entityForName(std::string_view(t + start, static_cast<size_t>(i - start)));
        if (e == nullptr) return -1;
        ++i;
        t[out++] = e->byte;
    }
    t[out] = '\0';
    return out;
}

int decodeScpBuffer(StringBuffer* buffer) {
    if (buffer == nullptr) return -1;
    char* text = buffer->data;
    const int n = decodeScpToken(&text, buffer->size);
    if (n < 0) return -1;
    if (text == nullptr) {
        resetBuffer(buffer);
        return 0;
    }
    buffer->size = n;
    buffer->cur = buffer->data + n;
    return n;
}

int tokenizeBuffer(StringBuffer* buffer, char separator, List* list) {
    if (buffer == nullptr || list == nullptr || buffer->size == 0) return 0;
    char* d = buffer->data;
    const int n = buffer->size;
    // Checked before anything is cut, so that a refused line stays whole.
    if (d[0] == separator || d[n - 1] == separator) return 0;
    for (int i = 1; i < n; ++i) {
        if (d[i] == separator && d[i - 1] == separator) return 0;
    }
    char* field = d;
    for (int i = 0; i < n; ++i) {
        if (d[i] != separator) continue;
        d[i] = '\0';
        if (append(list, &field) != 0) return 0;
        field = d + i + 1;
    }
    return append(list, &field) == 0 ? 1 : 0;
}

int readZorInt64List(char* text, List* list) { return readNumberList<ZorInt64, stringToZorInt64>(text, list); }

int readIntList(char* text, List* list) { return readNumberList<int, stringToInt>(text, list); }

// ---- Table tags and the result line ----

int isTag(const StringBuffer* buffer) {
    return buffer != nullptr && buffer->size > 2 && buffer->data[0] == '<' && buffer->data[buffer->size - 1] == '>';
}

int isEndTableTag(const StringBuffer* buffer) {
    return buffer != nullptr && buffer->size > 3 && buffer->data[0] == '<' && buffer->data[1] == '/' &&
           buffer->data[buffer->size - 1] == '>';
}

int parseStartTable(const StringBuffer* buffer, const char* name) {
    return isTag(buffer) && isTable(buffer, "<", name) ? 1 : 0;
}

int parseEndTable(const StringBuffer* buffer, const char* name) {
    return isEndTableTag(buffer) && isTable(buffer, "</", name) ? 1 : 0;
}

int isTrueTag(const StringBuffer* buffer) { return isExactly(buffer, "true") ? 1 : 0; }

int parseServiceControlData(const StringBuffer* line, ServiceControlData* control) {
    if (control == nullptr) return 0;
    control->serverTime = 0;
    if (!isTag(line)) return 0;
    // A NUL inside would end the copy's parts early: not a line of this form.
    const size_t size = static_cast<size_t>(line->size);
    if (std::memchr(line->data, '\0', size) != nullptr) return 0;
    // The parts are cut in a copy; the caller's line stays as it was read.
    std::unique_ptr<char, decltype(&std::free)> copy(static_cast<char*>(std::malloc(size + 1)), &std::free);
    if (copy == nullptr) return 0;
    std::memcpy(copy.get(), line->data, size + 1);
    char* text = copy.get() + 1;

    char* colon1 = std::strchr(text, ':');
    if (colon1 == nullptr) return 0;
    *colon1 = '\0';
    if (std::strcmp(text, "response") != 0) return 0;
    char* numbers = colon1 + 1;
    char* colon2 = std::strchr(numbers, ':');
    if (colon2 == nullptr) return 0;
    *colon2 = '\0';
    char* message = colon2 + 1;
    if (std::strchr(message, ':') != nullptr) return 0;

    char* comma1 = std::strchr(numbers, ',');
    if (comma1 == nullptr) return 0;
    char* comma2 = std::strchr(comma1 + 1, ',');
    if (comma2 == nullptr || std::strchr(comma2 + 1, ',') != nullptr) return 0;
    *comma1 = '\0';
    *comma2 = '\0';
    int status = 0;
    int code = 0;
    ZorInt64 time = 0;
    if (stringToInt(numbers, &status) != 1 || stringToInt(comma1 + 1, &code) != 1 ||
        stringToZorInt64(comma2 + 1, &time) != 1)
        return 0;

    const size_t messageLength = std::strlen(message) - 1;  // without the closing ">"
    control->ok = status == 0 ? 1 : 0;
    control->code = code;
    control->serverTime = time;
    const size_t kept = std::min(messageLength, sizeof control->message - 1);
    std::memcpy(control->message, message, kept);
    control->message[kept] = '\0';
    control->path[0] = '\0';
    return 1;
}
