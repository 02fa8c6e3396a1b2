// The agent's byte stream: a handle and a table of five operations. Sockets,
// files, TLS connections and HTTP bodies are all streams, so the protocol
// text layer reads and writes lines through any of them.
//
// Conventions every kind keeps:
// - read gives a count above 0, ZOR_STREAM_END at the end (never 0),
//   ZOR_STREAM_ERROR on an I/O error, or a code of its own (below 0);
// - write gives the count written (possibly fewer than asked) or a code
//   below 0; streamWriteAll completes short counts;
// - flag is 0 unless a kind gives it a meaning;
// - any slot may be null once the owner has finished with that operation.
#pragma once

struct Stream {
    void* handle;
    int (*open)(void* handle);
    int (*read)(void* handle, void* buffer, int length, int flag);
    int (*write)(void* handle, const void* data, int length, int flag);
    int (*close)(void* handle);
    void (*dispose)(Stream* stream);
};

inline constexpr int ZOR_STREAM_ERROR = -3;     // I/O error
inline constexpr int ZOR_STREAM_END = -6;       // end of stream
inline constexpr int ZOR_STREAM_NO_FILE = -15;  // the file to read does not exist

// Hands length bytes to the stream's write until all are taken; a short
// count is continued, never dropped. length (0 writes nothing), or the first
// negative result; a write that takes nothing, a missing write slot or a
// count above what was asked give ZOR_STREAM_ERROR.
int streamWriteAll(Stream* stream, const void* data, int length, int flag);
