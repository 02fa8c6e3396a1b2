// Entry points of the printf engine and the collection of argument values.
#include "cxprintf.h"

#include <cstring>

#include "cxprintfintl.h"

namespace {

// Stores an argument read as its class says: integers sign- or zero-extended
// to 64 bits, floating values as long double.
template <typename Source>
bool collectAll(CxPrintfArg* args, int64_t count, Source&& source) {
    for (int64_t i = 0; i < count; ++i) {
        CxPrintfArg& arg = args[i];
        const CxArgRead read = cxPrintfArgReadOf(arg.type);
        if (read == CxArgRead::None) return false;
        source(i, read, arg.value);
    }
    return true;
}

// Reads the values from a variable argument list, position 0 upward: longs,
// sizes and differences as 64-bit values, the narrower integers as ints.
bool collectVaList(va_list args, CxPrintfArg* items, int64_t count) {
    va_list ap;
    va_copy(ap, args);
    const bool ok = collectAll(items, count, [&ap](int64_t, CxArgRead read, CxPrintfValue& v) {
        switch (read) {
        case CxArgRead::Int32: v.i = va_arg(ap, int); break;
        case CxArgRead::UInt32: v.i = va_arg(ap, unsigned int); break;
        case CxArgRead::Int64: v.i = va_arg(ap, int64_t); break;
        case CxArgRead::UInt64: v.i = static_cast<int64_t>(va_arg(ap, uint64_t)); break;
        case CxArgRead::Double: v.d = va_arg(ap, double); break;
        case CxArgRead::LongDouble: v.d = va_arg(ap, long double); break;
        case CxArgRead::Pointer: v.p = va_arg(ap, const void*); break;
        case CxArgRead::None: break;
        }
    });
    va_end(ap);
    return ok;
}

}  // namespace

void cxPrintfCollectArgs(va_list args, CxPrintfArgList* argList, char* error) {
    if (argList == nullptr) return;
    if (!collectVaList(args, argList->items, argList->count) && error != nullptr) *error = 1;
}

int CxStringBuffPrintfV(pov_cs_t* codeSet, CxStringBuff* buff, const char* format, va_list args) {
    if (buff == nullptr || format == nullptr) return 0;
    char error = 0;
    return cxPrintfRun(
        codeSet, buff, format, [&args](CxPrintfArg* items, int64_t count) { return collectVaList(args, items, count); },
        &error);
}

int CxStringBuffPrintf(pov_cs_t* codeSet, CxStringBuff* buff, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int appended = CxStringBuffPrintfV(codeSet, buff, format, args);
    va_end(args);
    return appended;
}

// Values from an array, one per position; each holds its integer, long
// double or pointer in its first bytes.
int CxStringBuffPrintfA(pov_cs_t* codeSet, CxStringBuff* buff, const char* format,
                        const CxPrintfValue* values) {
    if (values == nullptr || buff == nullptr || format == nullptr) return 0;
    char error = 0;
    return cxPrintfRun(
        codeSet, buff, format,
        [values](CxPrintfArg* items, int64_t count) {
            return collectAll(items, count, [values](int64_t i, CxArgRead read, CxPrintfValue& v) {
                const CxPrintfValue& from = values[i];
                int32_t narrow = 0;
                switch (read) {
                case CxArgRead::Int32:
                    std::memcpy(&narrow, &from, sizeof narrow);
                    v.i = narrow;
                    break;
                case CxArgRead::UInt32:
                    std::memcpy(&narrow, &from, sizeof narrow);
                    v.i = static_cast<uint32_t>(narrow);
                    break;
                case CxArgRead::Int64:
                case CxArgRead::UInt64: v.i = from.i; break;
                case CxArgRead::Double:
                case CxArgRead::LongDouble: v.d = from.d; break;
                case CxArgRead::Pointer: v.p = from.p; break;
                case CxArgRead::None: break;
                }
            });
        },
        &error);
}
