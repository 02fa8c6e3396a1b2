// The first-failure data capture handler classes: their settings, the
// trigger decision and the capture of one event. The quota, copying and
// packing work is in dmrffdcquota, dmrffdccapture and dmrffdczip.
#include "dmrffdc.h"

#include <algorithm>
#include <climits>
#include <string>

#include "cxmutex.h"
#include "dmrffdccapture.h"
#include "dmrffdcquota.h"
#include "dmrffdczip.h"
#include "dmrhandler.h"
#include "dmrintl.h"
#include "kubmemory.h"
#include "kubstring.h"

namespace {

// Catalogue "dmrmsg", set 1.
struct Message {
    // Goes to dmrIntlLogVA together with the text. The parameters of each call must stand in the
    // order that the text numbers them.
    int key;
    const char* text;
};
constexpr Message kNoFilter{151,
                            "DMRFF0011E No triggering filter has been specified for the First Failure Data Capture "
                            "handler %s."};
constexpr Message kNoBaseDir{
    152, "DMRFF0012E The First Failure Data Capture base directory has not been specified for the handler %s."};
constexpr Message kCleanupFailed{
    154,
    "DMRFF0014W Could not delete all the oldest files in the FFDC directory %1$s to reduce the disk space below "
    "the first warning limit, %2$.2f percent of the maxiumum disk space, %3$ld bytes, for handler, %4$s."};
constexpr Message kCleanupStarting{
    155,
    "DMRFF0015I Attempting to delete the oldest files in the FFDC directory, %1$s, to reduce it below the first "
    "warning limit, %2$.2f, percent of the maximum disk space, %3$ld. This is approximately %4$ld bytes being "
    "deleted by handler, %5$s."};
constexpr Message kSpaceWarning{
    160,
    "DMRFF0060W The First Failure Data Capture (FFDC) disk space requested has exceeded %1$.2f percent of the "
    "maximum disk space, %2$ld bytes. The current space used is %3$ld bytes, and the estimated space needed to "
    "complete the FFDC action is %4$ld bytes for handler, %5$s."};
constexpr Message kSuspended{
    161,
    "DMRFF0061E First Failure Data Capture (FFDC) actions cannot be peformed since the maximum disk space "
    "allocated for FFDC will be exceeded and quota policy is QUOTA_SUSPEND. The disk space used by directory, "
    "%1$s is %2$ld bytes and the maximum disk space specified for FFDC for handler, %3$s, is %4$ld bytes."};
constexpr Message kNotFound{162,
                            "DMRFF0062W Could not find the file %1s to be copied by the file copying handler %2s."};
constexpr Message kCopyFailed{163, "DMRFF0063W The file copying handler %1s could not copy the file %2s."};
constexpr Message kZipNotCreated{164, "DMRFF0064E Could not create the zip file %s."};
constexpr Message kZipCmd{165, "DMRFF0065E The specified zip command '%s'. does not exist or cannot be run."};

// 10 * 1024 * 1024 bytes.
constexpr int64_t kDefaultMaxDiskSpace = 10485760;
// Has to be one of the names that isPolicy accepts, since the allocation stores it without that
// check.
constexpr const char* kDefaultPolicy = "QUOTA_AUTODELETE";
constexpr size_t kMaxBaseDir = 255;

// The messages carry byte counts as 32-bit parameters; larger counts show
// as the largest one (the quota itself is computed in 64 bits).
int32_t asLong(int64_t bytes) { return static_cast<int32_t>(std::clamp<int64_t>(bytes, INT32_MIN, INT32_MAX)); }

// The capture's reports as the toolkit's messages, naming the handler.
class HandlerReport final : public DmrFFDCReport {
public:
    // Keeps the pointer, not a copy, so a report must not outlive the name of its handler. A NULL
    // name shows as an empty text.
    explicit HandlerReport(const char* handler) : handler_(handler != nullptr ? handler : "") {}
    void platformError(CxResult r) override { DmrReportPlatformErr(r); }
    // Byte counts pass through asLong because a long parameter is read back as an int; 3221225472
    // bytes, for instance, show as 2147483647. The level can go as it is, since a float parameter
    // is read as a double.
    void spaceWarning(double level, int64_t max, int64_t used, int64_t needed) override {
        dmrIntlLogVA(DMR_LEVEL_WARN, kSpaceWarning.key, kSpaceWarning.text, DMR_PARM_FLOAT, level, DMR_PARM_LONG,
                     asLong(max), DMR_PARM_LONG, asLong(used), DMR_PARM_LONG, asLong(needed), DMR_PARM_STRING, handler_,
                     0);
    }
    void cleanupStarting(const std::string& base, double first, int64_t max, int64_t excess) override {
        dmrIntlLogVA(DMR_LEVEL_WARN, kCleanupStarting.key, kCleanupStarting.text, DMR_PARM_STRING, base.c_str(),
                     DMR_PARM_FLOAT, first, DMR_PARM_LONG, asLong(max), DMR_PARM_LONG, asLong(excess), DMR_PARM_STRING,
                     handler_, 0);
    }
    void cleanupFailed(const std::string& base, double first, int64_t max) override {
        dmrIntlLogVA(DMR_LEVEL_WARN, kCleanupFailed.key, kCleanupFailed.text, DMR_PARM_STRING, base.c_str(),
                     DMR_PARM_FLOAT, first, DMR_PARM_LONG, asLong(max), DMR_PARM_STRING, handler_, 0);
    }
    // The handler's name comes before the maximum here, as the text numbers them; in spaceWarning
    // it comes last.
    void suspended(const std::string& base, int64_t used, int64_t max) override {
        dmrIntlLogVA(DMR_LEVEL_ERROR, kSuspended.key, kSuspended.text, DMR_PARM_STRING, base.c_str(), DMR_PARM_LONG,
                     asLong(used), DMR_PARM_STRING, handler_, DMR_PARM_LONG, asLong(max), 0);
    }
    void fileNotFound(const std::string& file) override {
        dmrIntlLogVA(DMR_LEVEL_WARN, kNotFound.key, kNotFound.text, DMR_PARM_STRING, file.c_str(), DMR_PARM_STRING,
                     handler_, 0);
    }
    // Handler first, then file: the reverse of fileNotFound.
    void copyFailed(const std::string& destination) override {
        dmrIntlLogVA(DMR_LEVEL_WARN, kCopyFailed.key, kCopyFailed.text, DMR_PARM_STRING, handler_, DMR_PARM_STRING,
                     destination.c_str(), 0);
    }
    void zipNotCreated(const std::string& archive) override {
        dmrIntlLogVA(DMR_LEVEL_ERROR, kZipNotCreated.key, kZipNotCreated.text, DMR_PARM_STRING, archive.c_str(), 0);
    }
    // A NULL program is shown as the word NULL, so the message always has a text to insert.
    void zipCmdUnusable(const char* program) override {
        dmrIntlLogVA(DMR_LEVEL_ERROR, kZipCmd.key, kZipCmd.text, DMR_PARM_STRING, program != nullptr ? program : "NULL",
                     0);
    }

private:
    const char* handler_;
};

// Reads the handler's name without a test, so callers must have checked the handler first.
void logForHandler(const Message& m, DmrObject* handler) {
    dmrIntlLogVA(DMR_LEVEL_ERROR, m.key, m.text, DMR_PARM_STRING, handler->name, 0);
}

// The class variables, only for objects of the two capture classes.
DmrFFDCTriggerVars* triggerVars(DmrObject* handler) {
    // An object without a class or without variables is treated like a handler of another class.
    if (handler == nullptr || handler->objClass == nullptr || handler->vars == nullptr) return nullptr;
    // The allocation function tells the layout of the variables. Objects whose class uses another
    // one hold a different structure, which the cast below would misread. A new class built on
    // these variables has to be added to this test.
    const DmrAllocVarsFn alloc = handler->objClass->allocVars;
    if (alloc != DmrFFDCTriggerHandlerFAllocVars && alloc != DmrFileCopyHandlerFAllocVars) return nullptr;
    return static_cast<DmrFFDCTriggerVars*>(handler->vars);
}

// NULL for a plain trigger handler too: its variables come zeroed and nothing sets fileCopy. The
// file copy settings therefore have no effect on it.
DmrFileCopyVars* fileCopyVars(DmrObject* handler) {
    DmrFFDCTriggerVars* vars = triggerVars(handler);
    return vars != nullptr ? vars->fileCopy : nullptr;
}

// A field of the trigger variables, or neutral for a foreign handler.
template <class T>
T triggerField(DmrObject* handler, T DmrFFDCTriggerVars::*field, T neutral) {
    // The field is chosen by a member pointer, so the getters share one check of the handler.
    DmrFFDCTriggerVars* vars = triggerVars(handler);
    return vars != nullptr ? vars->*field : neutral;
}

// The getters hand out copies, so a later change of the setting does not pull the text away from
// the caller, who has to free it.
char* copyText(const char* text) { return text != nullptr ? KubStringDup(text) : nullptr; }

// A copy of a text setting (NULL for a foreign handler).
char* triggerText(DmrObject* handler, char* DmrFFDCTriggerVars::*field) {
    return copyText(triggerField<char*>(handler, field, nullptr));
}

char* fileCopyText(DmrObject* handler, char* DmrFileCopyVars::*field) {
    DmrFileCopyVars* vars = fileCopyVars(handler);
    return vars != nullptr ? copyText(vars->*field) : nullptr;
}

void replaceText(char*& field, const char* text) {
    // The copy is made before the old text is freed, so the new text may even be the current value
    // of the field. NULL clears the field.
    char* copy = text != nullptr ? KubStringDup(text) : nullptr;
    if (text != nullptr && copy == nullptr) return;  // out of memory: the old value stays
    KubMemoryFree(field);
    field = copy;
}

// The whole name must match one of the three.
bool isPolicy(const char* name) {
    for (const char* p : {"QUOTA_IGNORE", "QUOTA_AUTODELETE", "QUOTA_SUSPEND"})
        if (KubStringCmp(name, p) == 0) return true;
    return false;
}

// A warning level: strictly between 0 and 1, else the old value stays.
void setFraction(DmrObject* handler, double DmrFFDCTriggerVars::*field, double fraction) {
    // Both ends are excluded, and a value that is not a number fails both comparisons, so it is
    // ignored as well. The two warning levels are not compared with each other.
    DmrFFDCTriggerVars* vars = triggerVars(handler);
    if (vars != nullptr && fraction > 0.0 && fraction < 1.0) vars->*field = fraction;
}

// Takes the settings as they are at this moment. Missing texts become empty ones, because the
// quota works with strings that cannot be NULL.
DmrFFDCQuota quotaOf(const DmrFFDCTriggerVars& vars) {
    return DmrFFDCQuota{vars.baseDir != nullptr ? vars.baseDir : "",
                        vars.maxDiskSpace,
                        vars.quotaPolicy != nullptr ? vars.quotaPolicy : "",
                        vars.firstWarning,
                        vars.secondWarning,
                        vars.warnOnDiskSpace == 1};
}

// Frees the part that both capture classes share. The file copy part is left to
// DmrFileCopyHandlerFFreeVars, which has to run its own frees before it calls this.
void freeTriggerVars(DmrFFDCTriggerVars* vars) {
    if (vars == nullptr) return;
    KubMemoryFree(vars->baseDir);
    KubMemoryFree(vars->triggerFilterName);
    KubMemoryFree(vars->quotaPolicy);
    // The variables hold a reference to the filter, which is given back here and not freed
    // directly.
    dmrIntlReleaseObject(vars->triggerFilter);
    KubMemoryFree(vars);
}

// One property of the trigger handler, its text value given.
using TriggerSetter = void (*)(DmrObject* handler, const char* value);

// Links a property name to its setter, so a new setting needs just a table row and no change in
// the lookup.
struct TriggerProperty {
    const char* name;
    TriggerSetter apply;
};

void applyInt64(DmrObject* handler, const char* value, void (*set)(DmrObject*, int64_t)) {
    // A text that is no valid number leaves the setting as it was. The setter then applies its own
    // limits on top.
    char valid = 0;
    const int64_t n = dmrPropStrToInt64(value, &valid);
    if (valid == 1) set(handler, n);
}

void applyFraction(DmrObject* handler, const char* value, void (*set)(DmrObject*, double)) {
    char valid = 0;
    const double f = dmrPropStrToFloat64(value, &valid);
    if (valid == 1) set(handler, f);
}

// Calls the internal setters directly, without the API lock that their public twins take.
const TriggerProperty kTriggerProperties[] = {
    {"baseDir", dmrIntlFFDCTriggerHandlerSetBaseDir},
    {"maxDiskSpace", [](DmrObject* h, const char* v) { applyInt64(h, v, dmrIntlFFDCTriggerHandlerSetMaxDisk); }},
    {"triggerFilter", dmrIntlFFDCTriggerHandlerSetFilterName},
    {"triggerRepeatTime", [](DmrObject* h, const char* v) { applyInt64(h, v, dmrIntlFFDCTriggerHandlerSetInterval); }},
    {"quotaPolicy", dmrIntlFFDCTriggerHandlerSetQuotaPolicy},
    {"firstWarning",
     [](DmrObject* h, const char* v) { applyFraction(h, v, dmrIntlFFDCTriggerHandlerSetFirstWarning); }},
    {"secondWarning",
     [](DmrObject* h, const char* v) { applyFraction(h, v, dmrIntlFFDCTriggerHandlerSetSecondWarning); }},
    {"warnOnDiskSpace",
     [](DmrObject* h, const char* v) {
         char valid = 0;
         // Read as a floating number, so "1" and "1.7" turn the warning on, while "0.9", "2" and
         // "-1" turn it off. An invalid text changes nothing.
         const double n = dmrPropStrToFloat64(v, &valid);
         // Truncated to an integer, only 1 turns it on (range test: no cast of a huge value).
         if (valid == 1) dmrIntlFFDCTriggerHandlerSetWarnOnDiskSpace(h, n >= 1.0 && n < 2.0 ? 1 : 0);
     }},
};

// Looked up before the trigger properties, and only for handlers that have the file copy part.
const TriggerProperty kFileCopyProperties[] = {
    {"filesToCopy", dmrIntlFileCopyHandlerSetFiles},
    {"zipFileName", dmrIntlFileCopyHandlerSetZipFile},
    {"zipCmdPath", dmrIntlFileCopyHandlerSetZipCmdPath},
};

// Applies the property when the table knows it; false when it does not.
template <size_t N>
bool applyFromTable(const TriggerProperty (&table)[N], DmrObject* handler, const char* property) {
    for (const TriggerProperty& p : table) {
        if (KubStringCmp(p.name, property) != 0) continue;
        char found = 0;
        // The value is freed at the end of this block, after the setter has run, so setters must
        // copy what they keep.
        const KubText value(dmrIntlGetObjProp(handler, property, &found));
        if (found == 1) p.apply(handler, value.get());
        // A known property counts as handled even if it has no value now. The setting then keeps
        // its old value, and the next class in the chain is not asked.
        return true;
    }
    return false;
}

}  // namespace

