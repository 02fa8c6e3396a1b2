// Opening and closing the toolkit, its internal error logger, and the
// first-failure extension's logger and checks.
#include <atomic>
#include <cstdio>

#include "cxmutex.h"
#include "dmrclasstable.h"
#include "dmrintl.h"
#include "kubmemory.h"

namespace {

// Atomic because DmrIsToolkitOpen, dmrToolkitLogger and the first test in
// DmrLoadAdditionalProperties read it without the API lock; it is written only under that lock.
std::atomic<char> DMR_TK_ISOPEN{0};
DmrObject* DMR_TK_ERROR_LOG = nullptr;  // holds the toolkit's reference
char DMR_FFDC_ISADDED = 0;
DmrObject* DMR_FFDC_ERROR_LOG = nullptr;  // holds the extension's reference

constexpr const char* ERROR_LOGGER = "mirrel.errorLogger";
constexpr const char* STDERR_HANDLER = "mirrel.stderrHandler";
constexpr const char* DEFAULT_FORMATTER = "mirrel.defaultFormatter";

// Reads a properties file into the log manager.
char readProperties(const char* path) {
    // With no reader installed the answer is 0, so DmrOpenToolkit fails for a non-NULL path.
    return dmrToolkitPropsReader != nullptr ? dmrToolkitPropsReader(path, nullptr) : 0;
}

// The error logger (with the toolkit's reference), made and wired to
// standard error when it does not exist.
DmrObject* setUpErrorLogger() {
    // DmrOpenToolkit reads the properties first, so a logger that exists by now is returned as it
    // is, with no standard error handler added.
    if (DmrObject* existing = dmrToolkitFindObject(ERROR_LOGGER)) return existing;
    DmrObject* logger = dmrIntlGetObject(ERROR_LOGGER, "dmr_basiclogger");
    DmrObject* handler = dmrToolkitFindObject(STDERR_HANDLER);
    // Only a handler made here gets the default formatter; one that already exists keeps its own
    // setup.
    if (handler == nullptr && (handler = dmrIntlGetObject(STDERR_HANDLER, "dmr_stderrhandler")) != nullptr) {
        DmrObject* formatter = dmrIntlGetObject(DEFAULT_FORMATTER, "dmr_basicformatter");
        dmrIntlHandlerSetFormatter(handler, formatter);
        dmrIntlReleaseObject(formatter);
    }
    dmrIntlAddListener(logger, handler);
    dmrIntlReleaseObject(handler);
    return logger;
}

void closeUnderLock() {
    // Cleared before the teardown, so that dmrToolkitLogger answers nullptr from here on.
    DMR_TK_ISOPEN.store(0);
    DmrObject* errorLog = DMR_TK_ERROR_LOG;
    DmrObject* ffdcLog = DMR_FFDC_ERROR_LOG;
    // The globals are emptied before the releases, so code that a release runs cannot pick up the
    // old pointers.
    DMR_TK_ERROR_LOG = DMR_FFDC_ERROR_LOG = nullptr;
    DMR_FFDC_ISADDED = 0;
    dmrIntlReleaseObject(ffdcLog);
    dmrIntlReleaseObject(errorLog);
    dmrCloseLogMgr();
    // Objects go before the classes they were made from.
    dmrToolkitFreeObjects();
    dmrToolkitFreeObjClasses();
    dmrI18UninitPov();
}

}  // namespace

char DmrIsToolkitOpen() { return DMR_TK_ISOPEN.load(); }

DmrObject* dmrToolkitLogger() { return DMR_TK_ISOPEN.load() != 0 ? DMR_TK_ERROR_LOG : nullptr; }

void dmrToolkitPrintError(int key, const char* text, const char* stringParm) {
    DmrI18Msg* message = dmrIntlAllocI18Msg(DMR_MSG_CATALOG, DMR_MSG_SET, key, text);
    if (stringParm != nullptr) dmrIntlAddI18MsgParmString(message, stringParm);
    // If the message cannot be allocated or bound, the default text is printed without stringParm.
    char* bound = message != nullptr ? dmrIntlBindI18Msg(message) : nullptr;
    dmrI18PrintUTF8AsLocal(stderr, bound != nullptr ? bound : text);
    std::fprintf(stderr, "\n");
    KubMemoryFree(bound);
    dmrIntlFreeI18Msg(message);
}

char DmrOpenToolkit(const char* propertiesPath) {
    {
        // The inner block ends the lock before DmrCloseToolkit, which takes it again and then
        // destroys the mutex.
        const DmrAPILock lock;
        if (!lock) return 0;
        // Opens are not counted: a second one ignores its path, and a single close ends them all.
        if (DMR_TK_ISOPEN.load() != 0) return 1;
        dmrInstallContainerHooks();
        dmrI18InitPov();
        dmrInitLogMgr();
        dmrToolkitInitObjClasses();
        if (propertiesPath == nullptr || readProperties(propertiesPath) == 1) {
            // Stored before the flag is raised, so a caller that sees the toolkit open also sees
            // the logger.
            DMR_TK_ERROR_LOG = setUpErrorLogger();
            DMR_TK_ISOPEN.store(1);
            return 1;
        }
        dmrToolkitPrintError(DMR_KEY_READ_PROPERTIES, DMR_TXT_READ_PROPERTIES, propertiesPath);
    }
    // Undoes the initialisation above; closing does not test the open flag, which was never raised
    // here.
    DmrCloseToolkit();
    return 0;
}

char DmrLoadAdditionalProperties(const char* propertiesPath) {
    if (DMR_TK_ISOPEN.load() == 0) return DmrOpenToolkit(propertiesPath);
    return dmrWithAPILock<char>(0, [&] {
        return propertiesPath == nullptr ? static_cast<char>(1) : readProperties(propertiesPath);
    });
}

void DmrCloseToolkit() {
    {
        const DmrAPILock lock;
        if (!lock) return;
        closeUnderLock();
    }
    // Runs after the block has let go of the lock, since a mutex must not be destroyed while held.
    DmrReportPlatformErr(dmrAPIMutexDestroy());
}

// ---- First-failure extension ----

void DmrInitFFDCExtensions() {
    dmrWithAPILock([] {
        if (DMR_FFDC_ISADDED != 0) return;
        dmrToolkitInitObjClasses();
        DMR_FFDC_ISADDED = 1;
    });
}

DmrObject* dmrFFDCLogger() {
    // Made on first use under the same name as the toolkit's logger, but held as a separate
    // reference that closeUnderLock releases separately.
    if (DMR_FFDC_ERROR_LOG == nullptr) DMR_FFDC_ERROR_LOG = dmrIntlGetObject(ERROR_LOGGER, "dmr_basiclogger");
    return DMR_FFDC_ERROR_LOG;
}

void cffdcIntlLogVA(int level, int key, const char* defaultText, ...) {
    va_list args;
    va_start(args, defaultText);
    dmrIntlLogCatalogV(CFFDC_MSG_CATALOG, level, key, defaultText, args);
    va_end(args);
}

// Reports a NULL and still returns it, so the caller has to handle it.
void* dmrFFDCCheckPtr(void* pointer) {
    if (pointer == nullptr) {
        cffdcIntlLogVA(DMR_LEVEL_ERROR, CFFDC_KEY_OUT_OF_MEMORY, CFFDC_TXT_OUT_OF_MEMORY, 0);
    }
    return pointer;
}
