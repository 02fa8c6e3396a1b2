/*
 * Sets up logging for three run modes: command line, daemon and installation. loggerConfiguration
 * opens the toolkit, builds a default configuration when no properties file is given, gets the
 * logger handles and connects them to the handlers of the mode. setZelvanCommonDir then works out
 * the log paths and reopens the handlers on them, and the conf functions adjust levels, sizes and
 * file counts. setFFDCProperties comes after these, because it builds the list of files to copy
 * from the stored paths and counts.
 */
#include "agent/common/trace/logger_setup.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/zor_file.h"
#include "agent/common/utility/directories.h"
#include "agent/common/utility/root_path.h"
#include "cxstringbuff.h"
#include "dmr.h"
#include "kubmemory.h"

// Filled by setZelvanCommonDir. A path that does not fit leaves its buffer empty rather than cut
// short, and setFFDCProperties takes the log directories from the trace and message paths.
char zelvan_common_dir_for_trace[ZOR_LOG_PATH_SIZE] = {};
char zelvan_common_dir_for_message[ZOR_LOG_PATH_SIZE] = {};
char zelvan_common_dir_for_trace_error[ZOR_LOG_PATH_SIZE] = {};
char zelvan_common_dir_for_ffdc[ZOR_LOG_PATH_SIZE] = {};
// These counts mirror the maxFiles property of the handlers. setFFDCProperties uses them to list
// the rotated files, so a handler's count must not be changed without changing the matching
// variable.
int traceNumberOfFiles = 6;
int traceErrorNumberOfFiles = 6;
int messageNumberOfFiles = 6;
// Written through FileList and handed out by getFilesToCopy without a copy.
char filesToCopy[ZOR_FILES_TO_COPY_SIZE] = {};

