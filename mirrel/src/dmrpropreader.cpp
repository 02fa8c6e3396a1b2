// Reading a properties file into the log manager or a property list.
#include "dmrpropreader.h"

#include <fcntl.h>

#include "dmrintl.h"

namespace {

// Key 52 goes to standard error: the error logger is not set up while the
// toolkit reads its properties.
void printBadEscape(const char* key) { dmrToolkitPrintError(DMR_KEY_BAD_ESCAPE, DMR_TXT_BAD_ESCAPE, key); }

}  // namespace

char dmrDoReadProps(const char* path, CxPropList* list) {
    // Paths are UTF-8 inside the toolkit; the file system takes them in the
    // local code set.
    CxStringBuff localPath{};
    if (path == nullptr || !CxStringBuffAppendStr(&localPath, path) ||
        !CxStringBuffChangeFromUTF8(nullptr, &localPath)) {
        CxStringBuffDiscard(&localPath);
        DmrReportPlatformErr(CxResult{'p', path == nullptr ? 22 : 12});
        return 0;
    }
    CxFile file{-1};
    CxResult r = CxFileOpen(&file, CxStringBuffPeekStr(&localPath), O_RDONLY);
    CxStringBuffDiscard(&localPath);
    if (!cxSucceeded(r)) {
        DmrReportPlatformErr(r);
        return 0;
    }
    DmrRdpr rdpr;
    dmrRdprInit(&rdpr, list, dmrLogMgrAddCfgFromFile, printBadEscape);
    const int state = dmrRdprReadFile(&rdpr, &file, DmrReportPlatformErr);
    dmrRdprDiscard(&rdpr);
    r = CxFileClose(&file);
    if (!cxSucceeded(r)) DmrReportPlatformErr(r);
    return state == DMR_RDPR_DONE ? 1 : 0;
}

char DmrLogMgrReadProps(const char* path) { return dmrDoReadProps(path, static_cast<CxPropList*>(nullptr)); }

char CxPropListRead(const char* path, CxPropList* list) { return list != nullptr ? dmrDoReadProps(path, list) : 0; }
