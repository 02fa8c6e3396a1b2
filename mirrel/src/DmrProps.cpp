// Typed property accessors: property texts read as booleans, characters,
// integers and floating values, and values written back as text.
//
// Numbers are read and written in the C locale's form whatever the process
// locale is: properties files and stored settings use '.' as the decimal
// point, and a value written under one locale must read back under another.
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <type_traits>

#include "dmrintl.h"
#include "kubmemory.h"
#include "kubstring.h"

namespace {

// The C locale, made once for the process (never freed: it is shared by
// every thread for the life of the process).
locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Switches the calling thread to the C locale for one scope.
class CLocaleScope {
public:
    CLocaleScope() : saved_(cLocale() != static_cast<locale_t>(0) ? uselocale(cLocale()) : static_cast<locale_t>(0)) {}
    ~CLocaleScope() {
        if (saved_ != static_cast<locale_t>(0)) uselocale(saved_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t saved_;
};

void setFound(char* found, char value) {
    if (found != nullptr) *found = value;
}

// sscanf of one item in the C locale; found when exactly one was converted.
template <class T>
T scanOne(const char* text, const char* format, char* found) {
    T value{};
    int items = 0;
    if (text != nullptr) {
        const CLocaleScope scope;
        items = std::sscanf(text, format, &value);
    }
    setFound(found, items == 1 ? 1 : 0);
    return items == 1 ? value : T{};
}

// Reads a map value and converts it, freeing the copy.
template <class T>
T getConverted(DmrStringToStringMap* map, const char* key, char* found, T (*convert)(const char*, char*)) {
    const KubText text(DmrGetMapProp(map, key, nullptr));
    return convert(text.get(), found);
}

}  // namespace

char dmrPropStrToBool(const char* text, char* found) {
    if (text != nullptr && KubStringICmp(text, "true") == 0) {
        setFound(found, 1);
        return 1;
    }
    setFound(found, text != nullptr && KubStringICmp(text, "false") == 0 ? 1 : 0);
    return 0;
}

char dmrPropStrToChar(const char* text, char* found) {
    setFound(found, text != nullptr ? 1 : 0);
    return text != nullptr ? text[0] : 0;
}

int32_t dmrPropStrToInt32(const char* text, char* found) { return scanOne<int32_t>(text, "%d", found); }
int64_t dmrPropStrToInt64(const char* text, char* found) {
    return scanOne<long long>(text, "%lld", found);
}
float dmrPropStrToFloat32(const char* text, char* found) { return scanOne<float>(text, "%f", found); }
double dmrPropStrToFloat64(const char* text, char* found) { return scanOne<double>(text, "%lf", found); }

char* DmrGetMapProp(DmrStringToStringMap* map, const char* key, char* found) {
    char* value = dmrIntlStringToStringMapGet(map, key);
    setFound(found, value != nullptr ? 1 : 0);
    return value;
}

char DmrGetMapPropBool(DmrStringToStringMap* map, const char* key, char* found) {
    return getConverted(map, key, found, dmrPropStrToBool);
}
char DmrGetMapPropChar(DmrStringToStringMap* map, const char* key, char* found) {
    return getConverted(map, key, found, dmrPropStrToChar);
}
int32_t DmrGetMapPropInt(DmrStringToStringMap* map, const char* key, char* found) {
    return getConverted(map, key, found, dmrPropStrToInt32);
}
int64_t DmrGetMapPropLong(DmrStringToStringMap* map, const char* key, char* found) {
    return getConverted(map, key, found, dmrPropStrToInt64);
}
float DmrGetMapPropFloat(DmrStringToStringMap* map, const char* key, char* found) {
    return getConverted(map, key, found, dmrPropStrToFloat32);
}
double DmrGetMapPropDouble(DmrStringToStringMap* map, const char* key, char* found) {
    return getConverted(map, key, found, dmrPropStrToFloat64);
}

void DmrSetMapProp(DmrStringToStringMap* map, const char* key, const char* text) {
    dmrIntlStringToStringMapPut(map, key, text);
}

// Every typed setter comes here: the value's text, numbers in the C
// locale's form, put under the key.
void dmrSetMapPropParm(DmrStringToStringMap* map, const char* key, const DmrParm* parm) {
    if (map == nullptr || key == nullptr || parm == nullptr) return;
    char text[512];
    int n = 0;
    switch (parm->type) {
        case DMR_PARM_BOOL:
            dmrIntlStringToStringMapPut(map, key, parm->value.c == 1 ? "true" : "false");
            return;
        case DMR_PARM_CHAR:
            // A NUL character leaves the empty text, as "%c" did.
            text[0] = parm->value.c;
            text[1] = '\0';
            break;
        // Integers are written on the hot path of every logged event (process
        // and thread ids); to_chars is locale-free and gives "%d"'s digits.
        case DMR_PARM_INT:
        case DMR_PARM_LONG: {
            const int value = parm->type == DMR_PARM_INT ? parm->value.i : static_cast<int>(parm->value.l);
            *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
            break;
        }
        case DMR_PARM_FLOAT: {
            const CLocaleScope scope;
            n = std::snprintf(text, sizeof text, "%f", static_cast<double>(parm->value.f));
            break;
        }
        case DMR_PARM_DOUBLE: {
            const CLocaleScope scope;
            n = std::snprintf(text, sizeof text, "%f", parm->value.d);
            break;
        }
        case DMR_PARM_STRING:
            dmrIntlStringToStringMapPut(map, key, parm->value.s);
            return;
        default:
            return;
    }
    if (n >= 0) dmrIntlStringToStringMapPut(map, key, text);
}

namespace {

// Stores one typed value through the parameter form of the setters.
template <typename T>
void setMapPropValue(DmrStringToStringMap* map, const char* key, int type, T value) {
    DmrParm parm{type, {}};
    if constexpr (std::is_same_v<T, char>) {
        parm.value.c = value;
    } else if constexpr (std::is_same_v<T, int32_t>) {
        if (type == DMR_PARM_LONG) parm.value.l = value; else parm.value.i = value;
    } else if constexpr (std::is_same_v<T, float>) {
        parm.value.f = value;
    } else {
        parm.value.d = value;
    }
    dmrSetMapPropParm(map, key, &parm);
}

}  // namespace

void DmrSetMapPropBool(DmrStringToStringMap* map, const char* key, char value) {
    setMapPropValue(map, key, DMR_PARM_BOOL, value);
}
void DmrSetMapPropChar(DmrStringToStringMap* map, const char* key, char value) {
    setMapPropValue(map, key, DMR_PARM_CHAR, value);
}
void DmrSetMapPropInt(DmrStringToStringMap* map, const char* key, int32_t value) {
    setMapPropValue(map, key, DMR_PARM_INT, value);
}
void DmrSetMapPropLong(DmrStringToStringMap* map, const char* key, int32_t value) {
    setMapPropValue(map, key, DMR_PARM_LONG, value);
}
void DmrSetMapPropFloat(DmrStringToStringMap* map, const char* key, float value) {
    setMapPropValue(map, key, DMR_PARM_FLOAT, value);
}
void DmrSetMapPropDouble(DmrStringToStringMap* map, const char* key, double value) {
    setMapPropValue(map, key, DMR_PARM_DOUBLE, value);
}