// ---- Class operations ----

void* DmrFFDCTriggerHandlerFAllocVars() {
    // The owner frees the block on the early return below; release hands it to the caller when all
    // is complete. Zeroed memory means closed, no filter, no base directory and no earlier
    // capture.
    KubOwned<DmrFFDCTriggerVars> vars(
        static_cast<DmrFFDCTriggerVars*>(KubMemoryCalloc(1, sizeof(DmrFFDCTriggerVars))));
    if (vars == nullptr) return nullptr;
    vars->maxDiskSpace = kDefaultMaxDiskSpace;
    vars->quotaPolicy = KubStringDup(kDefaultPolicy);
    vars->firstWarning = 0.75;
    vars->secondWarning = 0.9;
    // A handler without a policy is not given out: the allocation fails as a whole.
    if (vars->quotaPolicy == nullptr) return nullptr;
    return vars.release();
}

void DmrFFDCTriggerHandlerFFreeVars(void* vars) { freeTriggerVars(static_cast<DmrFFDCTriggerVars*>(vars)); }

// Builds on the trigger variables, so the operations of the trigger handler work on a file copy
// handler without change. The caller gets either both parts or NULL.
void* DmrFileCopyHandlerFAllocVars() {
    auto* vars = static_cast<DmrFFDCTriggerVars*>(DmrFFDCTriggerHandlerFAllocVars());
    if (vars == nullptr) return nullptr;
    vars->fileCopy = static_cast<DmrFileCopyVars*>(KubMemoryCalloc(1, sizeof(DmrFileCopyVars)));
    if (vars->fileCopy == nullptr) {
        // Gives back the trigger part with its policy text, which would otherwise be lost.
        freeTriggerVars(vars);
        return nullptr;
    }
    return vars;
}

