// Internationalised messages: a catalogue reference, a default text and typed
// parameters, bound to their final UTF-8 text on demand; and the toolkit's
// code-set slots and local output.
#include <cstdio>

#include "cxmutex.h"
#include "cxstringbuff.h"
#include "dmrintl.h"
#include "kubmemory.h"
#include "kubstring.h"
#include "pov_msg.h"

namespace {

// Code-set slots: UTF-8 is opened by the toolkit; the DOS and EBCDIC slots
// are never opened in this system and stay NULL.
pov_cs_t* csUTF8 = nullptr;
pov_cs_t* csDOS = nullptr;
pov_cs_t* cs1047 = nullptr;
pov_cs_t* cs37 = nullptr;
// Whether the toolkit set the library up itself: then it also tears it down,
// and a program that set it up first keeps it after the toolkit closes.
bool ownsPovInit = false;

int addParm(DmrI18Msg* message, const DmrParm& parm) {
    DmrParmList* list = dmrGetI18MsgParmList(message);
    return list != nullptr && dmrIntlParmListAppend(list, const_cast<DmrParm*>(&parm)) == 1 ? 1 : 0;
}

using ParmValue = decltype(DmrParm::value);

// Appends a parameter of one tag whose value sits in the given union member.
template <class T>
int addValue(DmrI18Msg* message, int type, T ParmValue::*member, T value) {
    DmrParm parm{};
    parm.type = type;
    parm.value.*member = value;
    return addParm(message, parm);
}

// Replaces an owned text by a copy of text.
void replaceText(char** slot, const char* text) {
    char* copy = KubStringDup(text);
    if (copy == nullptr && text != nullptr) return;
    KubMemoryFree(*slot);
    *slot = copy;
}

// The text a catalogue holds for the message, as a new copy; the default text
// when there is no catalogue support or no such message.
char* catalogueText(const DmrI18Msg* message) {
#ifdef POV_CAT_MAGIC
    pov_cat_t cat = pov_catopen(message->catalog, 0, message->locale);
    const char* text = pov_catgets(cat, message->set, message->key, message->defaultText, csUTF8);
    char* copy = KubStringDup(text);
    if (cat != nullptr) pov_catclose(cat);
    return copy;
#else
    return KubStringDup(message->defaultText);
#endif
}

// Converts a text between UTF-8 and a slot's code set in a string buffer.
char* convertText(pov_cs_t* cs, const char* text, bool toUTF8) {
    CxStringBuff buff{};
    if (text == nullptr || CxStringBuffAppendStr(&buff, text) == 0) return nullptr;
    const int ok = toUTF8 ? CxStringBuffChangeToUTF8(cs, &buff) : CxStringBuffChangeFromUTF8(cs, &buff);
    if (ok == 0) {
        CxStringBuffDiscard(&buff);
        return nullptr;
    }
    return CxStringBuffTakeStr(&buff);
}

}  // namespace

DmrI18Msg* dmrIntlAllocI18Msg(const char* catalog, int set, int key, const char* defaultText) {
    auto* message = static_cast<DmrI18Msg*>(KubMemoryCalloc(1, sizeof(DmrI18Msg)));
    if (message == nullptr) return nullptr;
    message->catalog = KubStringDup(catalog);
    message->defaultText = KubStringDup(defaultText);
    if ((catalog != nullptr && message->catalog == nullptr) ||
        (defaultText != nullptr && message->defaultText == nullptr)) {
        dmrIntlFreeI18Msg(message);
        return nullptr;
    }
    message->set = set;
    message->key = key;
    return message;
}

DmrI18Msg* dmrIntlCopyI18Msg(DmrI18Msg* message) {
    if (message == nullptr) return nullptr;
    DmrI18Msg* copy = dmrIntlAllocI18Msg(message->catalog, message->set, message->key, message->defaultText);
    if (copy == nullptr) return nullptr;
    if (message->parms != nullptr) {
        copy->parms = dmrIntlCopyParmList(message->parms);
        if (copy->parms == nullptr) {
            dmrIntlFreeI18Msg(copy);
            return nullptr;
        }
    }
    copy->locale = message->locale;
    return copy;
}

void dmrIntlFreeI18Msg(DmrI18Msg* message) {
    if (message == nullptr) return;
    dmrIntlFreeParmList(message->parms);
    KubMemoryFree(message->catalog);
    KubMemoryFree(message->defaultText);
    KubMemoryFree(message);
}

int dmrIntlAddI18MsgParmBool(DmrI18Msg* message, char value) {
    return addValue(message, DMR_PARM_BOOL, &ParmValue::c, value);
}
int dmrIntlAddI18MsgParmChar(DmrI18Msg* message, char value) {
    return addValue(message, DMR_PARM_CHAR, &ParmValue::c, value);
}
int dmrIntlAddI18MsgParmInt(DmrI18Msg* message, int value) {
    return addValue(message, DMR_PARM_INT, &ParmValue::i, value);
}
int dmrIntlAddI18MsgParmLong(DmrI18Msg* message, int32_t value) {
    return addValue(message, DMR_PARM_LONG, &ParmValue::l, value);
}
int dmrIntlAddI18MsgParmFloat(DmrI18Msg* message, float value) {
    return addValue(message, DMR_PARM_FLOAT, &ParmValue::f, value);
}
int dmrIntlAddI18MsgParmDouble(DmrI18Msg* message, double value) {
    return addValue(message, DMR_PARM_DOUBLE, &ParmValue::d, value);
}
int dmrIntlAddI18MsgParmString(DmrI18Msg* message, const char* value) {
    return addValue(message, DMR_PARM_STRING, &ParmValue::s, const_cast<char*>(value));
}

