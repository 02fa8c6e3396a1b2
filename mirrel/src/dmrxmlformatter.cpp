// The XML formatter: every event as a Message or Trace record, with the
// product elements once per file when they are marked single.
#include "dmrformatter.h"
#include "dmrintl.h"
#include "kubmemory.h"
#include "kubstring.h"

namespace {

DmrPDXMLFlags* flagsOf(DmrObject* formatter) {
    return formatter != nullptr ? static_cast<DmrPDXMLFlags*>(formatter->vars) : nullptr;
}

}  // namespace

void* DmrPDXMLFormatterFAllocVars() {
    auto* flags = static_cast<DmrPDXMLFlags*>(KubMemoryCalloc(1, sizeof(DmrPDXMLFlags)));
    if (flags != nullptr) flags->firstRecord = 1;
    return flags;
}

void DmrPDXMLFormatterFFreeVars(void* vars) { KubMemoryFree(vars); }

void DmrPDXMLFormatterFCfgChange(DmrObject* formatter, const char* key) {
    DmrPDXMLFlags* flags = flagsOf(formatter);
    const struct {
        const char* key;
        char DmrPDXMLFlags::*flag;
    } rows[] = {
        {"singleComponent", &DmrPDXMLFlags::singleComponent}, {"singleProduct", &DmrPDXMLFlags::singleProduct},
        {"singleProductId", &DmrPDXMLFlags::singleProductId}, {"singleServer", &DmrPDXMLFlags::singleServer},
        {"forceAsMessage", &DmrPDXMLFlags::forceAsMessage},   {"forceAsTrace", &DmrPDXMLFlags::forceAsTrace},
    };
    for (const auto& row : rows) {
        if (KubStringCmp(key, row.key) != 0) continue;
        if (flags == nullptr) return;
        const KubText value(dmrIntlGetObjProp(formatter, key, nullptr));
        flags->*row.flag = dmrPropStrToBool(value.get(), nullptr) == 1 ? 1 : 0;
        return;
    }
    DmrBasicFormatterFCfgChange(formatter, key);
}

char* DmrPDXMLFormatterFFormat(DmrObject* formatter, DmrEvent* event) {
    if (formatter == nullptr || event == nullptr) return nullptr;
    DmrPDXMLFlags none{};
    DmrPDXMLFlags* flags = flagsOf(formatter) != nullptr ? flagsOf(formatter) : &none;
    const DmrFmtEvent view(formatter, event, dmrIntlBindI18Msg, true);
    const KubText date(DmrBasicFormatterFormatDate(formatter, event->time));
    if (date == nullptr) dmrIntlLogVA(DMR_LEVEL_ERROR, DMR_KEY_OUT_OF_MEMORY, DMR_TXT_OUT_OF_MEMORY, 0);
    return dmrPDXMLRecordText(view.record(), flags, date.get());
}

char* DmrPDXMLFormatterFGetHeader(DmrObject* formatter) {
    if (DmrPDXMLFlags* flags = flagsOf(formatter)) flags->firstRecord = 1;
    return nullptr;
}

char* DmrPDXMLFormatterFGetTrailer(DmrObject*) { return nullptr; }

// The id must not depend on which formatter asks: it is always looked for
// in the message bound the toolkit's own way.
void dmrPDXMLFormatterCacheMessageID(DmrObject*, DmrEvent* event) { dmrIntlCacheEventMessageId(nullptr, event); }
