// Thousands grouping of the printf engine, after the locale's separator and
// grouping sizes. The grouped digits are written straight into the output
// buffer from the right, so no digit count can overrun a work area.
#include <climits>
#include <clocale>
#include <cstring>

#include "cxprintfintl.h"

namespace {

// Walks the group sizes from the rightmost group leftwards: each entry of
// the grouping string once, then the last one again and again, until an
// entry of CHAR_MAX (or a non-positive one) ends grouping.
class GroupSizes {
public:
    explicit GroupSizes(const char* sizes) : sizes_(sizes) {}
    // Size of the current group, 0 once grouping has ended.
    int current() const {
        const int size = static_cast<unsigned char>(sizes_[index_]) == static_cast<unsigned char>(CHAR_MAX)
                             ? 0
                             : sizes_[index_];
        return size > 0 ? size : 0;
    }
    void next() {
        if (sizes_[index_ + 1] != '\0') ++index_;
    }

private:
    const char* sizes_;
    int index_ = 0;
};

}  // namespace

// The locale's grouping when wanted and when it asks for any.
CxPrintfGrouping cxPrintfLocaleGrouping(bool wanted) {
    CxPrintfGrouping none{nullptr, 0, nullptr};
    if (!wanted) return none;
    const lconv* conventions = std::localeconv();
    if (conventions == nullptr || conventions->thousands_sep == nullptr ||
        conventions->grouping == nullptr || conventions->thousands_sep[0] == '\0' ||
        conventions->grouping[0] == '\0')
        return none;
    if (GroupSizes(conventions->grouping).current() == 0) return none;
    return {conventions->thousands_sep, std::strlen(conventions->thousands_sep),
            conventions->grouping};
}

// Bytes that digitCount digits take once grouped.
int64_t cxPrintfGroupedLength(const CxPrintfGrouping& grouping, int64_t digitCount) {
    if (grouping.separator == nullptr) return digitCount;
    GroupSizes sizes(grouping.sizes);
    int64_t separators = 0;
    for (int64_t covered = sizes.current(); sizes.current() > 0 && covered < digitCount;) {
        ++separators;
        sizes.next();
        covered += sizes.current();
    }
    return digitCount + separators * static_cast<int64_t>(grouping.separatorLength);
}

// Appends digits[0..count) and zeros zeros, grouped.
int cxPrintfDoThousandSep(CxStringBuff* buff, const CxPrintfGrouping& grouping,
                          const char* digits, int count, int zeros) {
    const int64_t n = int64_t{count} + zeros;
    if (grouping.separator == nullptr) {
        // Ungrouped, as nearly every number is: the digits and the zeros.
        return n <= INT_MAX && cxStringBuffHasCapacity(buff, static_cast<int>(n)) &&
               cxStringBuffAppendBytes(buff, digits, count) && cxStringBuffAppendFill(buff, '0', zeros);
    }
    const int64_t total = cxPrintfGroupedLength(grouping, n);
    if (total > INT_MAX || !cxStringBuffHasCapacity(buff, static_cast<int>(total))) return 0;
    char* out = buff->data + buff->length + total;
    GroupSizes sizes(grouping.separator != nullptr ? grouping.sizes : "");
    int inGroup = 0;
    for (int64_t j = n - 1; j >= 0; --j) {
        *--out = j < count ? digits[j] : '0';
        if (sizes.current() > 0 && ++inGroup == sizes.current() && j > 0) {
            for (size_t k = grouping.separatorLength; k-- > 0;) *--out = grouping.separator[k];
            inGroup = 0;
            sizes.next();
        }
    }
    buff->length += static_cast<int>(total);
    buff->data[buff->length] = '\0';
    return 1;
}
