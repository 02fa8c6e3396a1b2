// The built-in classes, registered in this order the first time any class is
// registered or the toolkit opens. Classes of the handler, formatter and
// first-failure families join this table (in their place in the order:
// console, stderr, file and multi-process file handlers after the filters,
// then the basic, XML and trace formatters, then the two first-failure
// handlers) as their operations are built, and their operations become the
// defaults below.
#include "dmrclasstable.h"

#include "dmrffdc.h"
#include "dmrformatter.h"
#include "dmrhandler.h"
#include "dmrintl.h"
#include "dmrmultiprocfilehandler.h"
#include "dmrpropreader.h"

// Holds the table of classes the toolkit supplies itself and hands its rows, one by one, to the
// class registry. dmrRegisterBuiltInClasses walks BUILT_IN_CLASSES from top to bottom, and
// registerOne makes the row's description, picks the registration call that fits the row's type
// and passes on its operations. A row may leave operations NULL; the defaults in this structure
// stand ready for those gaps, with a field for each operation of the four types but none for the
// variables or configuration functions. The tables are constant, so the code keeps no state
// between calls.
const DmrClassDefaults dmrClassDefaults = {
    .loggerLog = DmrBasicObjectFLog,
    .filterProcess = DmrBasicFilterFProcess,
    .filterIsLoggable = DmrLevelFilterFIsLoggable,
    .filterLog = DmrBasicObjectFLog,
    .handlerProcess = DmrBasicHandlerFProcess,
    .handlerOpen = DmrBasicHandlerFOpen,
    .handlerClose = DmrBasicHandlerFClose,
    .formatterFormat = DmrBasicFormatterFFormat,
    .formatterGetHeader = DmrBasicFormatterFGetHeader,
    .formatterGetTrailer = DmrBasicFormatterFGetTrailer,
    .formatterBind = dmrIntlBindI18Msg,
};

// The list travels as void* so that the header need not know CxPropList. A lambda without captures
// converts to the plain function pointer that the declaration asks for, and the pointer is const,
// so no reader can be swapped in at run time.
char (*const dmrToolkitPropsReader)(const char* path, void* list) = [](const char* path, void* list) {
    // The caller must really pass a CxPropList: the cast checks nothing. The result of the reader
    // goes back unchanged.
    return dmrDoReadProps(path, static_cast<CxPropList*>(list));
};

