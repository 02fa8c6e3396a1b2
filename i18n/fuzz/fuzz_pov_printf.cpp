// Fuzzes the printf engine's format parser and printer with any format.
//
// The format decides how the variable arguments are read, so every
// argument passed is the same pointer to a text that is NUL-terminated both
// as bytes and as 16-bit units: whatever type a conversion asks for, it
// reads a harmless value. Formats are limited to a few conversions so that
// they never read past the arguments passed.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "pov_print.h"

namespace {

alignas(16) const char kText[32] = "fuzz\xc3\xa9";

}  // namespace

#define A1 static_cast<const void*>(kText)
#define A8 A1, A1, A1, A1, A1, A1, A1, A1
#define A64 A8, A8, A8, A8, A8, A8, A8, A8

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string format(reinterpret_cast<const char*>(data), size);
    format = format.c_str();  // up to the first NUL
    size_t conversions = 0;
    for (char c : format) conversions += c == '%';
    // Each conversion takes at most three slots of up to two words each.
    if (conversions > 16) return 0;
    char out[256];
    int n = pov_snprintf(nullptr, nullptr, out, sizeof out, format.c_str(), A64, A64);
    if (n >= 0 && std::strlen(out) > sizeof out - 1) __builtin_trap();
    return 0;
}
