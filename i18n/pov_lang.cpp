// Locale names: the canonical short forms the catalogue search builds its
// file names from, canonical languages, and a setlocale with fallbacks.
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "pov_lang.h"

namespace {

struct NamePair {
    const char* key;
    const char* value;
};

// Exact spellings replaced before any other rule.
const NamePair to_canonical_loc[] = {
    {"C", "C"},          {"american", "C"}, {"ar_AA", "ar"}, {"Ar_AA", "ar"}, {"cz", "cs"},
    {"japanese", "ja_JP"}, {"Jp_JP", "ja_JP"}, {"su", "fi"},   {"", ""},
};

// Canonical language of a canonical locale or of its language part.
const NamePair to_canonical_lang[] = {
    {"C", "C"},         {"en", "C"},     {"fr", "fr_FR"}, {"ja", "ja_JP"}, {"pt", "pt_BR"},
    {"pt_BR", "pt_BR"}, {"zh", "zh_CN"}, {"zh_TW", "zh_TW"}, {"", ""},
};

// System locale names to try for a canonical locale; sorted by key, and a
// key's rows are tried in order.
const NamePair to_os_loc[] = {
    {"cs", "cz"},       {"da", "da"},       {"de", "de"},
    {"de_AT", "de_AT"}, {"de_CH", "de_CH"}, {"el", "el"},
    {"en", "C"},        {"en_AU", "en_AU"}, {"en_CA", "en_CA"},
    {"en_IE", "en_IE"}, {"en_NZ", "en_NZ"}, {"en_UK", "en_UK"},
    {"en_US", "en_US"}, {"en_US", "en_US.UTF-8"}, {"es", "es"},
    {"es_AR", "es_AR"}, {"es_BO", "es_BO"}, {"es_CL", "es_CL"},
    {"es_CO", "es_CO"}, {"es_CR", "es_CR"}, {"es_EC", "es_EC"},
    {"es_GT", "es_GT"}, {"es_MX", "es_MX"}, {"es_NI", "es_NI"},
    {"es_PA", "es_PA"}, {"es_PE", "es_PE"}, {"es_PY", "es_PY"},
    {"es_SV", "es_SV"}, {"es_UY", "es_UY"}, {"es_VE", "es_VE"},
    {"et", "et"},       {"fi", "su"},       {"fr", "fr"},
    {"fr_BE", "fr_BE"}, {"fr_CA", "fr_CA"}, {"fr_CH", "fr_CH"},
    {"hu", "hu"},       {"it", "it"},       {"ja", "ja"},
    {"ja", "ja_JP.PCK"}, {"ja", "ja_JP.SJIS"}, {"ko", "ko"},
    {"ko", "ko.UTF-8"}, {"lt", "lt"},       {"lv", "lv"},
    {"nl", "nl"},       {"nl_BE", "nl_BE"}, {"no", "no"},
    {"pl", "pl"},       {"pt", "pt"},       {"pt_BR", "pt_BR"},
    {"ru", "ru"},       {"sv", "sv"},       {"tr", "tr"},
    {"zh", "zh"},       {"zh", "zh_CN"},    {"zh_TW", "zh_TW"},
    {"zh_TW", "zh_TW.big5"}, {"zh_TW", "zh_TW.BIG5"}, {"", ""},
};
static_assert(sizeof to_os_loc / sizeof to_os_loc[0] == 60);

const char* map_string(const NamePair* table, const char* key) {
    for (; table->key[0] != '\0'; ++table)
        if (std::strcmp(table->key, key) == 0) return table->value;
    return nullptr;
}

bool letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool alnum(char c) { return letter(c) || digit(c); }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Copies text cut to size - 1 characters and a NUL; nothing for size 0.
void put(const char* text, char* buffer, int size) {
    if (size <= 0) return;
    const size_t n = strnlen(text, static_cast<size_t>(size - 1));
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

// Catalogue paths are built from canonical names, and a name from the
// environment must not be able to leave the catalogue directory.
bool safeInPath(const char* name) {
    return std::strpbrk(name, "/\\") == nullptr && std::strstr(name, "..") == nullptr;
}

// The canonical locale of name into out (POV_LOC_SIZE bytes).
void canonical(const char* name, char out[POV_LOC_SIZE]) {
    if (name == nullptr) name = "C";
    if (const char* mapped = map_string(to_canonical_loc, name)) {
        put(mapped, out, POV_LOC_SIZE);
        return;
    }
    char w[7] = {};
    std::memcpy(w, name, strnlen(name, 6));
    if (w[2] == '-') w[2] = '_';
    if (letter(w[0]) && letter(w[1]) && letter(w[2]) && letter(w[3]) && digit(w[4])) {
        // "ENUS850": language, territory, code page.
        w[4] = w[3];
        w[3] = w[2];
        w[2] = '_';
        w[5] = '\0';
    }
    if (letter(w[0]) && letter(w[1])) {
        if (w[2] != '_' && !alnum(w[2])) {
            const char r[] = {lower(w[0]), lower(w[1]), '\0'};
            put(r, out, POV_LOC_SIZE);
            return;
        }
        if (w[2] == '_' && letter(w[3]) && letter(w[4]) && !alnum(w[5])) {
            const char r[] = {lower(w[0]), lower(w[1]), '_', upper(w[3]), upper(w[4]), '\0'};
            put(r, out, POV_LOC_SIZE);
            return;
        }
    }
    put(safeInPath(name) ? name : "C", out, POV_LOC_SIZE);
}

bool accepted(int category, const char* name) { return std::setlocale(category, name) != nullptr; }

}  // namespace

int pov_os_lang_name(char* buffer, int size) {
    const char* lang = std::getenv("LANG");
    put(lang != nullptr && *lang != '\0' ? lang : "C", buffer, size);
    return 0;
}

int pov_canonical_loc(const char* name, char* buffer, int size) {
    char loc[POV_LOC_SIZE];
    canonical(name, loc);
    put(loc, buffer, size);
    return 0;
}

int pov_canonical_lang(const char* name, char* buffer, int size) {
    char loc[POV_LOC_SIZE];
    canonical(name, loc);
    loc[5] = '\0';
    const char* lang = map_string(to_canonical_lang, loc);
    if (lang == nullptr && loc[2] == '_') {
        loc[2] = '\0';
        lang = map_string(to_canonical_lang, loc);
    }
    put(lang != nullptr ? lang : loc, buffer, size);
    return 0;
}

const char* pov_setlocale(int category, const char* locale) {
    if (locale == nullptr) return std::setlocale(category, nullptr);
    if (accepted(category, locale)) return locale;
    char loc[POV_LOC_SIZE];
    canonical(locale, loc);
    loc[5] = '\0';
    // Rows of the same territory first, then every row of the language.
    const NamePair* first = nullptr;
    const NamePair* end = nullptr;
    for (const NamePair* row = to_os_loc; row->key[0] != '\0'; ++row) {
        const int order = std::strncmp(row->key, loc, 2);
        if (order < 0) continue;
        if (order > 0) {
            end = row;
            break;
        }
        if (first == nullptr) first = row;
        if (std::strcmp(row->key, loc) == 0 && accepted(category, row->value)) return row->value;
    }
    if (first != nullptr) {
        if (end == nullptr) end = first + 1;
        for (const NamePair* row = first; row != end; ++row)
            if (accepted(category, row->value)) return row->value;
    }
    std::setlocale(category, "C");
    return "C";
}

pov_loc_t pov_loc_new(const char* name) {
    pov_loc_t loc = static_cast<pov_loc_t>(std::malloc(POV_LOC_SIZE));
    if (loc != nullptr) canonical(name, loc);
    return loc;
}

int pov_loc_free(pov_loc_t loc) {
    std::free(loc);
    return 0;
}
