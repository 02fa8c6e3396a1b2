// Entry points of the printf engine and the collection of argument values.
#include "cxprintf.h"

#include <cstring>

#include "cxprintfintl.h"

namespace {

// Stores an argument read as its class says: integers sign- or zero-extended
// to 64 bits, floating values as long double.
template <typename Source>
bool collectAll(CxPrintfArgList* argList, Source&& source) {
    for (int64_t i = 0; i < argList->count; ++i) {
        CxPrintfArg& arg = argList->items[i];
        const CxArgRead read = cxPrintfArgReadOf(arg.type);
        if (read == CxArgRead::None) return false;
        source(i, read, arg.value);
    }
    return true;
}

// Parses, collects with the given collector and emits; nothing is appended
// unless the first two phases succeed.
template <typename Collect>
int printfWith(pov_cs_t* codeSet, CxStringBuff* buff, const char* format, Collect&& collect) {
    if (buff == nullptr || format == nullptr) return 0;
    CxPrintfFmtList fmtList{};
    CxPrintfArgList argList{};
    int appended = 0;
    char error = CxPrintfProcessFmts(format, &fmtList, &argList);
    if (error == 0) collect(&argList, &error);
    if (error == 0) appended = cxPrintfEmitAll(codeSet, buff, &fmtList, &argList, &error);
    cxPrintfDiscardLists(&fmtList, &argList);
    return appended;
}

}  // namespace

// Reads the values from a variable argument list, position 0 upward: longs,
// sizes and differences as 64-bit values, the narrower integers as ints.
void cxPrintfCollectArgs(va_list args, CxPrintfArgList* argList, char* error) {
    if (argList == nullptr) return;
    va_list ap;
    va_copy(ap, args);
    const bool ok = collectAll(argList, [&ap](int64_t, CxArgRead read, CxPrintfValue& v) {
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
    if (!ok && error != nullptr) *error = 1;
}

int CxStringBuffPrintfV(pov_cs_t* codeSet, CxStringBuff* buff, const char* format, va_list args) {
    return printfWith(codeSet, buff, format, [&args](CxPrintfArgList* argList, char* error) {
        cxPrintfCollectArgs(args, argList, error);
    });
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
    if (values == nullptr) return 0;
    return printfWith(codeSet, buff, format, [values](CxPrintfArgList* argList, char* error) {
        const bool ok = collectAll(argList, [values](int64_t i, CxArgRead read, CxPrintfValue& v) {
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
        if (!ok) *error = 1;
    });
}