void DmrFileCopyHandlerFFreeVars(void* vars) {
    auto* trigger = static_cast<DmrFFDCTriggerVars*>(vars);
    // The file copy part hangs on the trigger variables, so it must go before they are freed.
    if (trigger != nullptr && trigger->fileCopy != nullptr) {
        KubMemoryFree(trigger->fileCopy->filesToCopy);
        KubMemoryFree(trigger->fileCopy->zipFileName);
        KubMemoryFree(trigger->fileCopy->zipCmdPath);
        KubMemoryFree(trigger->fileCopy);
    }
    freeTriggerVars(trigger);
}

void DmrFFDCTriggerHandlerFCfgChange(DmrObject* handler, const char* property) {
    // Properties not in the table, and handlers of other classes, go on to the basic handler.
    if (triggerVars(handler) != nullptr && applyFromTable(kTriggerProperties, handler, property)) return;
    DmrBasicHandlerFCfgChange(handler, property);
}

void DmrFileCopyHandlerFCfgChange(DmrObject* handler, const char* property) {
    // The chain runs from the special to the general: file copy, trigger, basic handler. For
    // example, baseDir is not in this table and is found one step further on.
    if (fileCopyVars(handler) != nullptr && applyFromTable(kFileCopyProperties, handler, property)) return;
    DmrFFDCTriggerHandlerFCfgChange(handler, property);
}

