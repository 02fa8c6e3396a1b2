// Text building shared by the toolkit's formatters: the date text, level
// labels, the message id at the head of a text, the field escaping of the
// line and XML layouts, and the three record layouts built from what a
// formatter read from one event. Nothing here locks or logs.
#pragma once

#include <cstdint>

#include "cxcontainers_intl.h"
#include "cxstringbuff.h"

// Event property names the layouts read.
constexpr const char* DMR_PROP_SRCFILE = "dmr_prop_srcfile";
constexpr const char* DMR_PROP_SRCLINE = "dmr_prop_srcline";
constexpr const char* DMR_PROP_SRCFUNCTION = "dmr_prop_srcfunction";

// What a formatter read from one event, gathered once so that the layouts
// do not depend on how events are stored.
struct DmrFmtRecord {
    int64_t time;  // ms since the epoch
    int level;
    char isMessage;                // the event's kind: 1 catalogue message, 0 trace
    const char* messageId;         // the event's id; NULL or "" when none
    const char* text;              // the bound message text, NULL when binding failed
    DmrStringToStringMap* props;   // the event's properties, may be NULL
    char hasLine;                  // "dmr_prop_srcline" present and read as int
    int32_t line;
    char hasProcessId;             // "processId" present and read as a number
    int64_t processId;
    char hasThreadId;              // "threadId" present and read as a number
    int64_t threadId;
    // Translation information of a message record.
    char hasMessage;
    const char* catalog;  // NULL: none
    int set;
    int key;
    const char* const* parms;  // each parameter as text (NULL entries allowed)
    int parmCount;
};

// The value text of an event property, NULL when absent (not copied).
const char* dmrFmtProp(const DmrFmtRecord* record, const char* name);

// Date text of a time in ms, new UTF-8 text (free with KubMemoryFree), NULL
// when no date can be made. Without a format: "YYYY-MM-DD hh:mm:ss.mmm+hh:mm"
// in local time, the offset being the real one of that moment. With a
// strftime format: exactly what it gives, converted to UTF-8.
char* dmrFormatDateText(const char* dateTimeFormat, int64_t ms);

// Level label of a trace line, always five characters.
const char* dmrTraceLevelLabel(int level);
// Level name of an XML record.
const char* dmrXMLLevelName(int level);

// The message id at the very start of text, new text, or NULL when none.
char* dmrPDXMLGetMessageID(const char* text);

// Appends text with every byte of forbidden replaced by a blank, so that
// no field can hold a layout's record separator. 1 on success.
int dmrAppendLineField(CxStringBuff* buff, const char* text, const char* forbidden);
// Appends text as XML character data (attribute 0) or an attribute value
// (attribute 1): markup characters become entities (in an attribute also
// tab and line feed, which a parser would turn into blanks), and bytes that
// are not well-formed UTF-8 or are characters XML 1.0 does not allow become
// '?'. 1 on success.
int dmrXMLAppendEscaped(CxStringBuff* buff, const char* text, char attribute);
// Appends a whole CDATA section holding text; a "]]>" inside is split over
// two sections, other characters as in dmrXMLAppendEscaped are replaced.
int dmrXMLAppendCData(CxStringBuff* buff, const char* text);

// Bytes that end a record in each line layout.
constexpr const char* DMR_BASIC_LINE_SEPARATORS = "\n\r";
constexpr const char* DMR_TRACE_LINE_SEPARATORS = "\x1e";

// The basic line: date text, then each present source and problem
// determination field, each followed by separator (NULL: one blank), then
// the text and "\n". New text or NULL.
char* dmrBasicLineText(const DmrFmtRecord* record, const char* dateText, const char* separator);
// The trace line of one record, new text or NULL.
char* dmrTraceLineText(const DmrFmtRecord* record, const char* dateText);

// Flags of the XML formatter, one byte each.
struct DmrPDXMLFlags {
    char firstRecord;
    char singleComponent;
    char singleProduct;
    char singleProductId;
    char singleServer;
    char forceAsMessage;
    char forceAsTrace;
};

// 1 when an event property is written under LogAttribs.
int dmrPDXMLCheckKey(const char* key);
// The product elements: in the one-time block (oneTime 1) those whose
// single flag is set, in a record those whose flag is not set.
int dmrPDXMLEmitProductInfo(CxStringBuff* buff, const DmrFmtRecord* record, const DmrPDXMLFlags* flags,
                            char oneTime);
int dmrPDXMLEmitLevel(CxStringBuff* buff, int level);
// The Source element when the record has a source file; 1 when written.
int dmrPDXMLEmitSource(CxStringBuff* buff, const DmrFmtRecord* record);
int dmrPDXMLEmitTranslationInfo(CxStringBuff* buff, const DmrFmtRecord* record);
// One XML record (after the one-time block when flags->firstRecord is
// set, which it clears). dateText NULL leaves the Time element empty. New
// text or NULL.
char* dmrPDXMLRecordText(const DmrFmtRecord* record, DmrPDXMLFlags* flags, const char* dateText);