char* dmrIntlBindI18Msg(DmrI18Msg* message) {
    if (message == nullptr) return nullptr;
    const KubText text(message->catalog != nullptr ? catalogueText(message) : nullptr);
    char* formatted = DmrAprintf(message->catalog != nullptr ? text.get() : message->defaultText, message->parms);
    return formatted != nullptr ? formatted : KubStringDup(message->defaultText);
}

// ---- Locked public forms ----

DmrI18Msg* DmrAllocI18Msg(const char* catalog, int set, int key, const char* defaultText) {
    return dmrWithAPILock<DmrI18Msg*>(nullptr, [&] {
        // A program may build messages before it makes any object; their
        // parameter lists copy through these hooks.
        dmrInstallContainerHooks();
        return dmrIntlAllocI18Msg(catalog, set, key, defaultText);
    });
}
DmrI18Msg* DmrCopyI18Msg(DmrI18Msg* message) {
    return dmrWithAPILock<DmrI18Msg*>(nullptr, [&] { return dmrIntlCopyI18Msg(message); });
}
void DmrFreeI18Msg(DmrI18Msg* message) {
    dmrWithAPILock([&] { dmrIntlFreeI18Msg(message); });
}
void DmrAddI18MsgParmBool(DmrI18Msg* message, char value) {
    dmrWithAPILock([&] { dmrIntlAddI18MsgParmBool(message, value); });
}
void DmrAddI18MsgParmChar(DmrI18Msg* message, char value) {
    dmrWithAPILock([&] { dmrIntlAddI18MsgParmChar(message, value); });
}
void DmrAddI18MsgParmInt(DmrI18Msg* message, int value) {
    dmrWithAPILock([&] { dmrIntlAddI18MsgParmInt(message, value); });
}
void DmrAddI18MsgParmLong(DmrI18Msg* message, int32_t value) {
    dmrWithAPILock([&] { dmrIntlAddI18MsgParmLong(message, value); });
}
void DmrAddI18MsgParmFloat(DmrI18Msg* message, float value) {
    dmrWithAPILock([&] { dmrIntlAddI18MsgParmFloat(message, value); });
}
void DmrAddI18MsgParmDouble(DmrI18Msg* message, double value) {
    dmrWithAPILock([&] { dmrIntlAddI18MsgParmDouble(message, value); });
}
void DmrAddI18MsgParmString(DmrI18Msg* message, const char* value) {
    dmrWithAPILock([&] { dmrIntlAddI18MsgParmString(message, value); });
}
char* DmrBindI18Msg(DmrI18Msg* message) {
    return dmrWithAPILock<char*>(nullptr, [&] { return dmrIntlBindI18Msg(message); });
}

// ---- Lock-free accessors ----

DmrI18Msg* DmrSetI18MsgCat(DmrI18Msg* message, const char* catalog) {
    if (message != nullptr) replaceText(&message->catalog, catalog);
    return message;
}
DmrI18Msg* DmrSetI18MsgTxt(DmrI18Msg* message, const char* text) {
    if (message != nullptr) replaceText(&message->defaultText, text);
    return message;
}
DmrI18Msg* DmrSetI18MsgSet(DmrI18Msg* message, int set) {
    if (message != nullptr) message->set = set;
    return message;
}
DmrI18Msg* DmrSetI18MsgKey(DmrI18Msg* message, int key) {
    if (message != nullptr) message->key = key;
    return message;
}
DmrParmList* dmrGetI18MsgParmList(DmrI18Msg* message) {
    if (message == nullptr) return nullptr;
    if (message->parms == nullptr) message->parms = dmrIntlAllocParmList();
    return message->parms;
}
pov_loc_t dmrSetI18MsgLocale(DmrI18Msg* message, pov_loc_t locale) {
    if (message != nullptr) message->locale = locale;
    return locale;
}

// ---- Code sets and local output ----

void dmrI18InitPov() {
    if (pov_initialized == 0) ownsPovInit = pov_init() == 0;
    if (csUTF8 == nullptr) csUTF8 = pov_cs_new("UTF8");
    csDOS = cs1047 = cs37 = nullptr;
}

void dmrI18UninitPov() {
    for (pov_cs_t** slot : {&csUTF8, &csDOS, &cs1047, &cs37}) {
        if (*slot != nullptr) pov_cs_free(*slot);
        *slot = nullptr;
    }
    if (ownsPovInit) pov_uninit();
    ownsPovInit = false;
}

pov_cs_t* dmrI18GetCsUTF8() { return csUTF8; }
pov_cs_t* dmrI18GetCs1047() { return cs1047; }
pov_cs_t* dmrI18GetCs37() { return cs37; }

void dmrI18PrintUTF8AsLocal(FILE* stream, const char* text) {
    if (stream == nullptr || text == nullptr) return;
    char local[4096];
    const int n = pov_from_utf8(nullptr, text, static_cast<int>(KubStringLen(text)), local, sizeof local - 1);
    local[n > 0 ? n : 0] = '\0';  // n is at most sizeof local - 1
    std::fprintf(stream, "%s", local);
}

char* dmrI18Str1047ToUTF8(const char* text) { return convertText(cs1047, text, true); }
char* dmrI18Str37ToUTF8(const char* text) { return convertText(cs37, text, true); }
char* dmrI18StrUTF8To1047(const char* text) { return convertText(cs1047, text, false); }
char* dmrI18StrUTF8To37(const char* text) { return convertText(cs37, text, false); }