void DmrFFDCTriggerHandlerFOpen(DmrObject* handler) {
    DmrFFDCTriggerVars* vars = triggerVars(handler);
    // A second open does nothing, so a missing setting is reported once per open and not for each
    // event.
    if (vars == nullptr || vars->isOpen == 1) return;
    if (vars->triggerFilter == nullptr) {
        // A filter that was set as an object stays and its name is not looked up. A name changed
        // while a filter is held takes effect at the next open after a close.
        if (vars->triggerFilterName != nullptr)
            vars->triggerFilter = dmrIntlGetObject(vars->triggerFilterName, nullptr);
        else
            logForHandler(kNoFilter, handler);
    }
    if (vars->baseDir != nullptr) {
        CxFilePath base;
        if (CxInitFilePath(&base, vars->baseDir) == 1) (void)CxFilePathMkdirs(&base, DMR_FFDC_DIR_MODE);
    } else {
        logForHandler(kNoBaseDir, handler);
    }
    // Set even if the filter or the base directory is missing. Without a filter nothing triggers,
    // but events still pass through to the handler's listeners.
    vars->isOpen = 1;
}

void DmrFFDCTriggerHandlerFClose(DmrObject* handler) {
    DmrFFDCTriggerVars* vars = triggerVars(handler);
    if (vars == nullptr || vars->isOpen != 1) return;
    // The next open looks the filter up again by its name, so a filter set as an object without a
    // name has to be set again after a close.
    dmrIntlReleaseObject(vars->triggerFilter);
    vars->triggerFilter = nullptr;
    vars->isOpen = 0;
}

