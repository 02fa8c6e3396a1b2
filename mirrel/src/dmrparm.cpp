// Typed message parameters: copying, comparing, printing one parameter, and
// filling a positional format from a parameter list.
#include "cxprintfintl.h"
#include "cxstringbuff.h"
#include "dmrintl.h"
#include "kubmemory.h"
#include "kubstring.h"

namespace {

bool isParmTag(int tag) { return tag >= DMR_PARM_BOOL && tag <= DMR_PARM_STRING; }

// Argument types of the printf engine that read a pointer.
bool readsPointer(int argType) { return argType >= CX_PRINTF_ARG_POINTER && argType <= CX_PRINTF_ARG_WSTRING; }

// Puts a parameter into an argument slot. A string goes only where the format
// reads a narrow string, and only a string goes where it reads a pointer, so
// that no number is ever taken for an address. A NULL text fails the format
// only where a directive prints it.
bool fillSlot(CxPrintfArg* slot, const DmrParm* parm) {
    if (parm->type == DMR_PARM_STRING || readsPointer(slot->type)) {
        const bool stringSlot = slot->type == CX_PRINTF_ARG_STRING || slot->type == CX_PRINTF_ARG_NONE;
        if (parm->type != DMR_PARM_STRING || !stringSlot) return false;
        slot->type = CX_PRINTF_ARG_STRING;
        slot->value.p = parm->value.s;
        return true;
    }
    switch (parm->type) {
        case DMR_PARM_BOOL:
            slot->type = CX_PRINTF_ARG_INT;
            slot->value.i = parm->value.c;
            return true;
        case DMR_PARM_INT:
            slot->type = CX_PRINTF_ARG_INT;
            slot->value.i = parm->value.i;
            return true;
        case DMR_PARM_LONG:
            slot->type = CX_PRINTF_ARG_LONG;
            slot->value.i = parm->value.l;
            return true;
        case DMR_PARM_FLOAT:
            slot->type = CX_PRINTF_ARG_DOUBLE;
            slot->value.d = parm->value.f;
            return true;
        case DMR_PARM_DOUBLE:
            slot->type = CX_PRINTF_ARG_DOUBLE;
            slot->value.d = parm->value.d;
            return true;
        case DMR_PARM_CHAR:
            slot->type = CX_PRINTF_ARG_UCHAR;
            slot->value.i = static_cast<unsigned char>(parm->value.c);
            return true;
        default:
            return false;
    }
}

// Parses the format, fills argument position i from parmAt(i) and emits
// into buff. The values go into the slots as their tags say, never through
// a variable argument list, so a directive whose length the value's C type
// does not match (%ld of a 32-bit long, say) still reads a sound value.
// false on a parse error, a missing or unusable parameter or an emitting
// error (buff then holds what was emitted before it).
template <typename ParmAt>
bool formatParms(const char* format, ParmAt parmAt, CxStringBuff* buff) {
    char failed = 0;
    cxPrintfRun(
        nullptr, buff, format,
        [&parmAt](CxPrintfArg* args, int64_t count) {
            for (int i = 0; i < count; ++i) {
                const DmrParm* parm = parmAt(i);
                if (parm == nullptr || !fillSlot(&args[i], parm)) return false;
            }
            return true;
        },
        &failed);
    return failed == 0;
}

}  // namespace

char* DmrAprintf(const char* format, DmrParmList* parms) {
    if (format == nullptr) return nullptr;
    CxStringBuff buff{};
    if (!formatParms(format, [parms](int i) { return DmrParmListGetIndex(parms, i); }, &buff)) {
        CxStringBuffDiscard(&buff);
        return nullptr;
    }
    // A format that yields no characters is an empty text, not a failure.
    char* text = CxStringBuffTakeStr(&buff);
    return text != nullptr ? text : KubStringDup("");
}

// The parameter feeds every position its format names (position 1 only,
// in practice); bool and char print as character codes with the default %c.
char* dmrParmToUTF8Str(const char* format, DmrParm* parm) {
    static const char* const defaults[] = {"%c", "%d", "%d", "%f", "%f", "%c", "%s"};
    if (parm == nullptr || !isParmTag(parm->type)) return nullptr;
    if (parm->type == DMR_PARM_STRING && parm->value.s == nullptr) return nullptr;
    if (format == nullptr) format = defaults[parm->type - DMR_PARM_BOOL];
    CxStringBuff buff{};
    formatParms(format, [parm](int i) { return i == 0 ? parm : nullptr; }, &buff);
    char* text = CxStringBuffTakeStr(&buff);
    if (text == nullptr && parm->type == DMR_PARM_STRING && parm->value.s[0] == '\0') text = KubStringDup("");
    return text;
}

char* dmrParmToLocalStr(const char* format, DmrParm* parm) { return dmrParmToUTF8Str(format, parm); }

DmrParm* DmrCopyParm(DmrParm* parm) {
    if (parm == nullptr) return nullptr;
    KubOwned<DmrParm> copy(static_cast<DmrParm*>(KubMemoryCalloc(1, sizeof(DmrParm))));
    if (copy == nullptr) return nullptr;
    copy->type = parm->type;
    if (parm->type == DMR_PARM_STRING) {
        copy->value.s = KubStringDup(parm->value.s);
        if (copy->value.s == nullptr && parm->value.s != nullptr) return nullptr;
    } else if (isParmTag(parm->type)) {
        copy->value = parm->value;
    }
    return copy.release();
}

void DmrFreeParm(DmrParm* parm) {
    if (parm == nullptr) return;
    if (parm->type == DMR_PARM_STRING) KubMemoryFree(parm->value.s);
    KubMemoryFree(parm);
}

int DmrCmpParms(DmrParm* a, DmrParm* b) {
    if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
    if (a->type != b->type) return 0;
    switch (a->type) {
        case DMR_PARM_BOOL:
        case DMR_PARM_CHAR:
            return a->value.c == b->value.c ? 1 : 0;
        case DMR_PARM_INT:
            return a->value.i == b->value.i ? 1 : 0;
        case DMR_PARM_LONG:
            return a->value.l == b->value.l ? 1 : 0;
        case DMR_PARM_FLOAT:
            return a->value.f == b->value.f ? 1 : 0;
        case DMR_PARM_DOUBLE:
            return a->value.d == b->value.d ? 1 : 0;
        case DMR_PARM_STRING:
            if (a->value.s == nullptr || b->value.s == nullptr) return a->value.s == b->value.s ? 1 : 0;
            return KubStringCmp(a->value.s, b->value.s) == 0 ? 1 : 0;
        default:
            return 0;
    }
}

int dmrPrintfParm() { return 0; }
