// Table-driven Base64 of RFC 4648 ("A"-"Z", "a"-"z", "0"-"9", "+", "/",
// padding "="), without line breaks.
#pragma once

#include <cstddef>

inline constexpr int ZOR_B64_OK = 0;
inline constexpr int ZOR_B64_BAD_TEXT = 1;  // decode: empty, not whole groups, outside the alphabet
inline constexpr int ZOR_B64_NO_ROOM = 2;   // the result does not fit the capacity
inline constexpr unsigned char ZOR_B64_INVALID = 255;

// The alphabet, value order.
extern const char base_64[65];
// Value of each 7-bit character, ZOR_B64_INVALID outside the alphabet. Index
// it only through b64Value: bytes of 128 and above are outside the alphabet.
extern const unsigned char index_64[128];
// The value of a text byte, ZOR_B64_INVALID when it is not in the alphabet.
inline unsigned char b64Value(unsigned char c) { return c < 128 ? index_64[c] : ZOR_B64_INVALID; }

// Encodes length bytes into text. *textLength = 4 * ceil(length / 3) in every
// case; 2 (nothing written) when capacity is less than that; else 0, with a
// terminator when capacity exceeds the text length.
int encodeBase64(const unsigned char* data, size_t length, size_t capacity, char* text, size_t* textLength);

// Decodes length characters (after a leading "+ ", which is skipped) into
// bytes, terminated. Only whole groups of four characters; "=" only as the
// last one or two characters of the text. 0 with *count the byte count; 1
// (nothing written) for an empty or malformed text; 2 (nothing written,
// *count the byte count) when the bytes and the terminator do not fit capacity.
int decodeBase64(const char* text, size_t length, unsigned char* bytes, size_t capacity, size_t* count);