// Handles one event in a fixed order: open if needed, trigger decision, space check, directory,
// copy or archive. A step that says no ends the capture but not the passing on of the event.
void DmrFileCopyHandlerFProcess(DmrObject* handler, DmrEvent* event) {
    DmrFFDCTriggerVars* vars = triggerVars(handler);
    // A disabled handler neither opens nor passes the event on.
    if (vars == nullptr || vars->fileCopy == nullptr || handler->enabled.load() == 0) return;
    // Opening resolves the filter by name, so it must come before the decision, which refuses
    // without a filter.
    if (vars->isOpen != 1) DmrFFDCTriggerHandlerFOpen(handler);
    if (dmrShouldFFDCActionOccur(handler, event) == 1) {
        const DmrFileCopyVars& copy = *vars->fileCopy;
        const std::vector<std::string> files = dmrFFDCSplitFiles(copy.filesToCopy);
        HandlerReport report(handler->name);
        // Checked before the directory is made, so a refused capture leaves no new directory
        // behind.
        if (dmrIsFFDCSpaceAvailable(quotaOf(*vars), dmrFFDCSpaceNeeded(files), report)) {
            if (char* dir = dmrMakeFFDCDir(handler, event)) {
                // A zip file name switches from plain copies to one archive in the same directory.
                if (copy.zipFileName != nullptr)
                    dmrFileCopyHandlerCopyToZip(copy.zipCmdPath, files, dir, copy.zipFileName, report);
                else
                    dmrFileCopyHandlerCopyToDir(files, dir, report);
                KubMemoryFree(dir);
            }
        }
    }
    // Reached for captured and uncaptured events alike.
    DmrBasicObjectFLog(handler, event);
}

// ---- Helpers ----

char dmrIntlIsTriggerLoggable(DmrObject* filter, DmrEvent* event) { return dmrIntlIsLoggableByFilter(filter, event); }

// Returns 1 when the event should be captured, and records its time as that of the last capture.
// Asking is therefore not free of effect: a second call for the same event gives 0.
char dmrShouldFFDCActionOccur(DmrObject* handler, DmrEvent* event) {
    DmrFFDCTriggerVars* vars = triggerVars(handler);
    if (vars == nullptr || vars->triggerFilter == nullptr) return 0;
    // The filter is asked first, so events it rejects do not touch the repeat time.
    if (dmrIntlIsTriggerLoggable(vars->triggerFilter, event) != 1) return 0;
    const int64_t time = DmrGetEventTime(event);
    // An event exactly at the end of the repeat time does not trigger yet.
    // Compared as a difference: a repeat time near the 64-bit limit must not overflow.
    if (vars->lastActionTime != 0 && time - vars->lastActionTime <= vars->triggerRepeatTime) return 0;
    // Set before the capture is tried, so one that fails later, for lack of space for instance,
    // still starts the repeat time. With a last time of 1000 and a repeat time of 500, an event at
    // 1500 is refused and one at 1501 triggers.
    vars->lastActionTime = time;
    return 1;
}

