// What the formatters read from an event, gathered once per format call.
#include "dmrformatter.h"

#include "dmrintl.h"
#include "kubmemory.h"

namespace {

// The toolkit's own setters write numbers as plain decimal text; such a
// text is read here without the general scanner. Any other text (blanks,
// a plus sign, trailing bytes, too many digits to be sure of no overflow)
// goes to the general reader, so the result is always the one it gives.
template <class T>
T eventNumber(DmrEvent* event, const char* name, char* found, int maxDigits,
              T (*general)(DmrEvent*, const char*, char*)) {
    DmrStringToStringMapNode* node =
        event->props != nullptr ? dmrIntlStringToStringMapGetNode(event->props, name) : nullptr;
    const char* p = node != nullptr ? node->value : nullptr;
    if (p == nullptr) {
        *found = 0;
        return T{};
    }
    const bool negative = *p == '-';
    if (negative) ++p;
    int64_t magnitude = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits <= maxDigits; ++p, ++digits) magnitude = magnitude * 10 + (*p - '0');
    if (*p != '\0' || digits == 0 || digits > maxDigits) return general(event, name, found);
    *found = 1;
    return static_cast<T>(negative ? -magnitude : magnitude);
}

}  // namespace

DmrFmtEvent::DmrFmtEvent(DmrObject* formatter, DmrEvent* event, DmrBindOp bind, bool withParms) {
    if (event == nullptr) return;
    if (formatter != nullptr && formatter->locale != nullptr) dmrSetEventLocale(event, formatter->locale);
    text_ = DmrBindEventMsg(event, bind);
    DmrFmtRecord& r = record_;
    r.time = event->time;
    r.level = event->level;
    r.isMessage = event->isMessage;
    r.messageId = event->messageId;
    r.text = text_;
    r.props = event->props;
    r.line = eventNumber<int32_t>(event, DMR_PROP_SRCLINE, &r.hasLine, 9, DmrGetEventPropInt);
    r.processId = eventNumber<int64_t>(event, "processId", &r.hasProcessId, 18, DmrGetEventPropLong);
    r.threadId = eventNumber<int64_t>(event, "threadId", &r.hasThreadId, 18, DmrGetEventPropLong);
    const DmrI18Msg* message = event->message;
    if (message == nullptr) return;
    r.hasMessage = 1;
    r.catalog = message->catalog;
    r.set = message->set;
    r.key = message->key;
    const int count = withParms && message->parms != nullptr ? message->parms->count : 0;
    if (count <= 0) return;
    parms_ = static_cast<char**>(KubMemoryCalloc(static_cast<size_t>(count), sizeof(char*)));
    if (parms_ == nullptr) return;
    for (int i = 0; i < count; ++i) parms_[i] = dmrParmToUTF8Str(nullptr, DmrParmListGetIndex(message->parms, i));
    r.parms = parms_;
    r.parmCount = count;
}

DmrFmtEvent::~DmrFmtEvent() {
    for (int i = 0; i < record_.parmCount; ++i) KubMemoryFree(parms_[i]);
    KubMemoryFree(parms_);
    KubMemoryFree(text_);
}
