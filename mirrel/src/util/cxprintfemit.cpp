// Emitting of the printf engine: walks the items, checks that each argument's
// type suits its conversion, and runs the integer and text emitters.
#include <climits>
#include <cstring>

#include "cxprintfintl.h"
#include "pov_wchar.h"

namespace {

// Turns parsed format items and collected argument values into bytes appended to a CxStringBuff.
// cxPrintfEmitItems walks the items in order, appends text runs directly and hands conversions to
// emitConversion, which settles width and precision, checks the argument's type and calls the
// matching emitter. Emitters return 0 on failure, which ends the walk and sets the error flag;
// what was appended before stays in the buffer. Arguments must have been collected beforehand,
// since values are read here by type without any conversion.
bool isInteger(CxArgRead read) {
    return read == CxArgRead::Int32 || read == CxArgRead::UInt32 || read == CxArgRead::Int64 ||
           read == CxArgRead::UInt64;
}

// Both kinds are stored as long double in value.d, so one emitter serves them.
bool isFloating(CxArgRead read) {
    return read == CxArgRead::Double || read == CxArgRead::LongDouble;
}

// The argument values of a call: count positions from items (NULL: none).
struct Args {
    const CxPrintfArg* items;
    int64_t count;
};

// The argument at index when it exists and its type reads as wanted.
template <class Wanted>
const CxPrintfArg* argAt(Args args, int index, Wanted wanted) {
    // An index of -1 marks an item whose position was never set, so it is refused like one past
    // the end.
    if (args.items == nullptr || index < 0 || index >= args.count) return nullptr;
    const CxPrintfArg& arg = args.items[index];
    return wanted(cxPrintfArgReadOf(arg.type)) ? &arg : nullptr;
}

// A width or precision: the item's own, or the low 32 bits of an integer
// argument. A negative width from an argument means none, and so does a
// negative precision. false when the argument is missing or out of bounds.
bool resolveBound(Args args, int argIndex, int own, int* out) {
    // No '*' was given, so the item's own number is used, which may be -1 for none.
    if (argIndex < 0) {
        *out = own;
        return true;
    }
    const CxPrintfArg* arg = argAt(args, argIndex, isInteger);
    if (arg == nullptr) return false;
    // Cutting to 32 bits and reading them as signed makes an unsigned 4294967295 become -1, which
    // then means none.
    const auto value = static_cast<int32_t>(static_cast<uint64_t>(arg->value.i) & 0xFFFFFFFFu);
    // 16384 is accepted and 16385 fails the conversion; the cap also keeps the later padding sums
    // well inside an int.
    if (value > CX_PRINTF_MAX_WIDTH) return false;
    *out = value < 0 ? -1 : value;
    return true;
}

// Dispatches one conversion item to its emitter.
bool emitConversion(pov_cs_t* codeSet, CxStringBuff* buff, const CxPrintfItem& item, Args args) {
    CxPrintfField field{item.flags, -1, -1, item.lengthModifier, item.conversion};
    if (!resolveBound(args, item.widthArgIndex, item.width, &field.width) ||
        !resolveBound(args, item.precisionArgIndex, item.precision, &field.precision))
        return false;
    // Only c and s look at this: %lc takes the wide character path and %ls is handled as %S.
    const bool wide = item.lengthModifier == CX_PRINTF_LEN_L;
    const CxPrintfArg* arg = nullptr;
    switch (item.conversion) {
    case 'd': case 'o': case 'u': case 'x': case 'X':
        // Signedness need not match the conversion: the value was already widened to 64 bits when
        // it was collected, and the emitter interprets it.
        arg = argAt(args, item.argIndex, isInteger);
        return arg != nullptr && cxPrintfEmitInteger(buff, field, arg->value.i);
    case 'p':
        // Printed as a hexadecimal integer without 0x unless the hash flag is set; a null pointer
        // comes out as a single 0.
        arg = argAt(args, item.argIndex, [](CxArgRead r) { return r == CxArgRead::Pointer; });
        return arg != nullptr &&
               cxPrintfEmitInteger(buff, field,
                                   static_cast<int64_t>(reinterpret_cast<uintptr_t>(arg->value.p)));
    case 'a': case 'A': case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
        arg = argAt(args, item.argIndex, isFloating);
        return arg != nullptr && cxPrintfEmitDouble(buff, field, arg->value.d);
    case 'c':
        arg = argAt(args, item.argIndex, isInteger);
        if (arg == nullptr) return false;
        if (wide) return cxPrintfEmitWChars(codeSet, buff, field, *arg);
        {
            // Only the low byte counts, so 321 gives 'A' (321 - 256 = 65). A zero byte is appended
            // too, because the length is passed explicitly.
            const char byte = static_cast<char>(arg->value.i);
            return cxPrintfEmitUChars(buff, field, &byte, 1);
        }
    case 'C':
        arg = argAt(args, item.argIndex, isInteger);
        return arg != nullptr && cxPrintfEmitWChars(codeSet, buff, field, *arg);
    case 's':
        if (!wide) {
            if (args.items == nullptr || item.argIndex < 0 || item.argIndex >= args.count) return false;
            const CxPrintfArg& text = args.items[item.argIndex];
            // The type must be exactly a narrow string; another pointer type or a null text fails
            // the conversion instead of printing a substitute.
            if (text.type != CX_PRINTF_ARG_STRING || text.value.p == nullptr) return false;
            const auto* s = static_cast<const char*>(text.value.p);
            // With a precision no byte beyond it is read, so %.3s works on three characters that
            // have no terminator.
            const size_t n = field.precision >= 0 ? strnlen(s, static_cast<size_t>(field.precision))
                                                  : std::strlen(s);
            // A text without a width is appended as it is.
            if (field.width < 0)
                return n <= static_cast<size_t>(INT_MAX) && cxStringBuffAppendBytes(buff, s, static_cast<int>(n));
            return cxPrintfEmitUChars(buff, field, s, n);
        }
        [[fallthrough]];
    case 'S':
        // Only the position is checked here; cxPrintfEmitWChars itself rejects a wrong type or a
        // null text.
        if (args.items == nullptr || item.argIndex < 0 || item.argIndex >= args.count) return false;
        return cxPrintfEmitWChars(codeSet, buff, field, args.items[item.argIndex]);
    default:  // n, and anything else, writes nothing
        return false;
    }
}

// Integers and pointers with a field: blanks, sign or prefix, zeros,
// digits, blanks. Out of line, so that a plain decimal does not pay for
// its frame.
__attribute__((noinline)) int emitIntegerField(CxStringBuff* buff, const CxPrintfField& field, bool negative,
                                               uint64_t magnitude) {
    const char conv = field.conversion;
    int flags = field.flags;
    int precision = field.precision;
    // An explicit precision switches off zero padding to the width. Without one, a minimum of one
    // digit applies, which is what makes the value 0 print as "0".
    if (precision >= 0)
        flags &= ~CX_PRINTF_FLAG_ZERO;
    else
        precision = 1;

    const unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : 10;
    const char* symbols = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // The longest result is a 64-bit value in octal, 22 digits, so 24 bytes are enough; sign,
    // prefix and zeros are not stored here.
    char area[24];
    char* const end = area + sizeof area;
    char* digits = end;
    // Fills the area from its end backwards. Zero yields no digits at all and relies on the
    // precision zeros below.
    for (uint64_t m = magnitude; m != 0; m /= base) *--digits = symbols[m % base];
    const int count = static_cast<int>(end - digits);

    const char* prefix = "";
    if (negative)
        prefix = "-";
    else if (conv == 'd' && (flags & CX_PRINTF_FLAG_PLUS))
        prefix = "+";
    else if (conv == 'd' && (flags & CX_PRINTF_FLAG_BLANK))
        prefix = " ";
    // Precision 5 with the value 42 gives 3 zeros, so 00042.
    int64_t zeros = precision > count ? precision - count : 0;
    if ((flags & CX_PRINTF_FLAG_HASH) && magnitude != 0) {
        // A leading zero already produced by the precision satisfies the octal form, so none is
        // added then.
        if (conv == 'o' && zeros == 0) zeros = 1;
        if (conv == 'x' || conv == 'p') prefix = "0x";
        if (conv == 'X') prefix = "0X";
    }
    const CxPrintfGrouping grouping =
        cxPrintfLocaleGrouping((conv == 'd' || conv == 'u') && (flags & CX_PRINTF_FLAG_GROUP));
    const int prefixLength = static_cast<int>(std::strlen(prefix));
    // The width covers separators, precision zeros and prefix. For %08d and -42 this is 8 - 2 - 0
    // - 1 = 5, which goes to zeros and gives -0000042; with the minus flag the same 5 become
    // trailing blanks. A width of -1 gives a negative pad and no filling.
    const int64_t pad = field.width - cxPrintfGroupedLength(grouping, count) - zeros - prefixLength;
    int64_t leading = 0;
    int64_t trailing = 0;
    if (pad > 0) {
        if (flags & CX_PRINTF_FLAG_MINUS)
            trailing = pad;
        else if (flags & CX_PRINTF_FLAG_ZERO)
            zeros += pad;
        else
            leading = pad;
    }
    // The pieces are appended in output order, and && stops at the first append that fails.
    return cxStringBuffAppendFill(buff, ' ', static_cast<int>(leading)) &&
           cxStringBuffAppendBytes(buff, prefix, prefixLength) &&
           cxStringBuffAppendFill(buff, '0', static_cast<int>(zeros)) &&
           cxPrintfDoThousandSep(buff, grouping, digits, count, 0) &&
           cxStringBuffAppendFill(buff, ' ', static_cast<int>(trailing));
}


}  // namespace

