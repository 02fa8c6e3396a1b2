// The toolkit's formatter classes: the basic one-line formatter (also every
// handler's default), the trace-line formatter and the XML formatter, with
// the date text they share and what they read from an event.
#pragma once

#include <cstdint>

#include "dmr.h"
#include "dmrformattext.h"

// The shared date text, DmrBasicFormatterFormatDate, is declared in dmr.h.

// ---- dmr_basicformatter ----

void DmrBasicFormatterFCfgChange(DmrObject* formatter, const char* key);
char* DmrBasicFormatterFFormat(DmrObject* formatter, DmrEvent* event);
char* DmrBasicFormatterFGetHeader(DmrObject* formatter);   // NULL
char* DmrBasicFormatterFGetTrailer(DmrObject* formatter);  // NULL

// ---- dmr_zeltraceformatter ----

char* DmrZelTraceFormatterFFormat(DmrObject* formatter, DmrEvent* event);

// ---- dmr_xmlformatter (class variables: DmrPDXMLFlags) ----

void* DmrPDXMLFormatterFAllocVars();
void DmrPDXMLFormatterFFreeVars(void* vars);
void DmrPDXMLFormatterFCfgChange(DmrObject* formatter, const char* key);
char* DmrPDXMLFormatterFFormat(DmrObject* formatter, DmrEvent* event);
// Re-arms the one-time block for the next record; no text.
char* DmrPDXMLFormatterFGetHeader(DmrObject* formatter);
char* DmrPDXMLFormatterFGetTrailer(DmrObject* formatter);  // NULL
// Makes sure the event carries its message id (the formatter is not used).
void dmrPDXMLFormatterCacheMessageID(DmrObject* formatter, DmrEvent* event);

// What a formatter reads from one event: the message bound once (with the
// formatter's locale set on the event first) and the numbers the layouts
// need. Owns the bound text and the parameter texts.
class DmrFmtEvent {
public:
    DmrFmtEvent(DmrObject* formatter, DmrEvent* event, DmrBindOp bind, bool withParms);
    ~DmrFmtEvent();
    DmrFmtEvent(const DmrFmtEvent&) = delete;
    DmrFmtEvent& operator=(const DmrFmtEvent&) = delete;

    const DmrFmtRecord* record() const { return &record_; }

private:
    DmrFmtRecord record_{};
    char* text_ = nullptr;
    char** parms_ = nullptr;
};
