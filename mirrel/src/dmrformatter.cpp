// What the formatters read from an event, gathered once per format call.
#include "dmrformatter.h"

#include "dmrintl.h"
#include "kubmemory.h"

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
    r.line = DmrGetEventPropInt(event, DMR_PROP_SRCLINE, &r.hasLine);
    r.processId = DmrGetEventPropLong(event, "processId", &r.hasProcessId);
    r.threadId = DmrGetEventPropLong(event, "threadId", &r.hasThreadId);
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