namespace {

// ---- Names ----

constexpr const char* kFileHandler = "dmr_filehandler";
constexpr const char* kMultiProcHandler = "dmr_multiproc_filehandler";
constexpr const char* kPdLogger = "dmr_pdlogger";

constexpr const char* kDaemonTrace = "agentHandler.agentDaemonTraceHandler";
constexpr const char* kDaemonMessage = "agentHandler.agentDaemonMessageHandler";
constexpr const char* kDaemonTraceError = "agentHandler.agentDaemonTraceErrorHandler";
constexpr const char* kInstallMessage = "agentHandler.agentInstallMessageHandler";
constexpr const char* kCliTrace = "agentHandler.agentCliTraceHandler";
constexpr const char* kCliMessage = "agentHandler.agentCliMessageHandler";
constexpr const char* kCliTraceError = "agentHandler.agentCliTraceErrorHandler";
constexpr const char* kConsoleHandler = "agentHandler.agentConsoleHandler";
constexpr const char* kToolkitErrorHandler = "agentErrorHandler.agentErrorTraceHandler";
constexpr const char* kFileCopyHandler = "filecopyhandler";
constexpr const char* kTraceLoggerName = "agentLogger.agentTraceLogger";

constexpr const char* kProductDir = "/KWZ";
constexpr const char* kToolkitErrorFile = "traceMIRRELErrs.log";
// The agent's log files are read by the administrators' group at most, and
// the directories a handler makes for them are the agent's alone.
constexpr const char* kLogFilePermission = "0640";
constexpr const char* kLogDirPermission = "0750";

// The class name must agree with the className configured for the handler, because a get with
// another class fails.
struct HandlerRef {
    const char* name;
    const char* className;
};

// Handlers whose size and file count each setting changes.
constexpr HandlerRef kTraceSizeHandlers[] = {
    {kDaemonTrace, kFileHandler},
    {kCliTrace, kMultiProcHandler},
    {kCliTraceError, kMultiProcHandler},
    {kDaemonTraceError, kMultiProcHandler},
};
// Size is one setting for trace and error files alike, but their file counts are set separately,
// so the counts need two lists.
constexpr HandlerRef kTraceCountHandlers[] = {{kDaemonTrace, kFileHandler}, {kCliTrace, kMultiProcHandler}};
constexpr HandlerRef kTraceErrorCountHandlers[] = {{kCliTraceError, kMultiProcHandler},
                                                   {kDaemonTraceError, kMultiProcHandler}};
constexpr HandlerRef kMessageHandlers[] = {
    {kDaemonMessage, kFileHandler},
    {kCliMessage, kMultiProcHandler},
    {kInstallMessage, kFileHandler},
};

// Listener texts per run mode: command line, daemon, installation.
struct Wiring {
    const char* trace;
    const char* message;
    const char* console;
    const char* traceError;
};
// The order of the rows is fixed by wiringOf: command line, daemon, installation. Listener names
// are separated by blanks within one text.
constexpr Wiring kWiring[] = {
    {kCliTrace, "agentHandler.agentCliMessageHandler agentHandler.agentConsoleHandler filecopyhandler",
     kConsoleHandler, kCliTraceError},
    {kDaemonTrace, "agentHandler.agentDaemonMessageHandler filecopyhandler", "", kDaemonTraceError},
    {kDaemonTrace, "agentHandler.agentInstallMessageHandler filecopyhandler", kConsoleHandler, ""},
};

// A mode that is neither command line nor installation gets the daemon row, so an unknown value
// still has a wiring.
const Wiring& wiringOf(int mode) {
    if (mode == ZOR_LOG_MODE_CLI) return kWiring[0];
    if (mode == ZOR_LOG_MODE_INSTALL) return kWiring[2];
    return kWiring[1];
}

// ---- The default configuration made in code ----

struct CfgProp {
    const char* cfg;
    const char* name;
    const char* value;
};

constexpr CfgProp kDefaultHandlerProps[] = {
    {"agentErrorHandler", "className", kFileHandler},
    {"agentErrorHandler", "formatterName", "agentFormatter"},
    {"agentHandler", "className", kFileHandler},
    {"agentHandler", "formatterName", "agentFormatter"},
    {"agentHandler", "appending", "true"},
    {kDaemonTrace, "className", kFileHandler},
    {kDaemonMessage, "className", kFileHandler},
    {kInstallMessage, "className", kFileHandler},
    {kCliTrace, "className", kMultiProcHandler},
    {kCliMessage, "className", kMultiProcHandler},
    // These two are got with the multi-process class; inheriting the plain
    // file class from "agentHandler" would make every such get fail.
    {kDaemonTraceError, "className", kMultiProcHandler},
    {kCliTraceError, "className", kMultiProcHandler},
    {kConsoleHandler, "className", "dmr_consolehandler"},
    {kConsoleHandler, "formatterName", "agentConsoleFormatter"},
    {kFileCopyHandler, "className", "dmr_ffdc_filecopy_handler"},
};

constexpr CfgProp kDefaultLoggerProps[] = {
    {"agentLogger", "className", kPdLogger},
    {"agentLogger", "description", "Varq agent logger"},
    {"agentLogger", "organization", "Vuq"},
    {"agentLogger", "product", "KWZ"},
    {kTraceLoggerName, "className", kPdLogger},
    {kTraceLoggerName, "level", "DEBUG_MIN"},
    {kTraceLoggerName, "isInherited", "false"},
    {"agentLogger.agentMessageLogger", "className", kPdLogger},
    {"agentLogger.agentMessageLogger", "level", "INFO"},
    {"agentLogger.agentConsoleLogger", "className", kPdLogger},
    {"agentLogger.agentConsoleLogger", "level", "INFO"},
};

// The formatter objects of the default configuration, kept while it lives.
DmrObject* defaultFormatters[2] = {};

// Stops at the first configuration that cannot be got and returns 1; the entries written before it
// stay in force. The reference is given back after each entry, even when the next one names the
// same configuration.
int setCfgProps(const CfgProp* props, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        DmrObjCfg* cfg = DmrLogMgrGetCfg(props[i].cfg);
        if (cfg == nullptr) return 1;
        DmrSetObjCfgProp(cfg, props[i].name, props[i].value);
        DmrReleaseObjCfg(cfg);
    }
    return 0;
}