// Returns the capture directory for the event as a text that the caller frees, or NULL if there is
// none.
char* dmrMakeFFDCDir(DmrObject* handler, DmrEvent* event) {
    DmrFFDCTriggerVars* vars = triggerVars(handler);
    char found = 0;
    KubText chosen(DmrGetEventProp(event, DMR_FFDC_DIR_PROPERTY, &found));
    // A directory already noted on the event wins, so several handlers that capture the same event
    // put their files in one place. The text is passed on without another copy.
    if (found == 1) return chosen.release();
    if (vars == nullptr || vars->baseDir == nullptr) return nullptr;
    const std::string dir = dmrFFDCMakeDateDir(vars->baseDir, DmrGetEventTime(event));
    if (dir.empty()) return nullptr;
    // Notes the directory on the event for the handlers that come after this one.
    DmrSetEventProp(event, DMR_FFDC_DIR_PROPERTY, dir.c_str());
    return KubStringDup(dir.c_str());
}

// ---- Internal settings ----

char* dmrIntlFFDCTriggerHandlerGetBaseDir(DmrObject* handler) {
    return triggerText(handler, &DmrFFDCTriggerVars::baseDir);
}

// NULL is ignored here and does not clear the setting, unlike in the filter name and the file
// list.
void dmrIntlFFDCTriggerHandlerSetBaseDir(DmrObject* handler, const char* dir) {
    DmrFFDCTriggerVars* vars = triggerVars(handler);
    if (vars == nullptr || dir == nullptr) return;
    // A longer path is cut to its first 255 bytes without a message.
    std::string native(dir, std::min(KubStringLen(dir), kMaxBaseDir));
    // Backslashes become slashes, so "C:\ffdc" is stored as "C:/ffdc".
    std::replace(native.begin(), native.end(), '\\', '/');
    replaceText(vars->baseDir, native.c_str());
}

int64_t dmrIntlFFDCTriggerHandlerGetMaxDisk(DmrObject* handler) {
    return triggerField<int64_t>(handler, &DmrFFDCTriggerVars::maxDiskSpace, 0);
}

void dmrIntlFFDCTriggerHandlerSetMaxDisk(DmrObject* handler, int64_t bytes) {
    DmrFFDCTriggerVars* vars = triggerVars(handler);
    // Zero and negative limits are ignored, and the former limit stays.
    if (vars != nullptr && bytes > 0) vars->maxDiskSpace = bytes;
}

int64_t dmrIntlFFDCTriggerHandlerGetInterval(DmrObject* handler) {
    return triggerField<int64_t>(handler, &DmrFFDCTriggerVars::triggerRepeatTime, 0);
}

void dmrIntlFFDCTriggerHandlerSetInterval(DmrObject* handler, int64_t ms) {
    DmrFFDCTriggerVars* vars = triggerVars(handler);
    // The repeat time starts at 0, and this accepts positive values alone, so a configured time
    // cannot be set back to 0 here.
    if (vars != nullptr && ms > 0) vars->triggerRepeatTime = ms;
}

// The caller receives its own reference and has to release it.
DmrObject* dmrIntlFFDCTriggerHandlerGetFilter(DmrObject* handler) {
    DmrFFDCTriggerVars* vars = triggerVars(handler);
    return vars != nullptr ? dmrIntlAcquireObject(vars->triggerFilter) : nullptr;
}

void dmrIntlFFDCTriggerHandlerSetFilter(DmrObject* handler, DmrObject* filter) {
    DmrFFDCTriggerVars* vars = triggerVars(handler);
    if (vars == nullptr) return;
    DmrObject* old = vars->triggerFilter;
    // The new filter is acquired before the old one is released. If both are the same object, the
    // reverse order could drop its last reference in between.
    vars->triggerFilter = dmrIntlAcquireObject(filter);
    dmrIntlReleaseObject(old);
}

char* dmrIntlFFDCTriggerHandlerGetFilterName(DmrObject* handler) {
    return triggerText(handler, &DmrFFDCTriggerVars::triggerFilterName);
}

