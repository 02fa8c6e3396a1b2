// The trace-line formatter: one record per event, opened by the record
// separator byte so that a record may span lines.
#include "dmrformatter.h"
#include "dmrintl.h"
#include "kubmemory.h"

char* DmrZelTraceFormatterFFormat(DmrObject* formatter, DmrEvent* event) {
    if (formatter == nullptr || event == nullptr) return nullptr;
    const DmrFmtEvent view(formatter, event, dmrIntlBindI18Msg, false);
    // The class has no configuration, so its dates always use the built-in layout.
    const KubText date(DmrBasicFormatterFormatDate(nullptr, event->time));
    return dmrTraceLineText(view.record(), date.get());
}
