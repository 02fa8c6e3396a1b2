// Recognises a message id of the maker's message-id standard at the start of
// a text: letters, digits and a severity letter in one of a few layouts.
#include <cstring>

#include "cxstringbuff.h"

namespace {

struct RqsLayout {
    const char* name;
    int code;
    int letters;
    int digits;
};

// Tried in this order within each group of leading letters.
constexpr RqsLayout kLayouts[] = {
    {"VUQ3.4.1", 341, 3, 4}, {"VUQ3.3.1", 331, 3, 3}, {"VUQ3.5.1", 351, 3, 5},
    {"VUQ3.6.1", 361, 3, 6}, {"VUQ4.4.1", 441, 4, 4}, {"VUQ4.3.1", 431, 4, 3},
    {"VUQ4.5.1", 451, 4, 5}, {"VUQ5.4.1", 541, 5, 4}, {"VUQ5.3.1", 531, 5, 3},
    {"VUQ5.2.1", 521, 5, 2}, {"VUQ6.3.1", 631, 6, 3},
};

constexpr int kScan = 10;

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSeverity(char c) { return c == 'I' || c == 'W' || c == 'E'; }

bool matches(const char* head, int headLength, const RqsLayout& layout) {
    const int idLength = layout.letters + layout.digits + 1;
    if (idLength > headLength) return false;
    for (int i = layout.letters; i < layout.letters + layout.digits; ++i)
        if (!isDigit(head[i])) return false;
    return isSeverity(head[idLength - 1]);
}

}  // namespace

// The id found at the very start of text, or the empty record.
CxRqsIDInfo CxParseRqsID(const char* text) {
    CxRqsIDInfo info{};
    info.layout = "";
    if (text == nullptr) return info;
    const int headLength = static_cast<int>(strnlen(text, kScan));
    int letters = 0;
    while (letters < headLength && isLetter(text[letters])) ++letters;
    if (letters < 3) return info;
    const int group = letters >= 6 ? 6 : letters;
    for (const RqsLayout& layout : kLayouts) {
        if (layout.letters != group || !matches(text, headLength, layout)) continue;
        info.layout = layout.name;
        info.layoutCode = layout.code;
        info.idLength = layout.letters + layout.digits + 1;
        std::memcpy(info.id, text, static_cast<size_t>(info.idLength));
        info.id[info.idLength] = '\0';
        info.severity = info.id[info.idLength - 1];
        return info;
    }
    return info;
}