// Changes the name alone; a filter already held stays in use. NULL clears the name.
void dmrIntlFFDCTriggerHandlerSetFilterName(DmrObject* handler, const char* name) {
    if (DmrFFDCTriggerVars* vars = triggerVars(handler)) replaceText(vars->triggerFilterName, name);
}

char* dmrIntlFFDCTriggerHandlerGetQuotaPolicy(DmrObject* handler) {
    return triggerText(handler, &DmrFFDCTriggerVars::quotaPolicy);
}

// An unknown policy name is ignored and the former policy stays.
void dmrIntlFFDCTriggerHandlerSetQuotaPolicy(DmrObject* handler, const char* policy) {
    DmrFFDCTriggerVars* vars = triggerVars(handler);
    if (vars != nullptr && isPolicy(policy)) replaceText(vars->quotaPolicy, policy);
}

double dmrIntlFFDCTriggerHandlerGetFirstWarning(DmrObject* handler) {
    return triggerField(handler, &DmrFFDCTriggerVars::firstWarning, 0.0);
}

void dmrIntlFFDCTriggerHandlerSetFirstWarning(DmrObject* handler, double fraction) {
    setFraction(handler, &DmrFFDCTriggerVars::firstWarning, fraction);
}

double dmrIntlFFDCTriggerHandlerGetSecondWarning(DmrObject* handler) {
    return triggerField(handler, &DmrFFDCTriggerVars::secondWarning, 0.0);
}

void dmrIntlFFDCTriggerHandlerSetSecondWarning(DmrObject* handler, double fraction) {
    setFraction(handler, &DmrFFDCTriggerVars::secondWarning, fraction);
}

// Any value other than 1 turns the warning off.
void dmrIntlFFDCTriggerHandlerSetWarnOnDiskSpace(DmrObject* handler, char on) {
    if (DmrFFDCTriggerVars* vars = triggerVars(handler)) vars->warnOnDiskSpace = on == 1 ? 1 : 0;
}

char* dmrIntlFileCopyHandlerGetFiles(DmrObject* handler) {
    return fileCopyText(handler, &DmrFileCopyVars::filesToCopy);
}

// The list is stored as one text and split anew for each capture, so a change applies from the
// next captured event.
void dmrIntlFileCopyHandlerSetFiles(DmrObject* handler, const char* list) {
    if (DmrFileCopyVars* vars = fileCopyVars(handler)) replaceText(vars->filesToCopy, list);
}

char* dmrIntlFileCopyHandlerGetZipFile(DmrObject* handler) {
    return fileCopyText(handler, &DmrFileCopyVars::zipFileName);
}

void dmrIntlFileCopyHandlerSetZipFile(DmrObject* handler, const char* name) {
    DmrFileCopyVars* vars = fileCopyVars(handler);
    if (vars == nullptr) return;
    // An empty name means no archive: the files are then copied one by one.
    if (name == nullptr || name[0] == '\0')
        replaceText(vars->zipFileName, nullptr);
    else
        replaceText(vars->zipFileName, dmrFFDCZipFileName(name).c_str());
}

char* dmrIntlFileCopyHandlerGetZipCmdPath(DmrObject* handler) {
    return fileCopyText(handler, &DmrFileCopyVars::zipCmdPath);
}

void dmrIntlFileCopyHandlerSetZipCmdPath(DmrObject* handler, const char* path) {
    DmrFileCopyVars* vars = fileCopyVars(handler);
    if (vars == nullptr) return;
    // Tested when it is set, so a bad path is reported at once and the former command stays in
    // place.
    if (!dmrFFDCZipCmdUsable(path)) {
        HandlerReport(handler->name).zipCmdUnusable(path);
        return;
    }
    replaceText(vars->zipCmdPath, path);
}

// ---- Public settings: the internal twins under the API lock ----

namespace {

// The internal getter is a template argument, and both the result type and the neutral value take
// their type from it. Callers give the value that the getter itself returns for a foreign handler.
template <auto Get>
auto lockedGet(DmrObject* handler, decltype(Get(nullptr)) neutral) {
    return dmrWithAPILock<decltype(Get(nullptr))>(neutral, [&] { return Get(handler); });
}

// The value is passed by copy, but a text is just a pointer: it must stay valid until the call
// returns.
template <auto Set, class Value>
void lockedSet(DmrObject* handler, Value value) {
    dmrWithAPILock([&] { Set(handler, value); });
}

}  // namespace

