// Small helpers of the toolkit: joining texts and reporting platform errors.
#include <cstring>

#include "cxstringbuff.h"
#include "dmrintl.h"
#include "kubstring.h"

// Joins texts with a separator and logs the system's wording of a platform error. Null texts are
// skipped together with their separator, so "a", null, "b" joined by "," gives "a,b". A failed
// append discards the partial result and returns null.
char* DmrStrACat(int count, const char* const* texts, const char* separator) {
    CxStringBuff buff{};
    if (cxStringBuffHasCapacity(&buff, 0) == 0) return nullptr;
    bool first = true;
    for (int i = 0; texts != nullptr && i < count; ++i) {
        if (texts[i] == nullptr) continue;
        if ((!first && separator != nullptr && CxStringBuffAppendStr(&buff, separator) == 0) ||
            CxStringBuffAppendStr(&buff, texts[i]) == 0) {
            CxStringBuffDiscard(&buff);
            return nullptr;
        }
        first = false;
    }
    return CxStringBuffTakeStr(&buff);
}

void DmrReportPlatformErr(CxResult result) {
    if (result.status != CX_STATUS_PLATFORM || dmrToolkitLogger() == nullptr) return;
    char local[256];
    const char* text = strerror_r(result.code, local, sizeof local);
    char utf8[512];
    // One byte is held back, so a full 511-byte result still leaves room for the terminator; a
    // result of zero or less gives an empty text.
    const int n = pov_to_utf8(nullptr, text, static_cast<int>(KubStringLen(text)), utf8, sizeof utf8 - 1);
    utf8[n > 0 ? n : 0] = '\0';
    // The system's text is the message's default text.
    dmrIntlLogVA(DMR_LEVEL_WARN, DMR_KEY_PLATFORM, utf8, 0);
}
