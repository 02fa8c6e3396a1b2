#include "agent/common/trace/qamagt.h"

#include <cstring>
#include <iterator>

// The texts come from qamagt.msg through the build (mkcatalog --strings).
const char* const qamagt[] = {
    "qamagt",
#include "qamagt_texts.inc"
};
static_assert(std::size(qamagt) == QAMAGT_ENTRIES, "qamagt.msg must hold messages 1 to 134");

const char* zorMessageText(pov_cat_t catalogue, int k) {
    if (k < 1 || k > QAMAGT_LAST) return nullptr;
    return pov_catgets(catalogue, QAMAGT_SET, k, qamagt[k], default_codeset);
}

bool zorMessageFormatFits(const char* text, const char* kinds) {
    if (text == nullptr || kinds == nullptr) return false;
    const size_t given = std::strlen(kinds);
    char wanted[64];
    const int n = pov_format_args(text, wanted, sizeof wanted);
    if (n < 0 || static_cast<size_t>(n) > given || static_cast<size_t>(n) >= sizeof wanted) return false;
    for (int i = 0; i < n; ++i) {
        // A position printed with %p reads a pointer, which a text argument is.
        const bool fits = wanted[i] == kinds[i] || (wanted[i] == 'p' && kinds[i] == 's');
        if (!fits) return false;
    }
    return true;
}