// Pads the field that starts at start and is length bytes long.
int cxPrintfPadField(CxStringBuff* buff, const CxPrintfField& field, int start, int length) {
    const int pad = field.width - length;
    if (pad <= 0) return 1;
    if (field.flags & CX_PRINTF_FLAG_MINUS) return cxStringBuffAppendFill(buff, ' ', pad);
    // Right alignment has to insert in front of bytes already written, because the converted
    // length is known only afterwards.
    return cxStringBuffInsertFill(buff, start, ' ', pad);
}

// Narrow text, unconverted.
int cxPrintfEmitUChars(CxStringBuff* buff, const CxPrintfField& field, const char* text,
                       size_t length) {
    // The buffer functions take int lengths, so a longer text is refused before the cast.
    if (length > static_cast<size_t>(INT_MAX)) return 0;
    const int n = static_cast<int>(length);
    const int pad = field.width - n;
    const bool left = (field.flags & CX_PRINTF_FLAG_MINUS) != 0;
    // The length is known up front, so blanks go in on the proper side without moving text: %5s
    // with "abc" appends two blanks, then the text.
    return (pad <= 0 || left || cxStringBuffAppendFill(buff, ' ', pad)) &&
           cxStringBuffAppendBytes(buff, text, n) &&
           (pad <= 0 || !left || cxStringBuffAppendFill(buff, ' ', pad));
}

