// The text layer of the agent-server protocol: the growable text buffer in
// which lines are read and bodies are built, the CR LF line reader and
// writers over a Stream, the field entity codec, the splitting of a line
// into fields, the number-list readers, the table tag tests and the parser
// of the result line "<response:STATUS,CODE,TIME:MESSAGE>".
//
// Field values travel entity-encoded, so that no value holds a raw CR, LF or
// "|": LF "&lf;", CR "&cr;", "&" "&amp;", "<" "&lt;", ">" "&gt;", "|"
// "&vbar;"; a whole empty value is "&es;", no value (null) "&nil;". Every
// other byte passes unchanged.
//
// Nothing here keeps state between calls or writes a trace.
#pragma once

#include "agent/common/utility/stream.h"
#include "agent/common/utility/unix/linux/int64.h"

struct List;

// ---- StringBuffer ----

// Growable NUL-terminated text. data holds capacity + 1 bytes, the text is
// data[0 .. size) (it may hold NULs) followed by a NUL, cur = data + size.
// capacity is always increment x chunks. size never exceeds limit.
struct StringBuffer {
    char* data;
    char* cur;
    int capacity;
    int increment;
    int chunks;
    int size;
    int limit;  // the most text it may ever hold, fixed at creation
};

// Bounds of a line read from the server: a status or header line of a reply,
// and a line of a reply body (room for the longest catalogue row).
inline constexpr int SCP_HEAD_LINE_LIMIT = 8 * 1024;
inline constexpr int SCP_REPLY_LINE_LIMIT = 16 * 1024 * 1024;

// An empty buffer with room for increment bytes, growing by whole increments
// as far as memory allows; null when increment < 1 or memory runs out.
StringBuffer* newStringBuffer(int increment);
// The same, but never holding more than limit bytes: an append that would
// take it past limit fails. For text read from the network.
StringBuffer* newBoundedStringBuffer(int increment, int limit);
// Frees the text and the record; null is ignored.
void freeStringBuffer(StringBuffer* buffer);
// Empties the buffer, keeping its capacity; returns it.
StringBuffer* resetBuffer(StringBuffer* buffer);
// Appends length bytes and a NUL: length, or -3 when the buffer cannot grow.
// Past the limit nothing is appended; when memory runs out, the bytes that
// fitted before stay.
int appendString(StringBuffer* buffer, const void* bytes, int length);
// appendString with the text's length.
int appendStringNullTerminated(StringBuffer* buffer, const char* text);
int getSize(const StringBuffer* buffer);
char* getString(const StringBuffer* buffer);

// ---- Tokens and lines ----

// Re-entrant tokenizer: with text, the scan starts there; with null, at
// *cursor. Gives the text up to the next whole separator (overwritten with a
// NUL) and moves *cursor past it; null when no separator follows, leaving
// *cursor at the remainder, which the caller reads from there.
char* scpstrtok(char* text, const char* separator, char** cursor);

// Empties buffer and reads one line, byte by byte: 1 the line (without its
// CR LF) is in the buffer; 0 the buffer cannot grow (its limit or memory); a
// negative read result as it came (ZOR_STREAM_END, ZOR_STREAM_ERROR), with
// the bytes read so far in the buffer. A CR not followed by LF, and a lone
// LF, belong to the line.
int fetchLine(Stream* stream, StringBuffer* buffer);
// fetchLine for a line that may be longer than the buffer's limit: 2 when the
// buffer is full (at least limit - 1 bytes) and the line goes on; the next
// call empties the buffer and gives the following piece. A CR LF is never
// split between two pieces.
inline constexpr int SCP_LINE_PIECE = 2;
int fetchLinePiece(Stream* stream, StringBuffer* buffer);

// Writes text (null as empty) and CR LF: the bytes written, or the first
// negative write result.
int writeLine(Stream* stream, const char* text);
// Writes the encoded value, no line end: the bytes written, or the first
// negative write result.
int writeChunkEncoded(Stream* stream, const char* text);
// writeChunkEncoded, then CR LF.
int writeLineEncoded(Stream* stream, const char* text);
// fetchLine and decodeScpBuffer: 1 when a line was read (ended by CR LF, or
// a last line the stream ends without one) and decoded, else 0.
int readLineEncoded(Stream* stream, StringBuffer* buffer);

// Encodes text into destination: 0 done, 1 when destination is null or the
// encoded text and its NUL do not fit destinationSize (destination then
// left as it was).
int escape(const char* text, char* destination, int destinationSize);
// Decodes (*token)[0 .. length) in place and NUL-terminates it (the byte at
// length must be writable): the decoded length, or -1 for a bad entity. A
// token that is exactly "&es;" becomes "" (0); exactly "&nil;" sets *token
// to null (0).
int decodeScpToken(char** token, int length);
// Decodes the whole buffer in place: the decoded length, or -1. "&nil;" and
// "&es;" both leave it empty.
int decodeScpBuffer(StringBuffer* buffer);

// Splits the line in place at every separator and appends a pointer to each
// field (a char*, into the buffer) to list. 1; 0 for an empty line, an empty
// field (the line begins or ends with the separator, or two in a row; the
// line is then left whole) or when an append fails.
int tokenizeBuffer(StringBuffer* buffer, char separator, List* list);
// Numbers separated by single blanks, appended to a List of ZorInt64 / int;
// a text that is exactly " " is the empty list. 1; 0 when a number is not
// valid or an append fails (the numbers before stay). The text is cut.
int readZorInt64List(char* text, List* list);
int readIntList(char* text, List* list);

// ---- Table tags and the result line ----

// A tag: more than 2 bytes, "<" first, ">" last.
int isTag(const StringBuffer* buffer);
// An end tag: more than 3 bytes, "</" first, ">" last.
int isEndTableTag(const StringBuffer* buffer);
// 1 when the line is exactly "<" name ">" / "</" name ">".
int parseStartTable(const StringBuffer* buffer, const char* name);
int parseEndTable(const StringBuffer* buffer, const char* name);
// 1 when the line is exactly "true".
int isTrueTag(const StringBuffer* buffer);

// The result of one protocol exchange.
struct ServiceControlData {
    int ok;               // 1 when the result line's STATUS is 0
    int code;             // the server's CODE
    ZorInt64 serverTime;  // the server's TIME in milliseconds
    char message[256];    // MESSAGE, at most 255 bytes, entities kept
    char path[256];       // file that holds a redirected reply; "" from the parser
};

// Parses "<response:" STATUS "," CODE "," TIME ":" MESSAGE ">" (MESSAGE
// without ":"): 1 and the record filled, else 0. serverTime is cleared first.
int parseServiceControlData(const StringBuffer* line, ServiceControlData* control);
