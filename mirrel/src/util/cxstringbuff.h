// Growable byte-string buffer, quoted-text tokenizer and message-id parser of
// the toolkit's utility layer.
#pragma once

#include <cstdint>
#include <cstring>

#include "pov_cs.h"

// Growable NUL-terminated byte string. All three fields are zero before the
// first append; once data is allocated, capacity >= length + 1 and
// data[length] is NUL. Storage starts at 1024 bytes and doubles.
struct CxStringBuff {
    int length;
    int capacity;
    char* data;
};

// Iterator over the tokens of a borrowed text. tokenStart and tokenEnd are -1
// before the first step and -9 once no token is left.
struct CxStringTok {
    const char* text;
    int textLength;
    const char* delimiters;  // NULL: no delimiters
    int quoteMode;           // 1: double quotes group characters and are dropped
    int tokenStart;
    int tokenEnd;
};

// A message id recognised at the start of a text; all fields empty when none.
struct CxRqsIDInfo {
    const char* layout;
    int layoutCode;
    int idLength;
    char id[11];
    char severity;
};

// Appenders: 1 success, 0 failure (NULL buffer or text, short memory). A
// failure leaves the text appended before it intact.

// Appends one byte.
int CxStringBuffAppendChar(CxStringBuff* buff, char ch);
// Appends the UTF-8 form (1 to 6 bytes) of a code point.
int CxStringBuffAppendUTF32Char(CxStringBuff* buff, uint32_t codePoint);
// Appends the UTF-8 form of a UCS-2 unit; a low surrogate that follows the
// three-byte form of a high surrogate turns the pair into one 4-byte sequence.
int CxStringBuffAppendUCS2Char(CxStringBuff* buff, pov_wchar_t unit);
// Decimal text of a signed 32-bit value.
int CxStringBuffAppendInt32(CxStringBuff* buff, int32_t value);
// Decimal text of a signed 64-bit value.
int CxStringBuffAppendInt64(CxStringBuff* buff, int64_t value);
// Decimal text of an unsigned 64-bit value.
int CxStringBuffAppendUInt64(CxStringBuff* buff, uint64_t value);
// Decimal text in EBCDIC (digits 0xF0-0xF9, minus sign 0x60).
int CxStringBuffAppendEBCDICInt64(CxStringBuff* buff, int64_t value);
// Appends a NUL-terminated text.
int CxStringBuffAppendStr(CxStringBuff* buff, const char* text);
// Appends at most n bytes of text, stopping at a NUL; a negative n means all.
int CxStringBuffAppendStrN(CxStringBuff* buff, const char* text, int n);
// Converts NUL-terminated UCS-2 text into codeSet and appends it; stops before
// the first character that would take the appended bytes past maxBytes
// (-1: no limit).
int CxStringBuffAppendWStrN(CxStringBuff* buff, pov_cs_t* codeSet, const pov_wchar_t* units,
                            int maxBytes);
// Inserts text at a byte position 0..length.
int CxStringBuffInsertStr(CxStringBuff* buff, const char* text, int position);

// Hands the text to the caller (free with KubMemoryFree) and zeroes the buffer.
char* CxStringBuffTakeStr(CxStringBuff* buff);
// The buffer's own text pointer (may be NULL).
char* CxStringBuffPeekStr(CxStringBuff* buff);
// A heap copy of the text, NULL when nothing was appended.
char* CxStringBuffCopyStr(CxStringBuff* buff);
// Empties the text, keeping the storage.
void CxStringBuffRestart(CxStringBuff* buff);
// Frees the storage and zeroes the buffer.
void CxStringBuffDiscard(CxStringBuff* buff);
// Shrinks the storage to length + 1; 0 when already packed or on failure.
int CxStringBuffPack(CxStringBuff* buff);
// Converts the UTF-8 text in place into codeSet (NULL: default code set).
int CxStringBuffChangeFromUTF8(pov_cs_t* codeSet, CxStringBuff* buff);
// Converts the text in place from codeSet into UTF-8.
int CxStringBuffChangeToUTF8(pov_cs_t* codeSet, CxStringBuff* buff);
// Makes room for n more bytes and the terminator; 1 when there is room.
int cxStringBuffHasCapacity(CxStringBuff* buff, int n);
// Appends len bytes as they are (NULs included), growing the buffer as
// needed (cxStringBuffAppendBytes takes this way when they do not fit).
int cxStringBuffAppendGrowing(CxStringBuff* buff, const char* bytes, int len);
// Appends len bytes as they are (NULs included). Inline: a text is mostly
// built from short pieces that fit the room the buffer has.
inline int cxStringBuffAppendBytes(CxStringBuff* buff, const char* bytes, int len) {
    // Most pieces are a few bytes: two overlapping fixed-size moves beat a
    // call of memcpy for them.
    if (buff != nullptr && buff->data != nullptr && bytes != nullptr && len >= 0 &&
        len < buff->capacity - buff->length) {
        char* const to = buff->data + buff->length;
        if (len > 16) {
            std::memcpy(to, bytes, static_cast<size_t>(len));
        } else if (len >= 8) {
            std::memcpy(to, bytes, 8);
            std::memcpy(to + len - 8, bytes + len - 8, 8);
        } else if (len >= 4) {
            std::memcpy(to, bytes, 4);
            std::memcpy(to + len - 4, bytes + len - 4, 4);
        } else if (len > 0) {
            to[0] = bytes[0];
            to[len / 2] = bytes[len / 2];
            to[len - 1] = bytes[len - 1];
        }
        buff->length += len;
        buff->data[buff->length] = '\0';
        return 1;
    }
    return cxStringBuffAppendGrowing(buff, bytes, len);
}
// Appends count copies of ch (used for field padding).
int cxStringBuffAppendFill(CxStringBuff* buff, char ch, int count);
// Inserts count copies of ch at a byte position 0..length.
int cxStringBuffInsertFill(CxStringBuff* buff, int position, char ch, int count);

// Tokenizer.
CxStringTok CxStringTokIterator(const char* text, const char* delimiters, int quoteMode);
int CxStringTokIterHasNext(const CxStringTok* tok);
// Heap copy of the current token (quotes left out in quote mode), or NULL.
char* CxStringTokIterGet(const CxStringTok* tok);
void CxStringTokIterNext(CxStringTok* tok);

// Message id at the very start of text.
CxRqsIDInfo CxParseRqsID(const char* text);