void releaseDefaultFormatters() {
    // Setting each slot to NULL makes a second call harmless, which matters because both
    // shutDownLogger and setDefaultFormatterProps call this.
    for (DmrObject*& formatter : defaultFormatters) {
        DmrReleaseObject(formatter);
        formatter = nullptr;
    }
}

// ---- Helpers ----

// A text setting read as atoi reads it (without its overflow): the leading
// decimal number, 0 when there is none.
long long leadingNumber(const char* text) {
    // strtoll stops at the first character that is not a digit, so "12abc" gives 12. A number too
    // large for the type becomes the largest or smallest value, which settingInRange then turns
    // down.
    return text != nullptr ? strtoll(text, nullptr, 10) : 0;
}

int settingInRange(const char* text, long long low, long long high, int fallback) {
    const long long value = leadingNumber(text);
    // A value outside the range is replaced by the fallback, not moved to the nearest limit: a
    // trace size of "1000" gives 1048576, not 65536. A missing setting reads as 0, which is below
    // the lower limit of every caller here and so takes the fallback too.
    return value >= low && value <= high ? static_cast<int>(value) : fallback;
}

void setIntOnHandlers(const HandlerRef* handlers, size_t count, const char* property, int value) {
    for (size_t i = 0; i < count; ++i) {
        DmrObject* handler = DmrGetObject(handlers[i].name, handlers[i].className);
        DmrSetObjPropInt(handler, property, value);
        DmrReleaseObject(handler);
    }
}

// Closes the handler's file, gives it the new name and opens it again. The
// class's own open and close are called directly: nothing else logs yet.
void pointHandlerAt(const char* name, const char* className, const char* path) {
    DmrObject* handler = DmrGetObject(name, className);
    if (handler == nullptr) return;
    // The open and close slots may be empty in a class, so each is tested before it is called.
    DmrObjClass* cls = handler->objClass;
    // The close comes before the new name is set, so that it works on the file opened under the
    // old name.
    if (cls != nullptr && cls->op3.close != nullptr) cls->op3.close(handler);
    DmrSetObjProp(handler, "fileName", path);
    // Both permissions are set before the open below, since that is where the file and its
    // directories may be made. Set afterwards, they would come too late for them.
    DmrSetObjProp(handler, "filePermission", kLogFilePermission);
    DmrSetObjProp(handler, "dirPermission", kLogDirPermission);
    if (cls != nullptr && cls->op2.open != nullptr) cls->op2.open(handler);
    DmrReleaseObject(handler);
}

