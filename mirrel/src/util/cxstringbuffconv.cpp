// Code-set work of the string buffer: appending UCS-2 text and converting the
// whole text between UTF-8 and another code set.
#include <climits>

#include "cxstringbuff.h"
#include "kubmemory.h"
#include "pov_wchar.h"

namespace {

bool isHighSurrogate(pov_wchar_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(pov_wchar_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Bytes of the character at units in codeSet; *consumed receives 1 or 2
// units. A surrogate pair is one character, converted as a whole since a
// single-unit conversion cannot express it. -1 when it cannot be converted.
int convertCharacter(pov_cs_t* codeSet, const pov_wchar_t* units, char* out, int* consumed) {
    if (isHighSurrogate(units[0]) && isLowSurrogate(units[1])) {
        const pov_wchar_t* in = units;
        int inLeft = 2;
        char* cursor = out;
        int outLeft = 8;
        if (pov_from_ucs2_r(codeSet, &in, &inLeft, &cursor, &outLeft) != 0 || inLeft != 0)
            return -1;
        *consumed = 2;
        return static_cast<int>(cursor - out);
    }
    *consumed = 1;
    return pov_wctomb(codeSet, out, units[0]);
}

// Converts the text with a one-shot converter into a fresh buffer with room
// for factor bytes per input byte, then moves it into buff.
int changeCodeSet(CxStringBuff* buff, pov_cs_t* codeSet, int factor,
                  int (*convert)(pov_cs_t*, const char*, int, char*, int)) {
    if (buff == nullptr) return 0;
    // factor bytes per input byte cover every converter's longest form
    // (shift bytes included), so the one-shot conversion never cuts text.
    const int64_t room = int64_t{buff->length} * factor;
    if (room > INT_MAX - 2) return 0;
    CxStringBuff out{};
    if (!cxStringBuffHasCapacity(&out, static_cast<int>(room))) return 0;
    const int count = buff->length == 0
                          ? 0
                          : convert(codeSet, buff->data, buff->length, out.data, out.capacity - 1);
    if (count < 0 || count >= out.capacity) {
        CxStringBuffDiscard(&out);
        return 0;
    }
    out.length = count;
    out.data[count] = '\0';
    KubMemoryFree(buff->data);
    *buff = out;
    return 1;
}

}  // namespace

// Converts UCS-2 text character by character into codeSet and appends it.
int CxStringBuffAppendWStrN(CxStringBuff* buff, pov_cs_t* codeSet, const pov_wchar_t* units,
                            int maxBytes) {
    if (buff == nullptr || units == nullptr) return 0;
    int64_t appended = 0;
    while (*units != 0) {
        char bytes[8];
        int consumed = 1;
        const int n = convertCharacter(codeSet, units, bytes, &consumed);
        if (n < 0 || n > static_cast<int>(sizeof bytes)) return 0;
        if (maxBytes >= 0 && appended + n > maxBytes) break;
        if (!cxStringBuffAppendBytes(buff, bytes, n)) return 0;
        appended += n;
        units += consumed;
    }
    return 1;
}

// Converts the UTF-8 text in place into codeSet.
int CxStringBuffChangeFromUTF8(pov_cs_t* codeSet, CxStringBuff* buff) {
    return changeCodeSet(buff, codeSet, 2, pov_from_utf8);
}

// Converts the text in place from codeSet into UTF-8.
int CxStringBuffChangeToUTF8(pov_cs_t* codeSet, CxStringBuff* buff) {
    return changeCodeSet(buff, codeSet, 3, pov_to_utf8);
}