// Wide text or a wide character, converted into codeSet.
int cxPrintfEmitWChars(pov_cs_t* codeSet, CxStringBuff* buff, const CxPrintfField& field,
                       const CxPrintfArg& arg) {
    // Marks where the field begins, so that its converted length can be measured for padding.
    const int start = buff->length;
    if (field.conversion == 'c' || field.conversion == 'C') {
        char bytes[8];
        // The character is cut to its low 16 bits, and a negative count is treated as a failed
        // conversion.
        const int n = pov_wctomb(codeSet, bytes, static_cast<pov_wchar_t>(arg.value.i & 0xFFFF));
        if (n < 0 || n > static_cast<int>(sizeof bytes) || !cxStringBuffAppendBytes(buff, bytes, n))
            return 0;
    } else {
        if (arg.type != CX_PRINTF_ARG_WSTRING || arg.value.p == nullptr) return 0;
        const auto* units = static_cast<const pov_wchar_t*>(arg.value.p);
        if (!CxStringBuffAppendWStrN(buff, codeSet, units, field.precision)) return 0;
    }
    // The width counts converted bytes, not characters: a character that becomes 3 bytes in a
    // width of 5 gets 2 blanks.
    return cxPrintfPadField(buff, field, start, buff->length - start);
}

// Integers and pointers: blanks, sign or prefix, zeros, digits, blanks.
int cxPrintfEmitInteger(CxStringBuff* buff, const CxPrintfField& field, int64_t value) {
    const char conv = field.conversion;
    const int flags = field.flags;
    const bool negative = conv == 'd' && value < 0;
    // Negating in unsigned arithmetic keeps the smallest int64_t correct: its magnitude
    // 9223372036854775808 does not fit the signed type.
    const uint64_t magnitude = negative ? uint64_t{0} - static_cast<uint64_t>(value)
                                        : static_cast<uint64_t>(value);
    if (field.precision == 0 && magnitude == 0) return 1;
    if (flags == 0 && field.width <= 0 && field.precision < 0 && (conv == 'd' || conv == 'u')) {
        // A plain decimal: its sign and digits, two at a time from the last.
        char area[24];
        char* const end = area + sizeof area;
        char* digits = end;
        uint64_t m = magnitude;
        // 12345 stores 45, then 23, and leaves 1 for the single-digit branch below. The longest
        // case is 20 characters, within the 24 of the area.
        for (; m >= 100; m /= 100) {
            const unsigned pair = static_cast<unsigned>(m % 100) * 2;
            *--digits = cxPrintfDigitPairs[pair + 1];
            *--digits = cxPrintfDigitPairs[pair];
        }
        if (m >= 10) {
            *--digits = cxPrintfDigitPairs[m * 2 + 1];
            *--digits = cxPrintfDigitPairs[m * 2];
        } else {
            *--digits = static_cast<char>('0' + m);
        }
        if (negative) *--digits = '-';
        return cxStringBuffAppendBytes(buff, digits, static_cast<int>(end - digits));
    }
    return emitIntegerField(buff, field, negative, magnitude);
}