// Copies text into a path buffer; false (buffer emptied) when it does not fit.
bool setPath(char* buffer, const std::string& text) {
    // A text of exactly ZOR_LOG_PATH_SIZE characters is refused as well, because the terminator
    // needs a byte. The copy below takes size + 1 bytes to include it.
    if (text.size() >= ZOR_LOG_PATH_SIZE) {
        buffer[0] = '\0';
        return false;
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

bool isExactly(DmrObject* object, const char* property, const char* expected) {
    char found = 0;
    char* value = DmrGetObjProp(object, property, &found);
    // True only for a property that exists and matches letter for letter; "FALSE" does not match
    // "false". A property that was not found counts as different, whatever text is expected.
    const bool same = found != 0 && value != nullptr && strcmp(value, expected) == 0;
    KubMemoryFree(value);
    return same;
}

// ---- The first-failure file list ----

constexpr size_t kMaxListedPath = 511;

// Appends entries to filesToCopy; an entry that does not fit whole is left out.
class FileList {
public:
    // Making a list empties the global buffer, while the write position belongs to the object. Two
    // lists alive at the same time would therefore write over each other.
    FileList() { filesToCopy[0] = '\0'; }
    // Adds " \"path\"". Paths too long to be copied, or holding a double
    // quote (which would end the entry early), are left out.
    void addPath(std::string_view path) {
        if (path.empty() || path.size() > kMaxListedPath || path.find('"') != std::string_view::npos) return;
        std::string entry;
        // The three extra characters are the leading blank and the two quotes.
        entry.reserve(path.size() + 3);
        entry.append(" \"").append(path).append("\"");
        addRaw(entry);
    }
    void addPath(std::string_view dir, std::string_view name) {
        std::string path(dir);
        path.append("/").append(name);
        addPath(path);
    }
    void addRaw(std::string_view text) {
        // The comparison keeps one byte for the terminator: with 10 bytes left, 9 characters still
        // fit. used_ stays below the buffer size, so the subtraction cannot wrap. An entry that is
        // turned down does not end the list, and a shorter one after it may still go in.
        if (text.size() >= sizeof filesToCopy - used_) return;
        memcpy(filesToCopy + used_, text.data(), text.size());
        used_ += text.size();
        filesToCopy[used_] = '\0';
    }

private:
    size_t used_ = 0;
};

// The directory part of a path ("" when it has none).
std::string directoryOf(const char* path) {
    // "/a/b/trace.log" gives "/a/b". A path buffer that was left empty gives an empty directory,
    // which computeLoggerFiles skips.
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? std::string(path, static_cast<size_t>(slash - path)) : std::string();
}

// base.log, base1.log ... base(n-1).log of dir, as the file handlers name
// their rotated files.
void computeLoggerFiles(FileList& list, const std::string& dir, const char* base, int count) {
    if (dir.empty()) return;
    // A count of 3 with base "trace" lists trace.log, trace1.log and trace2.log. The names are
    // only computed, so files that have not been written yet are listed too.
    for (int i = 0; i < count; ++i) {
        std::string name = base;
        if (i > 0) name += std::to_string(i);
        name += ".log";
        list.addPath(dir, name);
    }
}

int addWalkedFile(const char* dir, const char* name, int isDir, void* data) {
    // Directories get no entry of their own; only the files found in them do. data carries the
    // FileList that computeDirFiles passed in.
    if (isDir == 0) static_cast<FileList*>(data)->addPath(dir, name);
    return 1;
}

// Every file below dir, recursively.
void computeDirFiles(FileList& list, const char* dir) {
    // An empty directory name ends here, before any walk starts.
    if (dir == nullptr || dir[0] == '\0') return;
    foreachDirEntry(dir, addWalkedFile, &list, 1);
}

// ---- Formatters ----

bool canFormat(DmrObject* formatter, DmrEvent* event) {
    // The order of the tests matters: the class pointer is checked before it is followed, and the
    // type before op4 is read, as that slot is used here as a formatter's.
    return formatter != nullptr && event != nullptr && formatter->objClass != nullptr &&
           formatter->objClass->type == DMR_TYPE_FORMATTER && formatter->objClass->op4.bind != nullptr;
}

void appendBoundMessage(CxStringBuff& out, DmrObject* formatter, DmrEvent* event) {
    // The bound text is a separate allocation, freed here once it has been appended. When there is
    // none, the buffer is left as it was and the caller goes on with the rest of the record.
    char* text = DmrBindEventMsg(event, formatter->objClass->op4.bind);
    if (text != nullptr) CxStringBuffAppendStr(&out, text);
    KubMemoryFree(text);
}

void registerFormatterClasses() {
    // The class names registered here are the ones a configuration has to use;
    // setDefaultFormatterProps, for one, gets "agentConsoleFormatter" with the class
    // "qamFormatter".
    DmrAddFormatterClass("qamMinimalisticFormatter", nullptr, nullptr, nullptr, nullptr, QamMinimalisticFormat,
                         nullptr, nullptr, nullptr);
    DmrI18Msg* description = DmrAllocI18Msg(nullptr, 0, 0, "qamformatterclass");
    DmrAddFormatterClass("qamFormatter", description, nullptr, nullptr, nullptr, QamFormat, nullptr, nullptr,
                         nullptr);
    DmrFreeI18Msg(description);
}

void setClientName() {
    // The array is zeroed and its last byte kept out of the call, because gethostname need not
    // terminate a name that it cuts.
    char host[1025] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        // This already goes through the trace loggers, so setClientName has to run after
        // assignAgentComponentHandlers.
        Error(traceLoggers[ZOR_COMP_START_STOP], "../../../agent/common/trace/logger", "unknown", 1216,
              "Trace initialization: Impossible to identify the hostname. Trace files will miss a parameter.", 0);
        // Drops anything the failed call may have written, so the loggers get an empty client and
        // not a partial name.
        host[0] = '\0';
    }
    for (DmrObject* logger : traceLoggers) DmrSetObjProp(logger, "client", host);
    DmrSetObjProp(messageLogger, "client", host);
}

}  // namespace

