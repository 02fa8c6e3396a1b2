// First-failure data capture: the trigger handler class, which holds the
// capture settings and decides when an event triggers a capture, and the
// file-copy handler class, which copies (or zips) a list of files into a
// dated directory under its base directory when triggered.
#pragma once

#include <cstdint>

#include "dmr.h"

// Class variables of the trigger handler (and the first part of the file-copy handler's).
struct DmrFileCopyVars {
    char* filesToCopy;  // blank-separated; double quotes group a name with blanks
    char* zipFileName;  // always ending in .zip; NULL: plain copies
    char* zipCmdPath;   // the zip program's absolute path
};

struct DmrFFDCTriggerVars {
    char isOpen;
    char* baseDir;
    int64_t maxDiskSpace;
    char* triggerFilterName;
    DmrObject* triggerFilter;  // held from open to close
    int64_t triggerRepeatTime;  // ms
    int64_t lastActionTime;     // event time (ms) of the last action, 0: none
    char* quotaPolicy;
    double firstWarning;
    double secondWarning;
    DmrFileCopyVars* fileCopy;  // file-copy handlers only
    char warnOnDiskSpace;
};

// The event property naming the capture directory chosen for an event.
constexpr const char* DMR_FFDC_DIR_PROPERTY = "ffdcDir";

// ---- Class operations ----
void* DmrFFDCTriggerHandlerFAllocVars();
void DmrFFDCTriggerHandlerFFreeVars(void* vars);
void DmrFFDCTriggerHandlerFCfgChange(DmrObject* handler, const char* property);
void DmrFFDCTriggerHandlerFOpen(DmrObject* handler);
void DmrFFDCTriggerHandlerFClose(DmrObject* handler);
void* DmrFileCopyHandlerFAllocVars();
void DmrFileCopyHandlerFFreeVars(void* vars);
void DmrFileCopyHandlerFCfgChange(DmrObject* handler, const char* property);
void DmrFileCopyHandlerFProcess(DmrObject* handler, DmrEvent* event);

// ---- Settings (each takes the API lock; a NULL or foreign handler does
// nothing or gives the empty value; texts are new copies) ----
char* DmrFFDCTriggerHandlerGetBaseDir(DmrObject* handler);
void DmrFFDCTriggerHandlerSetBaseDir(DmrObject* handler, const char* dir);
int64_t DmrFFDCTriggerHandlerGetMaxDisk(DmrObject* handler);
void DmrFFDCTriggerHandlerSetMaxDisk(DmrObject* handler, int64_t bytes);
int64_t DmrFFDCTriggerHandlerGetInterval(DmrObject* handler);
void DmrFFDCTriggerHandlerSetInterval(DmrObject* handler, int64_t ms);
DmrObject* DmrFFDCTriggerHandlerGetFilter(DmrObject* handler);  // acquired for the caller
void DmrFFDCTriggerHandlerSetFilter(DmrObject* handler, DmrObject* filter);
char* DmrFFDCTriggerHandlerGetFilterName(DmrObject* handler);
void DmrFFDCTriggerHandlerSetFilterName(DmrObject* handler, const char* name);
char* DmrFFDCTriggerHandlerGetQuotaPolicy(DmrObject* handler);
void DmrFFDCTriggerHandlerSetQuotaPolicy(DmrObject* handler, const char* policy);
double DmrFFDCTriggerHandlerGetFirstWarning(DmrObject* handler);
void DmrFFDCTriggerHandlerSetFirstWarning(DmrObject* handler, double fraction);
double DmrFFDCTriggerHandlerGetSecondWarning(DmrObject* handler);
void DmrFFDCTriggerHandlerSetSecondWarning(DmrObject* handler, double fraction);
char* DmrFileCopyHandlerGetFiles(DmrObject* handler);
void DmrFileCopyHandlerSetFiles(DmrObject* handler, const char* list);
char* DmrFileCopyHandlerGetZipFile(DmrObject* handler);
void DmrFileCopyHandlerSetZipFile(DmrObject* handler, const char* name);
char* DmrFileCopyHandlerGetZipCmdPath(DmrObject* handler);
void DmrFileCopyHandlerSetZipCmdPath(DmrObject* handler, const char* path);

// ---- Internal twins (the API lock held) ----
char* dmrIntlFFDCTriggerHandlerGetBaseDir(DmrObject* handler);
void dmrIntlFFDCTriggerHandlerSetBaseDir(DmrObject* handler, const char* dir);
int64_t dmrIntlFFDCTriggerHandlerGetMaxDisk(DmrObject* handler);
void dmrIntlFFDCTriggerHandlerSetMaxDisk(DmrObject* handler, int64_t bytes);
int64_t dmrIntlFFDCTriggerHandlerGetInterval(DmrObject* handler);
void dmrIntlFFDCTriggerHandlerSetInterval(DmrObject* handler, int64_t ms);
DmrObject* dmrIntlFFDCTriggerHandlerGetFilter(DmrObject* handler);
void dmrIntlFFDCTriggerHandlerSetFilter(DmrObject* handler, DmrObject* filter);
char* dmrIntlFFDCTriggerHandlerGetFilterName(DmrObject* handler);
void dmrIntlFFDCTriggerHandlerSetFilterName(DmrObject* handler, const char* name);
char* dmrIntlFFDCTriggerHandlerGetQuotaPolicy(DmrObject* handler);
void dmrIntlFFDCTriggerHandlerSetQuotaPolicy(DmrObject* handler, const char* policy);
double dmrIntlFFDCTriggerHandlerGetFirstWarning(DmrObject* handler);
void dmrIntlFFDCTriggerHandlerSetFirstWarning(DmrObject* handler, double fraction);
double dmrIntlFFDCTriggerHandlerGetSecondWarning(DmrObject* handler);
void dmrIntlFFDCTriggerHandlerSetSecondWarning(DmrObject* handler, double fraction);
void dmrIntlFFDCTriggerHandlerSetWarnOnDiskSpace(DmrObject* handler, char on);
char* dmrIntlFileCopyHandlerGetFiles(DmrObject* handler);
void dmrIntlFileCopyHandlerSetFiles(DmrObject* handler, const char* list);
char* dmrIntlFileCopyHandlerGetZipFile(DmrObject* handler);
void dmrIntlFileCopyHandlerSetZipFile(DmrObject* handler, const char* name);
char* dmrIntlFileCopyHandlerGetZipCmdPath(DmrObject* handler);
void dmrIntlFileCopyHandlerSetZipCmdPath(DmrObject* handler, const char* path);

// ---- Helpers ----
// Whether the event triggers a capture now (filter, then repeat time); a
// yes records the event's time as the last action.
char dmrShouldFFDCActionOccur(DmrObject* handler, DmrEvent* event);
char dmrIntlIsTriggerLoggable(DmrObject* filter, DmrEvent* event);
// The event's capture directory (made, and named on the event, by the first
// handler it reaches), a new copy; NULL without a base directory.
char* dmrMakeFFDCDir(DmrObject* handler, DmrEvent* event);