// As with the other text getters below, the caller owns the returned copy.
char* DmrFFDCTriggerHandlerGetBaseDir(DmrObject* h) {
    return lockedGet<dmrIntlFFDCTriggerHandlerGetBaseDir>(h, nullptr);
}
void DmrFFDCTriggerHandlerSetBaseDir(DmrObject* h, const char* dir) {
    lockedSet<dmrIntlFFDCTriggerHandlerSetBaseDir>(h, dir);
}
int64_t DmrFFDCTriggerHandlerGetMaxDisk(DmrObject* h) { return lockedGet<dmrIntlFFDCTriggerHandlerGetMaxDisk>(h, 0); }
void DmrFFDCTriggerHandlerSetMaxDisk(DmrObject* h, int64_t bytes) {
    lockedSet<dmrIntlFFDCTriggerHandlerSetMaxDisk>(h, bytes);
}
int64_t DmrFFDCTriggerHandlerGetInterval(DmrObject* h) { return lockedGet<dmrIntlFFDCTriggerHandlerGetInterval>(h, 0); }
void DmrFFDCTriggerHandlerSetInterval(DmrObject* h, int64_t ms) {
    lockedSet<dmrIntlFFDCTriggerHandlerSetInterval>(h, ms);
}
// The reference is acquired while the lock is held, so no other locked call can release the filter
// in between.
DmrObject* DmrFFDCTriggerHandlerGetFilter(DmrObject* h) {
    return lockedGet<dmrIntlFFDCTriggerHandlerGetFilter>(h, nullptr);
}
// The caller keeps its own reference; the handler acquires another.
void DmrFFDCTriggerHandlerSetFilter(DmrObject* h, DmrObject* filter) {
    lockedSet<dmrIntlFFDCTriggerHandlerSetFilter>(h, filter);
}
char* DmrFFDCTriggerHandlerGetFilterName(DmrObject* h) {
    return lockedGet<dmrIntlFFDCTriggerHandlerGetFilterName>(h, nullptr);
}
void DmrFFDCTriggerHandlerSetFilterName(DmrObject* h, const char* name) {
    lockedSet<dmrIntlFFDCTriggerHandlerSetFilterName>(h, name);
}
char* DmrFFDCTriggerHandlerGetQuotaPolicy(DmrObject* h) {
    return lockedGet<dmrIntlFFDCTriggerHandlerGetQuotaPolicy>(h, nullptr);
}
void DmrFFDCTriggerHandlerSetQuotaPolicy(DmrObject* h, const char* policy) {
    lockedSet<dmrIntlFFDCTriggerHandlerSetQuotaPolicy>(h, policy);
}
double DmrFFDCTriggerHandlerGetFirstWarning(DmrObject* h) {
    return lockedGet<dmrIntlFFDCTriggerHandlerGetFirstWarning>(h, 0.0);
}
// A fraction outside the open range from 0 to 1 is dropped without a sign to the caller, as in the
// second warning.
void DmrFFDCTriggerHandlerSetFirstWarning(DmrObject* h, double fraction) {
    lockedSet<dmrIntlFFDCTriggerHandlerSetFirstWarning>(h, fraction);
}
double DmrFFDCTriggerHandlerGetSecondWarning(DmrObject* h) {
    return lockedGet<dmrIntlFFDCTriggerHandlerGetSecondWarning>(h, 0.0);
}
void DmrFFDCTriggerHandlerSetSecondWarning(DmrObject* h, double fraction) {
    lockedSet<dmrIntlFFDCTriggerHandlerSetSecondWarning>(h, fraction);
}
char* DmrFileCopyHandlerGetFiles(DmrObject* h) { return lockedGet<dmrIntlFileCopyHandlerGetFiles>(h, nullptr); }
void DmrFileCopyHandlerSetFiles(DmrObject* h, const char* list) { lockedSet<dmrIntlFileCopyHandlerSetFiles>(h, list); }
char* DmrFileCopyHandlerGetZipFile(DmrObject* h) { return lockedGet<dmrIntlFileCopyHandlerGetZipFile>(h, nullptr); }
void DmrFileCopyHandlerSetZipFile(DmrObject* h, const char* name) {
    lockedSet<dmrIntlFileCopyHandlerSetZipFile>(h, name);
}
char* DmrFileCopyHandlerGetZipCmdPath(DmrObject* h) {
    return lockedGet<dmrIntlFileCopyHandlerGetZipCmdPath>(h, nullptr);
}
// Returns nothing, so a refused path shows just in the log.
void DmrFileCopyHandlerSetZipCmdPath(DmrObject* h, const char* path) {
    lockedSet<dmrIntlFileCopyHandlerSetZipCmdPath>(h, path);
}