// ---- Set-up ----

int loggerConfiguration(const char* propertiesPath, int mode) {
    // The formatter classes are registered before the toolkit is opened, so they are known by the
    // time a configuration names them.
    registerFormatterClasses();
    DmrInitFFDCExtensions();
    if (DmrOpenToolkit(propertiesPath) == 0) return -1;
    // The defaults apply only without a properties file. They are made in the order formatters,
    // handlers, loggers, and the first step that fails ends the set-up with -1.
    if (propertiesPath == nullptr &&
        (setDefaultFormatterProps() != 0 || setDefaultHandlersProps() != 0 || setDefaultLoggersProps() != 0)) {
        return -1;
    }
    // The handles must be filled first, because the next two calls set their properties on the
    // loggers behind them.
    assignAgentComponentHandlers();
    setAgentLoggerListeners(mode);
    setClientName();
    return 0;
}

int loggerCustomConfiguration(const char* propertiesPath) {
    // Unlike loggerConfiguration, this registers no formatter classes, builds no defaults for a
    // null path and sets no client name. The wiring is the daemon's in every case.
    if (DmrOpenToolkit(propertiesPath) == 0) return -1;
    assignAgentComponentHandlers();
    setAgentLoggerListeners(ZOR_LOG_MODE_DAEMON);
    return 0;
}

void shutDownLogger() {
    // Loggers and formatters are given back while the toolkit is still open; closing comes last.
    releaseAgentComponentHandlers();
    releaseDefaultFormatters();
    DmrCloseToolkit();
}

int setDefaultFormatterProps() {
    // The pair from an earlier call is released first, so configuring again does not keep old
    // references. If only one formatter can be got, the result is 1 and that one stays held until
    // the next release.
    releaseDefaultFormatters();
    defaultFormatters[0] = DmrGetObject("agentFormatter", "dmr_xmlformatter");
    defaultFormatters[1] = DmrGetObject("agentConsoleFormatter", "qamFormatter");
    return defaultFormatters[0] != nullptr && defaultFormatters[1] != nullptr ? 0 : 1;
}

int setDefaultHandlersProps() { return setCfgProps(kDefaultHandlerProps, std::size(kDefaultHandlerProps)); }

int setDefaultLoggersProps() {
    if (setCfgProps(kDefaultLoggerProps, std::size(kDefaultLoggerProps)) != 0) return 1;
    // This logger is changed through the live object, whereas the table above goes through stored
    // configurations. A missing object makes the whole default set-up fail.
    DmrObject* errorLogger = DmrGetObject("mirrel.errorLogger", nullptr);
    if (errorLogger == nullptr) return 1;
    DmrSetObjProp(errorLogger, "level", "ERROR");
    DmrSetObjProp(errorLogger, "logging", "FALSE");
    DmrReleaseObject(errorLogger);
    return 0;
}

