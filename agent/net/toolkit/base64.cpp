/*
 * Converts between bytes and Base64 text in groups of three bytes and four characters, through the
 * two constant tables. Both directions work out the result's size and check all arguments before
 * writing. decodeBase64 also checks every character first, so decodeGroup can look up values
 * without testing them.
 */
#include "agent/net/toolkit/base64.h"

#include <cstdint>

// The extern declaration in the header gives this const array external linkage; without it the
// table would be local to this source.
const char base_64[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// index_64[c] is the value of character c, 255 for every character outside
// the alphabet ("=" included).
const unsigned char index_64[128] = {
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,  62, 255, 255, 255,  63,
     52,  53,  54,  55,  56,  57,  58,  59,  60,  61, 255, 255, 255, 255, 255, 255,
    255,   0,   1,   2,   3,   4,   5,   6,   7,   8,   9,  10,  11,  12,  13,  14,
     15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25, 255, 255, 255, 255, 255,
    255,  26,  27,  28,  29,  30,  31,  32,  33,  34,  35,  36,  37,  38,  39,  40,
     41,  42,  43,  44,  45,  46,  47,  48,  49,  50,  51, 255, 255, 255, 255, 255,
};

namespace {

// Characters of a group of four, each in the alphabet (the caller checked).
void decodeGroup(const char* in, unsigned char* out, size_t bytes) {
    uint32_t word = 0;
    // Only bytes + 1 characters carry data; the padding places count as zero bits. For "QQ==" (Q
    // is 16, bytes is 1) word becomes 0x410000, whose top byte is 0x41, "A".
    for (size_t i = 0; i < 4; ++i)
        word = (word << 6) | (i <= bytes ? b64Value(static_cast<unsigned char>(in[i])) : 0u);
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(word >> (16 - 8 * i));
}

}  // namespace

int encodeBase64(const unsigned char* data, size_t length, size_t capacity, char* text, size_t* textLength) {
    const size_t groups = length / 3 + (length % 3 != 0 ? 1 : 0);
    // Saturates at SIZE_MAX where the product would wrap to a small number.
    const size_t needed = groups <= SIZE_MAX / 4 ? 4 * groups : SIZE_MAX;
    if (textLength != nullptr) *textLength = needed;
    if (capacity < needed || text == nullptr || (data == nullptr && length != 0)) return ZOR_B64_NO_ROOM;
    char* out = text;
    for (size_t i = 0; i < length; i += 3) {
        const size_t n = length - i < 3 ? length - i : 3;
        // A lone byte 0x41 gives the values 16 and 16, so "QQ==".
        uint32_t word = static_cast<uint32_t>(data[i]) << 16;
        if (n > 1) word |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (n > 2) word |= data[i + 2];
        *out++ = base_64[(word >> 18) & 63];
        *out++ = base_64[(word >> 12) & 63];
        *out++ = n > 1 ? base_64[(word >> 6) & 63] : '=';
        *out++ = n > 2 ? base_64[word & 63] : '=';
    }
    if (capacity > needed) *out = '\0';
    return ZOR_B64_OK;
}

int decodeBase64(const char* text, size_t length, unsigned char* bytes, size_t capacity, size_t* count) {
    if (count != nullptr) *count = 0;
    if (text == nullptr) return ZOR_B64_BAD_TEXT;
    // A space is outside the alphabet, so this prefix cannot be the start of valid text.
    if (length >= 2 && text[0] == '+' && text[1] == ' ') {
        text += 2;
        length -= 2;
    }
    if (length == 0 || length % 4 != 0) return ZOR_B64_BAD_TEXT;
    // Padding only at the very end: one "=" or two.
    size_t padding = 0;
    // The length is at least 4 here, so both reads are in range.
    if (text[length - 1] == '=') padding = text[length - 2] == '=' ? 2 : 1;
    for (size_t i = 0; i < length - padding; ++i)
        if (b64Value(static_cast<unsigned char>(text[i])) == ZOR_B64_INVALID) return ZOR_B64_BAD_TEXT;
    // "QQ==" gives 4 / 4 * 3 - 2 = 1 byte and needs a capacity of 2.
    const size_t total = length / 4 * 3 - padding;
    if (count != nullptr) *count = total;
    if (bytes == nullptr || capacity < total + 1) return ZOR_B64_NO_ROOM;
    unsigned char* out = bytes;
    for (size_t i = 0; i < length; i += 4) {
        const size_t n = i + 4 == length ? 3 - padding : 3;
        decodeGroup(text + i, out, n);
        out += n;
    }
    *out = '\0';
    return ZOR_B64_OK;
}
