// The growable byte-string buffer: growth, appenders, hand-over and packing.
#include "cxstringbuff.h"

#include <climits>
#include <cstring>

#include "kubmemory.h"
#include "kubstring.h"

namespace {

constexpr int kFirstCapacity = 1024;

// Appends len bytes known to fit (room was made by the caller).
void appendRaw(CxStringBuff* buff, const char* bytes, int len) {
    std::memcpy(buff->data + buff->length, bytes, static_cast<size_t>(len));
    buff->length += len;
    buff->data[buff->length] = '\0';
}

// Appends the decimal digits of magnitude, prefixed by minus when negative,
// in the digit and sign bytes given (ASCII or EBCDIC).
int appendDecimal(CxStringBuff* buff, uint64_t magnitude, bool negative, char zero, char minus) {
    char digits[32];
    int n = 0;
    do {
        digits[n++] = static_cast<char>(zero + static_cast<char>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) digits[n++] = minus;
    if (!cxStringBuffHasCapacity(buff, n)) return 0;
    while (n > 0) buff->data[buff->length++] = digits[--n];
    buff->data[buff->length] = '\0';
    return 1;
}

// Magnitude of a signed value without overflow for the most negative one.
uint64_t magnitudeOf(int64_t value) {
    return value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

}  // namespace

// Owns all growth arithmetic: room for n more bytes plus the terminator,
// doubling from 1024, never past INT_MAX bytes.
int cxStringBuffHasCapacity(CxStringBuff* buff, int n) {
    if (buff == nullptr || n < 0) return 0;
    if (buff->data == nullptr) {
        char* data = static_cast<char*>(KubMemoryMalloc(kFirstCapacity));
        if (data == nullptr) return 0;
        data[0] = '\0';
        buff->data = data;
        buff->capacity = kFirstCapacity;
        buff->length = 0;
    }
    const int64_t need = int64_t{buff->length} + n + 1;
    if (buff->capacity >= need) return 1;
    if (need > INT_MAX) return 0;
    int64_t capacity = buff->capacity > 0 ? buff->capacity : kFirstCapacity;
    while (capacity <= need) capacity *= 2;
    if (capacity > INT_MAX) capacity = INT_MAX;
    char* data = static_cast<char*>(KubMemoryRealloc(buff->data, static_cast<int>(capacity)));
    if (data == nullptr) return 0;
    buff->data = data;
    buff->capacity = static_cast<int>(capacity);
    return 1;
}

// Appends one byte.
int CxStringBuffAppendChar(CxStringBuff* buff, char ch) {
    if (!cxStringBuffHasCapacity(buff, 1)) return 0;
    appendRaw(buff, &ch, 1);
    return 1;
}

// Appends len bytes as they are, making room first.
int cxStringBuffAppendGrowing(CxStringBuff* buff, const char* bytes, int len) {
    if ((bytes == nullptr && len != 0) || len < 0 || !cxStringBuffHasCapacity(buff, len)) return 0;
    if (len > 0) appendRaw(buff, bytes, len);
    return 1;
}

// Appends count copies of ch.
int cxStringBuffAppendFill(CxStringBuff* buff, char ch, int count) {
    if (count <= 0) return buff != nullptr;
    if (!cxStringBuffHasCapacity(buff, count)) return 0;
    std::memset(buff->data + buff->length, ch, static_cast<size_t>(count));
    buff->length += count;
    buff->data[buff->length] = '\0';
    return 1;
}

// Inserts count copies of ch at position, moving the rest to the right.
int cxStringBuffInsertFill(CxStringBuff* buff, int position, char ch, int count) {
    if (buff == nullptr || position < 0 || position > buff->length) return 0;
    if (count <= 0) return 1;
    if (!cxStringBuffHasCapacity(buff, count)) return 0;
    char* at = buff->data + position;
    std::memmove(at + count, at, static_cast<size_t>(buff->length - position) + 1);
    std::memset(at, ch, static_cast<size_t>(count));
    buff->length += count;
    return 1;
}

// Appends the UTF-8 form of a code point: the lead byte carries the length,
// each following byte six more bits, most significant first.
int CxStringBuffAppendUTF32Char(CxStringBuff* buff, uint32_t codePoint) {
    static constexpr struct {
        uint32_t last;
        unsigned char lead;
    } kForms[] = {{0x7F, 0x00},      {0x7FF, 0xC0},      {0xFFFF, 0xE0},
                  {0x1FFFFF, 0xF0},  {0x3FFFFFF, 0xF8},  {0x7FFFFFFF, 0xFC}};
    int count = 1;
    while (count < 6 && codePoint > kForms[count - 1].last) ++count;
    if (codePoint > kForms[5].last) return 0;  // no UTF-8 form for 32-bit values
    if (!cxStringBuffHasCapacity(buff, count)) return 0;
    char bytes[6];
    for (int i = count - 1; i > 0; --i) {
        bytes[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
        codePoint >>= 6;
    }
    bytes[0] = static_cast<char>(kForms[count - 1].lead | codePoint);
    appendRaw(buff, bytes, count);
    return 1;
}

// A UCS-2 unit as UTF-8. Callers feed UTF-16 text unit by unit, so a low
// surrogate right after the 3-byte form of a high one rejoins it into the one
// 4-byte sequence of the supplementary character.
int CxStringBuffAppendUCS2Char(CxStringBuff* buff, pov_wchar_t unit) {
    if (buff != nullptr && unit >= 0xDC00 && unit <= 0xDFFF && buff->length >= 3) {
        const auto* tail = reinterpret_cast<const unsigned char*>(buff->data + buff->length - 3);
        if (tail[0] == 0xED && (tail[1] & 0xF0) == 0xA0 && (tail[2] & 0xC0) == 0x80) {
            if (!cxStringBuffHasCapacity(buff, 1)) return 0;
            const uint32_t high = ((tail[1] & 0x0Fu) << 6) | (tail[2] & 0x3Fu);  // low 10 bits
            buff->length -= 3;
            return CxStringBuffAppendUTF32Char(buff, 0x10000 + ((high << 10) | (unit & 0x3FFu)));
        }
    }
    return CxStringBuffAppendUTF32Char(buff, unit);
}

// Decimal text of a signed 32-bit value.
int CxStringBuffAppendInt32(CxStringBuff* buff, int32_t value) {
    return CxStringBuffAppendInt64(buff, value);
}

// Decimal text of a signed 64-bit value.
int CxStringBuffAppendInt64(CxStringBuff* buff, int64_t value) {
    return appendDecimal(buff, magnitudeOf(value), value < 0, '0', '-');
}

// Decimal text of an unsigned 64-bit value.
int CxStringBuffAppendUInt64(CxStringBuff* buff, uint64_t value) {
    return appendDecimal(buff, value, false, '0', '-');
}

// Decimal text in EBCDIC digits and minus sign.
int CxStringBuffAppendEBCDICInt64(CxStringBuff* buff, int64_t value) {
    return appendDecimal(buff, magnitudeOf(value), value < 0, static_cast<char>(0xF0),
                         static_cast<char>(0x60));
}

// Appends a NUL-terminated text.
int CxStringBuffAppendStr(CxStringBuff* buff, const char* text) {
    return CxStringBuffAppendStrN(buff, text, -1);
}

// Appends at most n bytes of text; room is made for the bytes actually
// present, so a generous limit costs nothing.
int CxStringBuffAppendStrN(CxStringBuff* buff, const char* text, int n) {
    if (buff == nullptr || text == nullptr) return 0;
    const size_t len = n < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(n));
    return len <= static_cast<size_t>(INT_MAX) && cxStringBuffAppendBytes(buff, text, static_cast<int>(len));
}

// Inserts text at a byte position, moving the rest (terminator included).
int CxStringBuffInsertStr(CxStringBuff* buff, const char* text, int position) {
    if (buff == nullptr || text == nullptr || position < 0 || position > buff->length) return 0;
    const size_t len = std::strlen(text);
    if (len > static_cast<size_t>(INT_MAX) || !cxStringBuffHasCapacity(buff, static_cast<int>(len)))
        return 0;
    char* at = buff->data + position;
    std::memmove(at + len, at, static_cast<size_t>(buff->length - position) + 1);
    std::memcpy(at, text, len);
    buff->length += static_cast<int>(len);
    return 1;
}

// Hands the text over and zeroes the buffer.
char* CxStringBuffTakeStr(CxStringBuff* buff) {
    if (buff == nullptr) return nullptr;
    char* data = buff->data;
    *buff = CxStringBuff{};
    return data;
}

// The buffer's own text pointer.
char* CxStringBuffPeekStr(CxStringBuff* buff) {
    return buff == nullptr ? nullptr : buff->data;
}

// A heap copy of the text.
char* CxStringBuffCopyStr(CxStringBuff* buff) {
    return buff == nullptr || buff->data == nullptr ? nullptr : KubStringDup(buff->data);
}

// Empties the text, keeping the storage.
void CxStringBuffRestart(CxStringBuff* buff) {
    if (buff == nullptr) return;
    buff->length = 0;
    if (buff->data != nullptr) buff->data[0] = '\0';
}

// Frees the storage and zeroes the buffer.
void CxStringBuffDiscard(CxStringBuff* buff) {
    if (buff == nullptr) return;
    KubMemoryFree(buff->data);
    *buff = CxStringBuff{};
}

// Shrinks the storage to exactly the text and its terminator.
int CxStringBuffPack(CxStringBuff* buff) {
    if (buff == nullptr) return 0;
    if (buff->length == 0) {
        CxStringBuffDiscard(buff);
        return 1;
    }
    if (buff->capacity == buff->length + 1) return 0;
    char* data = static_cast<char*>(KubMemoryRealloc(buff->data, buff->length + 1));
    if (data == nullptr) return 0;
    buff->data = data;
    buff->capacity = buff->length + 1;
    return 1;
}