void setAgentLoggerListeners(int mode) {
    // Each call replaces the full listener text of every logger, so switching modes leaves no
    // handler of the previous mode attached.
    const Wiring& wiring = wiringOf(mode);
    for (DmrObject* logger : traceLoggers) DmrSetObjProp(logger, "listenerNames", wiring.trace);
    DmrSetObjProp(messageLogger, "listenerNames", wiring.message);
    DmrSetObjProp(consoleLogger, "listenerNames", wiring.console);
    DmrSetObjProp(traceErrorLogger, "listenerNames", wiring.traceError);
}

void setZelvanCommonDir(const char* commonDir, const char* traceName, const char* errorName, const char* msgName,
                        int mode) {
    // Without a directory nothing changes: the path buffers and the handlers keep what they had.
    if (commonDir == nullptr) return;
    const bool install = mode == ZOR_LOG_MODE_INSTALL;
    // For a commonDir of "/x" in daemon mode and no names given, the files are
    // /x/KWZ/logs/agent/trace/trace.log, trace/error.log beside it and message/msg.log under the
    // same agent directory. Installation uses logs/install instead.
    const std::string logs = std::string(commonDir) + kProductDir + (install ? "/logs/install" : "/logs/agent");
    const std::string traceDir = logs + "/trace";
    const bool traceOk =
        setPath(zelvan_common_dir_for_trace, traceDir + "/" + (traceName != nullptr ? traceName : "trace") + ".log");
    const bool messageOk = setPath(zelvan_common_dir_for_message,
                                   logs + "/message/" + (msgName != nullptr ? msgName : "msg") + ".log");
    bool errorOk = false;
    if (install) {
        // Installation has no trace-error file, so the buffer is cleared and no path from an
        // earlier call is left in it.
        zelvan_common_dir_for_trace_error[0] = '\0';
    } else {
        errorOk = setPath(zelvan_common_dir_for_trace_error,
                          traceDir + "/" + (errorName != nullptr ? errorName : "error") + ".log");
    }
    // This directory is the same in all modes, and it takes effect only when setFFDCProperties
    // hands it to the copy handler.
    setPath(zelvan_common_dir_for_ffdc, std::string(commonDir) + kProductDir + "/ffdc/agent");
    const std::string toolkitErrors = traceDir + "/" + kToolkitErrorFile;

    // A path that did not fit is never handed to a handler cut short.
    struct Target {
        const char* handler;
        const char* className;
        const char* path;
        bool ok;
    };
    const Target daemonTargets[] = {
        {kDaemonTrace, kFileHandler, zelvan_common_dir_for_trace, traceOk},
        {kDaemonMessage, kFileHandler, zelvan_common_dir_for_message, messageOk},
        {kDaemonTraceError, kMultiProcHandler, zelvan_common_dir_for_trace_error, errorOk},
    };
    // The third entry is a filler: the loop below goes through three targets in every mode and
    // skips one without a handler.
    const Target installTargets[] = {
        {kDaemonTrace, kFileHandler, zelvan_common_dir_for_trace, traceOk},
        {kInstallMessage, kFileHandler, zelvan_common_dir_for_message, messageOk},
        {nullptr, nullptr, nullptr, false},
    };
    const Target cliTargets[] = {
        {kCliTrace, kMultiProcHandler, zelvan_common_dir_for_trace, traceOk},
        {kCliMessage, kMultiProcHandler, zelvan_common_dir_for_message, messageOk},
        {kCliTraceError, kMultiProcHandler, zelvan_common_dir_for_trace_error, errorOk},
    };
    const Target* targets = mode == ZOR_LOG_MODE_CLI ? cliTargets : install ? installTargets : daemonTargets;
    for (int i = 0; i < 3; ++i) {
        if (targets[i].handler != nullptr && targets[i].ok)
            pointHandlerAt(targets[i].handler, targets[i].className, targets[i].path);
    }

    // The toolkit's own error file only when the properties file enables it.
    DmrObject* errorHandler = DmrGetObject(kToolkitErrorHandler, kFileHandler);
    char found = 0;
    char* enabled = DmrGetObjProp(errorHandler, "fileEnabled", &found);
    KubMemoryFree(enabled);
    DmrReleaseObject(errorHandler);
    // This path has no buffer of its own, so setPath never checks it; the same length limit is
    // applied here.
    if (found != 0 && toolkitErrors.size() < ZOR_LOG_PATH_SIZE)
        pointHandlerAt(kToolkitErrorHandler, kFileHandler, toolkitErrors.c_str());
}