namespace {

// One row of the class table, wide enough for all four types. The type decides which operation
// fields are read: registerOne passes event1, test2 and event3 for a filter, but event1, open and
// close for a handler. An operation put in a field that its type does not use is ignored without
// notice.
struct BuiltInClass {
    const char* name;
    uint32_t type;
    int descriptionKey;  // 0: no description
    const char* descriptionText;
    // Must pair with freeVars, which has to undo what this one allocates; the rows set both or
    // neither.
    DmrAllocVarsFn allocVars;
    DmrFreeVarsFn freeVars;
    // dmrClassDefaults has no entry for this one, so a row without it, such as
    // dmr_zeltraceformatter, registers NULL.
    DmrCfgChangeFn cfgChange;
    // Operations by type; NULL takes the default.
    DmrEventOp event1;   // logger log, filter and handler process
    DmrTestOp test2;     // filter isLoggable
    DmrEventOp event3;   // filter log
    DmrObjectOp open;    // handler
    DmrObjectOp close;   // handler
    DmrFormatOp format;  // formatter
    DmrTextOp header;    // formatter
    DmrTextOp trailer;   // formatter
    DmrBindOp bind;      // formatter
};

// Fields that a row does not name are zero or NULL, and those named must follow the order of
// BuiltInClass. For example, dmr_ffdc_trigger_handler names no event1, so its process operation is
// registered as NULL, for which the defaults hold DmrBasicHandlerFProcess. Some rows share
// functions: the multi-process file handler uses the variables and settings of dmr_filehandler, so
// a change to those reaches both classes.
const BuiltInClass BUILT_IN_CLASSES[] = {
    {.name = "dmr_basiclogger",
     .type = DMR_TYPE_LOGGER,
     .descriptionKey = DMR_KEY_DESC_BASICLOGGER,
     .descriptionText = DMR_TXT_DESC_BASICLOGGER,
     .cfgChange = DmrBasicLoggerFCfgChange,
     .event1 = DmrBasicObjectFLog},
    {.name = "dmr_pdlogger",
     .type = DMR_TYPE_LOGGER,
     .descriptionKey = DMR_KEY_DESC_PDLOGGER,
     .descriptionText = DMR_TXT_DESC_PDLOGGER,
     .allocVars = DmrPDLoggerFAllocVars,
     .freeVars = DmrPDLoggerFFreeVars,
     .cfgChange = DmrPDLoggerFCfgChange,
     .event1 = DmrPDLoggerFLog},
    {.name = "dmr_levelfilter",
     .type = DMR_TYPE_FILTER,
     .descriptionKey = DMR_KEY_DESC_LEVELFILTER,
     .descriptionText = DMR_TXT_DESC_LEVELFILTER,
     .cfgChange = DmrLevelFilterFCfgChange,
     .event1 = DmrBasicFilterFProcess,
     .test2 = DmrLevelFilterFIsLoggable,
     .event3 = DmrBasicObjectFLog},
    {.name = "dmr_msgidfilter",
     .type = DMR_TYPE_FILTER,
     .allocVars = DmrMsgIdFilterFAllocVars,
     .freeVars = DmrMsgIdFilterFFreeVars,
     .cfgChange = DmrMsgIdFilterFCfgChange,
     .event1 = DmrBasicFilterFProcess,
     .test2 = DmrMsgIdFilterFIsLoggable,
     .event3 = DmrBasicObjectFLog},
    {.name = "dmr_consolehandler",
     .type = DMR_TYPE_HANDLER,
     .descriptionKey = DMR_KEY_DESC_CONSOLEHANDLER,
     .descriptionText = DMR_TXT_DESC_CONSOLEHANDLER,
     .allocVars = DmrConsoleHandlerFAllocVars,
     .freeVars = DmrConsoleHandlerFFreeVars,
     .cfgChange = DmrBasicHandlerFCfgChange,
     .event1 = DmrConsoleHandlerFProcess,
     .open = DmrConsoleHandlerFOpen,
     .close = DmrConsoleHandlerFClose},
    {.name = "dmr_stderrhandler",
     .type = DMR_TYPE_HANDLER,
     .allocVars = DmrConsoleHandlerFAllocVars,
     .freeVars = DmrConsoleHandlerFFreeVars,
     .cfgChange = DmrBasicHandlerFCfgChange,
     .event1 = DmrStderrHandlerFProcess,
     .open = DmrConsoleHandlerFOpen,
     .close = DmrConsoleHandlerFClose},
    {.name = "dmr_filehandler",
     .type = DMR_TYPE_HANDLER,
     .descriptionKey = DMR_KEY_DESC_FILEHANDLER,
     .descriptionText = DMR_TXT_DESC_FILEHANDLER,
     .allocVars = DmrFileHandlerFAllocVars,
     .freeVars = DmrFileHandlerFFreeVars,
     .cfgChange = DmrFileHandlerFCfgChange,
     .event1 = DmrFileHandlerFProcess,
     .open = DmrFileHandlerFOpen,
     .close = DmrFileHandlerFClose},
    {.name = "dmr_multiproc_filehandler",
     .type = DMR_TYPE_HANDLER,
     .allocVars = DmrFileHandlerFAllocVars,
     .freeVars = DmrFileHandlerFFreeVars,
     .cfgChange = DmrFileHandlerFCfgChange,
     .event1 = DmrMultiProcFileHandlerFProcess,
     .open = DmrMultiProcFileHandlerFOpen,
     .close = DmrMultiProcFileHandlerFClose},
    {.name = "dmr_basicformatter",
     .type = DMR_TYPE_FORMATTER,
     .descriptionKey = DMR_KEY_DESC_BASICFORMATTER,
     .descriptionText = DMR_TXT_DESC_BASICFORMATTER,
     .cfgChange = DmrBasicFormatterFCfgChange,
     .format = DmrBasicFormatterFFormat,
     .header = DmrBasicFormatterFGetHeader,
     .trailer = DmrBasicFormatterFGetTrailer,
     .bind = dmrIntlBindI18Msg},
    {.name = "dmr_xmlformatter",
     .type = DMR_TYPE_FORMATTER,
     .descriptionKey = DMR_KEY_DESC_XMLFORMATTER,
     .descriptionText = DMR_TXT_DESC_XMLFORMATTER,
     .allocVars = DmrPDXMLFormatterFAllocVars,
     .freeVars = DmrPDXMLFormatterFFreeVars,
     .cfgChange = DmrPDXMLFormatterFCfgChange,
     .format = DmrPDXMLFormatterFFormat,
     .header = DmrPDXMLFormatterFGetHeader,
     .trailer = DmrPDXMLFormatterFGetTrailer,
     .bind = dmrIntlBindI18Msg},
    {.name = "dmr_zeltraceformatter", .type = DMR_TYPE_FORMATTER, .format = DmrZelTraceFormatterFFormat},
    {.name = "dmr_ffdc_trigger_handler",
     .type = DMR_TYPE_HANDLER,
     .descriptionKey = DMR_KEY_DESC_FFDC_TRIGGER,
     .descriptionText = DMR_TXT_DESC_FFDC_TRIGGER,
     .allocVars = DmrFFDCTriggerHandlerFAllocVars,
     .freeVars = DmrFFDCTriggerHandlerFFreeVars,
     .cfgChange = DmrFFDCTriggerHandlerFCfgChange,
     .open = DmrFFDCTriggerHandlerFOpen,
     .close = DmrFFDCTriggerHandlerFClose},
    {.name = "dmr_ffdc_filecopy_handler",
     .type = DMR_TYPE_HANDLER,
     .descriptionKey = DMR_KEY_DESC_FFDC_FILECOPY,
     .descriptionText = DMR_TXT_DESC_FFDC_FILECOPY,
     .allocVars = DmrFileCopyHandlerFAllocVars,
     .freeVars = DmrFileCopyHandlerFFreeVars,
     .cfgChange = DmrFileCopyHandlerFCfgChange,
     .event1 = DmrFileCopyHandlerFProcess,
     .open = DmrFFDCTriggerHandlerFOpen,
     .close = DmrFFDCTriggerHandlerFClose},
};

// Registers one row. The description exists just for the length of this call.
void registerOne(const BuiltInClass& c) {
    DmrI18Msg* description = nullptr;
    // The text decides, not the key: a row with a key but no text gets no description.
    if (c.descriptionText != nullptr) {
        description = dmrIntlAllocI18Msg(DMR_MSG_CATALOG, DMR_MSG_SET, c.descriptionKey, c.descriptionText);
    }
    switch (c.type) {
        case DMR_TYPE_LOGGER:
            dmrIntlAddLoggerClass(c.name, description, c.allocVars, c.freeVars, c.cfgChange, c.event1);
            break;
        case DMR_TYPE_FILTER:
            dmrIntlAddFilterClass(c.name, description, c.allocVars, c.freeVars, c.cfgChange, c.event1, c.test2,
                                  c.event3);
            break;
        case DMR_TYPE_HANDLER:
            dmrIntlAddHandlerClass(c.name, description, c.allocVars, c.freeVars, c.cfgChange, c.event1, c.open,
                                   c.close);
            break;
        // Formatters take this branch without a check, so a new class type needs its own case
        // above or it would be registered as a formatter.
        default:
            dmrIntlAddFormatterClass(c.name, description, c.allocVars, c.freeVars, c.cfgChange, c.format,
                                     c.header, c.trailer, c.bind);
            break;
    }
    // Runs on each path, after registration has used the description, and with NULL for the rows
    // that have none.
    dmrIntlFreeI18Msg(description);
}

}  // namespace

// Not guarded against a second run: each call registers the whole table again, so the caller has
// to see that it happens once.
void dmrRegisterBuiltInClasses() {
    for (const BuiltInClass& c : BUILT_IN_CLASSES) registerOne(c);
}
