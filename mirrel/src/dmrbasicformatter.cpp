// The basic one-line formatter, the default formatter of every handler, and
// the date text that all formatters share.
#include "dmrformatter.h"
#include "dmrintl.h"
#include "kubmemory.h"
#include "kubstring.h"

namespace {

// Replaces an owned text by a copy of the object's property (NULL when absent).
void takeProperty(DmrObject* formatter, const char* key, char** slot) {
    // The new text is fetched before the old one is freed. From here the formatter owns it, until
    // the next change of the same key replaces it.
    char* value = dmrIntlGetObjProp(formatter, key, nullptr);
    KubMemoryFree(*slot);
    *slot = value;
}

}  // namespace

// Without a formatter, or with no dateTimeFormat set, a null pattern goes to dmrFormatDateText.
// The caller owns the returned text.
char* DmrBasicFormatterFormatDate(DmrObject* formatter, int64_t ms) {
    return dmrFormatDateText(formatter != nullptr ? formatter->dateFormat : nullptr, ms);
}

void DmrBasicFormatterFCfgChange(DmrObject* formatter, const char* key) {
    if (formatter == nullptr || key == nullptr) return;
    if (KubStringCmp(key, "separator") == 0) {
        takeProperty(formatter, key, &formatter->separator);
    } else if (KubStringCmp(key, "dateTimeFormat") == 0) {
        takeProperty(formatter, key, &formatter->dateFormat);
    } else if (KubStringCmp(key, "locale") == 0) {
        // The property text is needed only to build the locale object, so it is freed below, while
        // the formatter keeps the object. Removing the property leaves the locale null.
        char* value = dmrIntlGetObjProp(formatter, key, nullptr);
        if (formatter->locale != nullptr) pov_loc_free(formatter->locale);
        formatter->locale = value != nullptr ? pov_loc_new(value) : nullptr;
        KubMemoryFree(value);
    } else {
        DmrBasicObjectFCfgChange(formatter, key);
    }
}

char* DmrBasicFormatterFFormat(DmrObject* formatter, DmrEvent* event) {
    if (formatter == nullptr || event == nullptr || formatter->objClass == nullptr ||
        formatter->objClass->op4.bind == nullptr) {
        return nullptr;
    }
    // The class's own bind operation is handed to the view, which is why a class without one is
    // turned away above.
    const DmrFmtEvent view(formatter, event, formatter->objClass->op4.bind, false);
    // KubText holds the date until the line has been built from it.
    const KubText date(DmrBasicFormatterFormatDate(formatter, event->time));
    return dmrBasicLineText(view.record(), date.get(), formatter->separator);
}

char* DmrBasicFormatterFGetHeader(DmrObject*) { return nullptr; }

char* DmrBasicFormatterFGetTrailer(DmrObject*) { return nullptr; }
