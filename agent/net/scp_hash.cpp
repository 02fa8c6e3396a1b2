// The MD5 texts of the service layer, over the toolkit binding's digests.
#include <cstring>

#include "agent/net/services.h"
#include "agent/net/toolkit/base64.h"
#include "agent/net/toolkit/md5.h"

namespace {

// The terminating NUL also gives -1, which is how hash32to16 notices a text that is too short.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool digestOf(const char* text, unsigned char* digest) {
    return text != nullptr && hashMd5FromBuffer(text, std::strlen(text), digest) == 0;
}

}  // namespace

// Takes the first eight digest bytes in little-endian order, so digest[7] becomes the highest: 01
// 02 and then six zeros make 513 before normalizeUInt64. On failure *value is left as it was.
int zor_hashMD5(const char* text, ZorUInt64* value) {
    unsigned char digest[ZOR_MD5_SIZE];
    if (value == nullptr || !digestOf(text, digest)) return 1;
    ZorUInt64 v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | digest[i];
    normalizeUInt64(&v);
    *value = v;
    return 0;
}

// text must have room for 2 * ZOR_MD5_SIZE + 1 bytes; a byte 0x1f is written as "1f".
int hash16to32(const unsigned char* digest, char* text) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < ZOR_MD5_SIZE; ++i) {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 0x0f];
    }
    text[2 * ZOR_MD5_SIZE] = '\0';
    return 0;
}

// Both letter cases are accepted. When it returns 1, digest may already be partly overwritten.
int hash32to16(const char* text, unsigned char* digest) {
    for (int i = 0; i < ZOR_MD5_SIZE; ++i) {
        const int high = hexValue(text[2 * i]);
        // The second digit is read only after a valid first one, so reading never passes the NUL
        // of a short text.
        const int low = high < 0 ? -1 : hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return 1;
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return text[2 * ZOR_MD5_SIZE] == '\0' ? 0 : 1;
}

int calculateHash(const char* text, int* length, char* out) {
    unsigned char digest[ZOR_MD5_SIZE];
    size_t written = 0;
    if (out == nullptr || !digestOf(text, digest) || encodeBase64(digest, sizeof digest, 24, out, &written) != 0)
        return 1;
    if (length != nullptr) *length = static_cast<int>(written);
    return 0;
}