// ---- Settings ----

void confTraceLevel(const char* level) {
    // Only the exact texts "MID" and "MAX" raise the level. Null, "MIN" and any other text mean
    // DEBUG_MIN.
    const char* name = "DEBUG_MIN";
    if (level != nullptr && strcmp(level, "MID") == 0) name = "DEBUG_MID";
    if (level != nullptr && strcmp(level, "MAX") == 0) name = "DEBUG_MAX";
    for (DmrObject* logger : traceLoggers) {
        if (logger == nullptr) continue;
        // Only a logger marked as not inheriting takes the new level. For the others the level is
        // left alone, and one whose level reads DEBUG_NULL has its logging switched off as well.
        if (isExactly(logger, "isInherited", "false")) {
            DmrSetObjProp(logger, "level", name);
        } else if (isExactly(logger, "level", "DEBUG_NULL")) {
            DmrSetObjProp(logger, "logging", "FALSE");
        }
    }
}

void confTraceSize(const char* size) {
    // Accepts 65536 to 16777216 bytes, that is 64 KiB to 16 MiB; anything else means 1 MiB.
    setIntOnHandlers(kTraceSizeHandlers, std::size(kTraceSizeHandlers), "maxFileBytes",
                     settingInRange(size, 65536, 16777216, 1048576));
}

void confTraceNumber(const char* count, int errorCount) {
    // The chosen counts are stored as well as sent to the handlers, so this has to run before
    // setFFDCProperties for the list to cover the right number of files. A count of "0" or "11"
    // becomes 6.
    traceNumberOfFiles = settingInRange(count, 1, 10, 6);
    traceErrorNumberOfFiles = errorCount >= 1 && errorCount <= 10 ? errorCount : 6;
    setIntOnHandlers(kTraceCountHandlers, std::size(kTraceCountHandlers), "maxFiles", traceNumberOfFiles);
    setIntOnHandlers(kTraceErrorCountHandlers, std::size(kTraceErrorCountHandlers), "maxFiles",
                     traceErrorNumberOfFiles);
}

void confMsgLogSize(const char* size) {
    // Same limits and fallback as for trace files, but applied to the message handlers of all
    // three modes.
    setIntOnHandlers(kMessageHandlers, std::size(kMessageHandlers), "maxFileBytes",
                     settingInRange(size, 65536, 16777216, 1048576));
}

void confMsgLogNumber(const char* count) {
    // Also kept in the global, from which setFFDCProperties lists the msg and msg_CLI files.
    messageNumberOfFiles = settingInRange(count, 1, 10, 6);
    setIntOnHandlers(kMessageHandlers, std::size(kMessageHandlers), "maxFiles", messageNumberOfFiles);
}

int loggerReload(const char* level, const char* traceSize, const char* msgSize) {
    // Changes only the level and the two sizes. File counts, paths and listeners stay as they are,
    // and a null argument puts its setting back to the default instead of keeping the current one.
    confTraceLevel(level);
    confTraceSize(traceSize);
    confMsgLogSize(msgSize);
    return 0;
}

// ---- First-failure capture ----

