// Fuzzes the printf engine's format parser and emitter: the input is the
// format; every argument slot gets a harmless value of the type the format
// gave it (or, for a third of the slots, a clashing type, as a catalogue text
// that disagrees with its typed parameters would).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cxprintf.h"
#include "pov_cs.h"

namespace {

const char kText[] = "fuzz text";
const pov_wchar_t kWide[] = {'w', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0};

// A value that is safe to read for the slot's type.
void fill(CxPrintfArg& arg, uint64_t seed) {
    switch (arg.type) {
    case CX_PRINTF_ARG_STRING: arg.value.p = kText; break;
    case CX_PRINTF_ARG_WSTRING: arg.value.p = kWide; break;
    case CX_PRINTF_ARG_DOUBLE:
    case CX_PRINTF_ARG_LONGDOUBLE:
        arg.value.d = static_cast<long double>(static_cast<int64_t>(seed)) / 977.0L;
        break;
    default: arg.value.i = static_cast<int64_t>(seed); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string format(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    CxPrintfFmtList fmt{};
    CxPrintfArgList args{};
    if (CxPrintfProcessFmts(format.c_str(), &fmt, &args) == 0) {
        uint64_t seed = 0x9E3779B97F4A7C15ULL * (size + 1);
        for (int64_t i = 0; i < args.count; ++i) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            if (seed % 3 == 0) {
                static const char kTypes[] = {CX_PRINTF_ARG_INT, CX_PRINTF_ARG_STRING,
                                              CX_PRINTF_ARG_WSTRING, CX_PRINTF_ARG_DOUBLE,
                                              CX_PRINTF_ARG_POINTER, 0};
                args.items[i].type = kTypes[(seed >> 8) % sizeof kTypes];
            }
            fill(args.items[i], seed % 3 == 1 ? seed : seed % 100000);
        }
        CxStringBuff out{};
        char error = 0;
        const int n = cxPrintfEmitAll(utf8_cs, &out, &fmt, &args, &error);
        if (n != out.length || (out.data != nullptr && out.data[out.length] != '\0')) __builtin_trap();
        CxStringBuffDiscard(&out);
    }
    cxPrintfDiscardLists(&fmt, &args);
    return 0;
}
