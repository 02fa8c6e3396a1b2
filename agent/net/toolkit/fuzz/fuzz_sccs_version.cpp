// Feeds arbitrary identification texts to the toolkit version reader with an
// output size taken from the first byte: the version is always terminated
// within the size and never holds a line feed or a carriage return.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/net/toolkit/brelok_bind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t outSize = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<char> out(outSize + 1, 'X');
    if (getHvtVersionFromSCCSInfo(text.c_str(), out.data(), outSize) != 0) return 0;
    const size_t length = std::strlen(out.data());
    if (length + 1 > outSize || out[outSize] != 'X') std::abort();
    if (std::strpbrk(out.data(), "\r\n") != nullptr) std::abort();
    return 0;
}