int setFFDCProperties(const char* uploadDirectory, const char* scannerDirectory, const char* extra) {
    // Made before the checks below, so a return of 1 leaves an empty list and not the one from an
    // earlier call.
    FileList list;
    DmrObject* copier = DmrGetObject(kFileCopyHandler, nullptr);
    if (copier == nullptr) return 1;
    // The value comes from setZelvanCommonDir, which must therefore have run before.
    DmrSetObjProp(copier, "baseDir", zelvan_common_dir_for_ffdc);
    DmrReleaseObject(copier);
    // Got only to learn whether the trace logger exists; nothing is set on it, and it is given
    // back at once.
    DmrObject* traceLogger = DmrGetObject(kTraceLoggerName, kPdLogger);
    if (traceLogger == nullptr) return 1;
    DmrReleaseObject(traceLogger);

    const std::string traceDir = directoryOf(zelvan_common_dir_for_trace);
    // The buffer has a fixed size and is filled in the order of these calls. When space runs
    // short, it is the later entries, such as those from the upload directory, that are left out.
    computeLoggerFiles(list, traceDir, "trace", traceNumberOfFiles);
    computeLoggerFiles(list, traceDir, "trace_CLI", traceNumberOfFiles);
    computeLoggerFiles(list, traceDir, "error", traceErrorNumberOfFiles);
    computeLoggerFiles(list, traceDir, "error_CLI", traceErrorNumberOfFiles);
    // With an empty cacheDir the joined paths would be "/cmds.properties" and "/agent.properties",
    // directly under the root.
    if (cacheDir[0] != '\0') {
        list.addPath(cacheDir, "cmds.properties");
        list.addPath(cacheDir, "agent.properties");
    }
    computeDirFiles(list, scannerDirectory);
    const std::string messageDir = directoryOf(zelvan_common_dir_for_message);
    // Message files are listed only for a logger whose handle was got, so
    // assignAgentComponentHandlers has to come first.
    if (consoleLogger != nullptr) computeLoggerFiles(list, messageDir, "msg_CLI", messageNumberOfFiles);
    if (messageLogger != nullptr) computeLoggerFiles(list, messageDir, "msg", messageNumberOfFiles);
    list.addPath(zor::rootedPath("/etc/qamsubcapacity.cfg"));
    computeDirFiles(list, uploadDirectory);
    if (extra != nullptr) {
        // The caller's text goes in as it is, without quotes or the length check of addPath, so it
        // must already be in the form of the list. If it does not fit, all of it is left out.
        std::string tail = " ";
        tail += extra;
        list.addRaw(tail);
    }
    return 0;
}

// The caller gets the global buffer itself: it must not be freed, and its content changes when
// setFFDCProperties runs again.
char* getFilesToCopy() { return filesToCopy; }

char* getZelvanCommonDirForFfdc() { return zelvan_common_dir_for_ffdc; }

// ---- Formatters ----

char* QamMinimalisticFormat(DmrObject* formatter, DmrEvent* event) {
    // Null is the answer for an object that is not a formatter with a bind function, or for a
    // missing event.
    if (!canFormat(formatter, event)) return nullptr;
    CxStringBuff out{};
    // The record is "Millis=", the event time, the date in brackets and a line break, then the
    // message and an empty line. If no date can be made, the brackets stay empty.
    CxStringBuffAppendStr(&out, "Millis=");
    CxStringBuffAppendInt64(&out, event->time);
    CxStringBuffAppendStr(&out, " (");
    char* date = DmrBasicFormatterFormatDate(nullptr, event->time);
    if (date != nullptr) CxStringBuffAppendStr(&out, date);
    KubMemoryFree(date);
    CxStringBuffAppendStr(&out, ")\n");
    appendBoundMessage(out, formatter, event);
    CxStringBuffAppendStr(&out, "\n\n");
    return CxStringBuffTakeStr(&out);
}

char* QamFormat(DmrObject* formatter, DmrEvent* event) {
    // Gives only the message and a line break, which suits the console; an event without a message
    // text still produces the line break.
    if (!canFormat(formatter, event)) return nullptr;
    CxStringBuff out{};
    appendBoundMessage(out, formatter, event);
    CxStringBuffAppendStr(&out, "\n");
    return CxStringBuffTakeStr(&out);
}
