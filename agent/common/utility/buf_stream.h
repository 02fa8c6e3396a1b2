// A buffer over a Stream, so that the protocol text layer can read and write
// one byte at a time without a system call per byte: reads are served from
// the buffer and refilled capacity bytes at a time, writes are collected and
// flushed when the buffer is full (or the buffer grows, in mode
// BUF_WRITE_GROW). A two-delimiter tokenizer scans the buffered bytes.
//
// Reading: data[0 .. stored) holds what was read, cur the next byte to hand
// out. Writing: data[0 .. stored) holds what waits for the flush. The byte
// after capacity is always 0. Once a read met the end or an error, status
// keeps that code and no further read reaches the stream until
// resetBufferedStream.
#pragma once

#include "agent/common/utility/stream.h"

struct BufferedStream {
    unsigned char* data;
    unsigned char* cur;
    int unitSize;
    int capacity;  // units x unitSize
    int stored;
    Stream* stream;  // not owned: closed, never disposed, by closeBufferedStream
    int status;      // 0, or the end or error code a read met
};

// A delimiter of tokenizeStream.
struct StreamDelimiter {
    const char* bytes;
    int length;
};

// The output of tokenizeStream: the token's bytes in buffer[0 .. used),
// followed by a NUL when used < size.
struct StreamToken {
    char* buffer;
    int used;
    int size;
};

inline constexpr int BUF_REFILL_RESTART = 15;  // drop the buffer, read afresh
inline constexpr int BUF_REFILL_KEEP = 31;     // keep the unread bytes, read after them
inline constexpr int BUF_WRITE_GROW = 1;       // writeBufferStr grows a full buffer instead of flushing
inline constexpr int BUF_TOKEN_PEEK = 63;      // tokenizeStream leaves the position where it was

// tokenizeStream results.
inline constexpr int BUF_TOKEN_A = 2;           // delimiter A ended the token
inline constexpr int BUF_TOKEN_B = 1;           // delimiter B ended the token
inline constexpr int BUF_TOKEN_TOO_LONG = -1;   // the token does not fit the output
inline constexpr int BUF_TOKEN_NO_DELIM = -2;   // no delimiter in what the buffer can hold
inline constexpr int BUF_REFILL_FULL = -1;      // refill: the buffer is full of unread bytes

// A buffered stream of units x unitSize bytes over stream, after a
// successful open of stream (when it has an open slot); null when memory
// runs out, the size is not positive or open fails.
BufferedStream* initBufferStream(int units, int unitSize, Stream* stream);
// Frees the buffer, closes the stream underneath (when it has a close slot)
// and frees the record; null is ignored.
void closeBufferedStream(BufferedStream* buffered);
// Empties the buffer and clears status; 0.
int resetBufferedStream(BufferedStream* buffered);
int getStoredBytes(const BufferedStream* buffered);
int getStreamStatus(const BufferedStream* buffered);

// Reads from the stream into the buffer. BUF_REFILL_RESTART drops what the
// buffer holds; BUF_REFILL_KEEP moves the unread bytes to the front and reads
// after them (BUF_REFILL_FULL when the buffer is full of unread bytes). The
// read's result (bytes added, or its code); 0 for any other mode.
int refillBufferedStream(BufferedStream* buffered, int mode);
// Writes the stored bytes through the stream until all are taken or a write
// fails; a positive result empties the buffer. The stream's result.
int flushBufferedStream(BufferedStream* buffered);
// Takes length bytes into the buffer, flushing it whenever it fills (or,
// with BUF_WRITE_GROW, doubling it). The bytes taken, or the failed flush's
// result when none were; 0 for a length of 0 or less.
int writeBufferStr(BufferedStream* buffered, const void* bytes, int length, int mode);
// Copies up to length bytes to destination, refilling when the buffer is
// used up. The bytes copied; when none: status (ZOR_STREAM_END at the end,
// the stream's code after an error).
int readBufferStr(BufferedStream* buffered, void* destination, int length);
// Scans from the position for the first delimiter B or A (B wins at equal
// positions) and copies the bytes before it to output; the position moves
// past the delimiter unless mode is BUF_TOKEN_PEEK. Refills while the
// buffer has room and no delimiter was seen. BUF_TOKEN_B, BUF_TOKEN_A,
// BUF_TOKEN_TOO_LONG (nothing consumed), BUF_TOKEN_NO_DELIM, or the refill's
// 0 or negative code when the stream ends or fails.
int tokenizeStream(BufferedStream* buffered, const StreamDelimiter* a, const StreamDelimiter* b,
                   StreamToken* output, int mode);

// The buffered stream seen as a Stream: the slots that a Stream whose handle
// is a BufferedStream takes (the HTTP client hands its connection out so).
int bufferedStreamRead(void* handle, void* buffer, int length, int flag);
int bufferedStreamWrite(void* handle, const void* data, int length, int flag);
int bufferedStreamClose(void* handle);