// Emits every item in order; stops at the first error.
int cxPrintfEmitItems(pov_cs_t* codeSet, CxStringBuff* buff, const CxPrintfItem* items, int64_t count,
                      const CxPrintfArg* argItems, int64_t argCount, char* error) {
    const Args args{argItems, argCount};
    const int start = buff->length;
    for (int64_t i = 0; i < count; ++i) {
        const CxPrintfItem& item = items[i];
        const bool ok = item.isText ? cxStringBuffAppendBytes(buff, item.text, static_cast<int>(item.textLength))
                                    : emitConversion(codeSet, buff, item, args);
        if (!ok) {
            if (error != nullptr) *error = 1;
            break;
        }
    }
    // Measured from the buffer, so after an error it still counts the bytes that were appended.
    return buff->length - start;
}

// Checks the buffer and the format list before the walk. A null argList is allowed and means no
// arguments: plain text is still emitted, while a conversion that needs a value fails.
int cxPrintfEmitAll(pov_cs_t* codeSet, CxStringBuff* buff, const CxPrintfFmtList* fmtList,
                    const CxPrintfArgList* argList, char* error) {
    if (buff == nullptr || fmtList == nullptr) {
        if (error != nullptr) *error = 1;
        return 0;
    }
    return cxPrintfEmitItems(codeSet, buff, fmtList->items, fmtList->count,
                             argList != nullptr ? argList->items : nullptr, argList != nullptr ? argList->count : 0,
                             error);
}
