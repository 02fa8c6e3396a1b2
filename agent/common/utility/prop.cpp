/*
 * Turns "name=value" text into a List of PropEntry pairs and back, and checks the values of a
 * fixed set of keys. Reading runs line by line through parseLine, which cuts the line buffer in
 * place, and then addPropToList, which stores copies. Lookups go through findEntry, so they are
 * case-sensitive and see the first of several equal names, while the rule table matches names
 * without regard to case. Returned values point into the entries: they last until the entry is
 * removed, its value is replaced or the list is deleted.
 */
#include "agent/common/utility/prop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/common/configuration/zor_conf.h"
#include "agent/common/localisation/localisation.h"
#include "agent/common/localisation/thread_codeset.h"
#include "agent/common/trace/logger.h"
#include "agent/common/trace/qamagt.h"
#include "agent/common/utility/atomic_file.h"
#include "agent/common/utility/fd.h"
#include "agent/common/utility/io.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/zor_string.h"
#include "pov.h"

namespace {

constexpr size_t kTraceTextLimit = 511;
constexpr size_t kBoolTextLimit = 512;
constexpr int kQuoteMessage = 70;
constexpr const char* kQuoteSet = "\" \t";

// Cuts the traced copy to 511 bytes; the text that goes into the list keeps its full length.
std::string traceText(const char* text) { return std::string(text).substr(0, kTraceTextLimit); }

// The first entry named exactly name, or NULL.
PropEntry* findEntry(List* list, const char* name) {
    for (auto* e = static_cast<PropEntry*>(getNext(list, nullptr)); e != nullptr;
         e = static_cast<PropEntry*>(getNext(list, e))) {
        if (e->name != nullptr && std::strcmp(e->name, name) == 0) return e;
    }
    return nullptr;
}

// Steps of the reader's line syntax; traceValues false keeps the values out
// of the trace.
int parseLine(char* line, char** name, char** value, bool traceValues) {
    // The comment goes first, before quotes are looked at, so a "#" inside quotes also ends the
    // line: k="a#b" is cut to k="a and then fails the quote check.
    char* hash = std::strchr(line, '#');
    if (hash != nullptr) *hash = '\0';
    trimString(line);
    if (*line == '\0') return PROP_NOT_STRICT;
    char* eq = std::strchr(line, '=');
    if (eq == nullptr) {
        // Text without "=" is passed over when a "#" followed it; without a "#" it is an invalid
        // line, which makes readPropFile give up the whole file.
        if (hash != nullptr) return PROP_NOT_STRICT;
        ZOR_TRACE_MIN(ZOR_COMP_INSTALL, "invalid line found [%s].", static_cast<const char*>(line));
        return PROP_INVALID_LINE;
    }
    *eq = '\0';
    char* key = line;
    // The split is at the first "=", so a=b=c gives the name a and the value b=c.
    char* val = eq + 1;
    trimString(key);
    trimString(val);
    if (traceValues)
        ZOR_TRACE_MAX(ZOR_COMP_INSTALL, "key[%s], value[%s]", traceText(key).c_str(), traceText(val).c_str());
    else
        ZOR_TRACE_MAX(ZOR_COMP_INSTALL, "key[%s]", traceText(key).c_str());
    const size_t len = std::strlen(val);
    // Only the first and last characters are compared: "abc" passes, "abc without its closing
    // quote fails, and a quote in the middle is not looked at.
    if (len > 0 && ((val[0] == '"') != (val[len - 1] == '"'))) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Not matching double quotes were found for key %s. This is an error.",
                  static_cast<const char*>(key));
        for (DmrObject* logger : {consoleLogger, messageLogger})
            dmrLogError(logger, qamagt[0], QAMAGT_SET, kQuoteMessage, qamagt[kQuoteMessage], static_cast<const char*>(key));
        return PROP_INVALID_LINE;
    }
    // Blanks inside the quotes go as well, since quotes and blanks are one set: " a b " in quotes
    // becomes a b.
    trim_any_of(val, kQuoteSet);
    *name = key;
    *value = val;
    return PROP_OK;
}

int readPropFile(const char* path, List** list, bool traceValues) {
    if (path == nullptr || list == nullptr) return PROP_NULL_ARG;
    *list = createList(static_cast<int>(sizeof(PropEntry)));
    if (*list == nullptr) return PROP_NO_MEMORY;
    // Deletes the list with the entries added so far and hands rc back, so that a failed read
    // never leaves a partial list with the caller.
    auto fail = [list](int rc) {
        deletePropList(*list);
        *list = nullptr;
        return rc;
    };
    FILE* file = std::fopen(path, "re");
    if (file == nullptr) return fail(PROP_CANNOT_OPEN);
    char* line = nullptr;
    size_t capacity = 0;
    int rc = PROP_OK;
    for (;;) {
        // getline returns -1 at the end of the file as well as on failure. Clearing errno keeps an
        // old ENOMEM from turning a normal end into PROP_NO_MEMORY.
        errno = 0;
        const ssize_t got = ::getline(&line, &capacity, file);
        if (got < 0) {
            if (errno == ENOMEM)
                rc = PROP_NO_MEMORY;
            else if (std::ferror(file))
                rc = PROP_IO_ERROR;
            break;
        }
        // The last line of a file may come without a newline, hence the test.
        if (got > 0 && line[got - 1] == '\n') line[got - 1] = '\0';
        char* name = nullptr;
        char* value = nullptr;
        const int parsed = parseLine(line, &name, &value, traceValues);
        if (parsed == PROP_INVALID_LINE) {
            rc = PROP_INVALID_LINE;
            break;
        }
        // Empty and comment lines give no pair and do not stop the read.
        if (parsed != PROP_OK) continue;
        if (addPropToList(list, name, value) != PROP_OK) {
            rc = PROP_NO_MEMORY;
            break;
        }
    }
    // getline reuses this one buffer for each line, so it is freed once, after the loop. The list
    // is unaffected because it holds copies.
    std::free(line);
    std::fclose(file);
    return rc == PROP_OK ? PROP_OK : fail(rc);
}

// Ignores case as the system's case mapping does, and only between names of
// the same length.
bool sameName(const char* a, const char* b) {
    const size_t len = std::strlen(a);
    return len == std::strlen(b) && pov_strnicmp(zorThreadCodeset(utf8_codeset), nullptr, a, b, len) == 0;
}

// The whole text is one base-10 integer in [min, max] (the empty text reads as 0).
bool integerIn(const char* text, long min, long max) {
    long v = 0;
    return zor_whole_long(text, &v) && v >= min && v <= max;
}

// The kinds of check a rule can ask for; checkValue has a branch for each.
enum class Check {
    Port,
    ServerPort,
    SecurityLevel,
    YesNoLetter,
    YesNoWord,
    NoBlank,
    Certificate,
    ScanGroup,
    Decodable,
};

struct Rule {
    const char* key;
    Check check;
};

// The response file's keys that are checked; any other key is valid.
constexpr Rule kRules[] = {
    {"port", Check::ServerPort},
    {"secure_port", Check::Port},
    {"client_auth_secure_port", Check::Port},
    {"proxyPort", Check::Port},
    {"security_level", Check::SecurityLevel},
    {"useProxy", Check::YesNoLetter},
    {"fips_enabled", Check::YesNoLetter},
    {"dsd", Check::YesNoLetter},
    {"installCertificate", Check::YesNoWord},
    {"agt_install_path", Check::NoBlank},
    {"agt_tmp_path", Check::NoBlank},
    {"UBE_DestinationDirectory", Check::NoBlank},
    {"certificate_path", Check::Certificate},
    {"scanGroup", Check::ScanGroup},
    {"server", Check::Decodable},
    {"serverAddress", Check::Decodable},
    {"proxyName", Check::Decodable},
};

// The verdict on one value and, for a boolean, the token that replaces it.
bool checkValue(const char* name, const char* value, std::string& token) {
    // An empty token tells the caller that there is nothing to replace, so a leftover from earlier
    // use must not survive.
    token.clear();
    for (const Rule& rule : kRules) {
        // The first rule whose key matches decides; a name without a rule falls out of the loop
        // and is valid.
        if (!sameName(name, rule.key)) continue;
        switch (rule.check) {
            case Check::Port:
                // Unlike the server port, 0 is accepted here; 65536 is not.
                return integerIn(value, 0, 65535);
            case Check::ServerPort:
                // The server port is the one key qamagent.ini cannot do
                // without: 0, or an empty text that reads as 0, would be
                // written there and then refuse to load. The default stays.
                return *value != '\0' && integerIn(value, 1, 65535);
            case Check::SecurityLevel:
                return integerIn(value, 0, 2);
            case Check::YesNoLetter:
            case Check::YesNoWord: {
                const bool letters = rule.check == Check::YesNoLetter;
                // The cut cannot make a bad text valid: what remains is 511 bytes long, and the
                // longest accepted word has five.
                const std::string text = std::string(value).substr(0, kBoolTextLimit - 1);
                // Room for the longest token, "yes", and its NUL.
                char out[4];
                if (get_bool_value(out, text.c_str(), letters ? "y" : "yes", letters ? "n" : "no") != 0) return false;
                token = out;
                return true;
            }
            case Check::NoBlank:
                return std::strpbrk(value, " \t") == nullptr;
            case Check::Certificate: {
                struct stat st {};
                // The file system is asked last, only for a value that is neither empty nor
                // "none", and only whether the path can be found.
                return *value == '\0' || std::strcmp(value, "none") == 0 || ::stat(value, &st) == 0;
            }
            case Check::ScanGroup:
                return isValidScanGroup(value) == 1;
            case Check::Decodable:
                return decodable(value) == 1;
        }
    }
    return true;
}

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

int createPropList(const char* path, List** list) { return readPropFile(path, list, true); }

int createPropListNoValueTrace(const char* path, List** list) { return readPropFile(path, list, false); }

int addPropToList(List** list, const char* name, const char* value) {
    if (list == nullptr || name == nullptr || value == nullptr) return PROP_NULL_ARG;
    // A list made here stays in *list even if adding the entry fails below, so the caller still
    // has to delete it.
    if (*list == nullptr) {
        *list = createList(static_cast<int>(sizeof(PropEntry)));
        if (*list == nullptr) return PROP_NO_MEMORY;
    }
    // append copies the two pointers into the node, which hands both strings to the list. Until it
    // succeeds they belong to this function, and either may be null when freed.
    PropEntry entry{::strdup(name), ::strdup(value)};
    if (entry.name == nullptr || entry.value == nullptr || append(*list, &entry) != 0) {
        std::free(entry.name);
        std::free(entry.value);
        return PROP_NO_MEMORY;
    }
    return PROP_OK;
}

char* getPropValueNoTrace(List* list, const char* name) {
    if (list == nullptr || name == nullptr) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "Invalid parameters");
        return nullptr;
    }
    PropEntry* e = findEntry(list, name);
    if (e == nullptr) return nullptr;
    ZOR_TRACE_MAX(ZOR_COMP_SERVICES, "Setting %s to %s", name, static_cast<const char*>(e->value));
    return e->value;
}

char* getPropValue(List* list, const char* name) {
    char* value = getPropValueNoTrace(list, name);
    // Null arguments were already reported by the call above; the guard keeps them from being
    // reported again as a missing name.
    if (value == nullptr && list != nullptr && name != nullptr)
        ZOR_ERROR(ZOR_COMP_SERVICES, "Value for %s not found", name);
    return value;
}

char* getAndValidatePropValue(List* list, const char* name, int* valid) {
    // On this return *valid is left unwritten.
    if (name == nullptr || valid == nullptr) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "null passed as an argument");
        return nullptr;
    }
    char* value = getPropValue(list, name);
    // A missing name counts as valid, so callers recognise it by the null result and not by
    // *valid.
    if (value == nullptr) {
        *valid = 1;
        return nullptr;
    }
    std::string token;
    *valid = checkValue(name, value, token) ? 1 : 0;
    if (*valid == 1 && !token.empty()) {
        // The entry's storage is replaced, so a token longer than the word it
        // replaces ("y" -> "yes") never runs past the old value.
        PropEntry* e = findEntry(list, name);
        // The copy is made before the old value is freed, so when memory runs out the entry keeps
        // its original, still valid word. On success, pointers obtained earlier to this value
        // become dangling.
        if (char* copy = ::strdup(token.c_str())) {
            std::free(e->value);
            e->value = copy;
            value = copy;
        }
    }
    return value;
}

int rmPropEntry(List* list, const char* name) {
    if (list == nullptr || name == nullptr) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "null parameter passed.");
        return 1;
    }
    PropEntry* e = findEntry(list, name);
    if (e == nullptr) {
        ZOR_TRACE_MAX(ZOR_COMP_INSTALL, "Entry to be deleted not found. Key: %s", name);
        return 1;
    }
    // The pointers are saved because the node goes back to the arena in listRemove. The copy is
    // also the search key: bytes are compared, so the string addresses single out this entry even
    // among others with the same text.
    const PropEntry removed = *e;
    if (listRemove(list, &removed) != 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "entry found but failed to remove.");
        return 1;
    }
    std::free(removed.name);
    std::free(removed.value);
    return 0;
}

void deletePropList(List* list) {
    if (list == nullptr) return;
    // deleteList frees the nodes but not the strings they point to, so these go first. The nodes
    // stay readable during the walk.
    for (auto* e = static_cast<PropEntry*>(getNext(list, nullptr)); e != nullptr;
         e = static_cast<PropEntry*>(getNext(list, e))) {
        std::free(e->name);
        std::free(e->value);
    }
    deleteList(list);
}

int writeProps(const char* path, List* list, int truncate) {
    if (path == nullptr || list == nullptr) return PROP_NULL_ARG;
    // When appending, this newline ends a last line that lacks one, so the first pair does not run
    // into it; the reader skips the empty line otherwise produced.
    std::string bytes = "\n";
    for (auto* e = static_cast<PropEntry*>(getNext(list, nullptr)); e != nullptr;
         e = static_cast<PropEntry*>(getNext(list, e))) {
        if (e->name == nullptr || e->value == nullptr) continue;
        bytes.append(e->name).append("=").append(e->value).append("\n");
    }
    if (truncate != 0) return zor::atomicRewrite(path, bytes, {.mode = 0600}) == 0 ? PROP_OK : PROP_IO_ERROR;
    // O_NOFOLLOW makes the open fail when the last part of path is a symbolic link. The mode
    // applies only to a file created here.
    zor::UniqueFd fd(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return PROP_IO_ERROR;
    if (zor::writeFull(fd.get(), bytes.data(), bytes.size()) != 0) return PROP_IO_ERROR;
    // release gives up ownership so the descriptor is not closed twice, and closing by hand lets
    // an error reported by close count as a failed write.
    return ::close(fd.release()) == 0 ? PROP_OK : PROP_IO_ERROR;
}

int parseln(char* line, char** name, char** value) {
    // Null arguments give the same result as a line without a pair, not PROP_NULL_ARG.
    if (line == nullptr || name == nullptr || value == nullptr) return PROP_NOT_STRICT;
    return parseLine(line, name, value, true);
}

int parselnStrict(char* line, char** name, char** value) {
    if (line == nullptr || name == nullptr || value == nullptr || *line == '\0') return PROP_NOT_STRICT;
    // A "#" refuses the line here instead of being cut off, and the test comes before any change
    // to the buffer. Refusals after trimString leave the line trimmed.
    if (std::strchr(line, '#') != nullptr) return PROP_NOT_STRICT;
    trimString(line);
    if (*line == '\0') return PROP_NOT_STRICT;
    char* eq = std::strchr(line, '=');
    if (eq == nullptr) return PROP_NOT_STRICT;
    *eq = '\0';
    // The first trim covered only the outer ends; this one removes blanks before the "=", as in "k
    // = v".
    trimString(line);
    char* val = eq + 1;
    trimString(val);
    trim_any_of(val, kQuoteSet);
    *name = line;
    *value = val;
    return PROP_OK;
}

int validateProp(const char* name, char* value) {
    if (name == nullptr) {
        ZOR_ERROR(ZOR_COMP_SERVICES, "null passed as an argument");
        return 0;
    }
    // No value counts as valid, in line with the missing name in getAndValidatePropValue.
    if (value == nullptr) return 1;
    std::string token;
    // For useProxy, "yes" becomes "y", as one byte fits in three. For installCertificate, "y" is
    // valid but stays "y", because "yes" does not fit in one byte.
    if (!checkValue(name, value, token)) return 0;
    // Without the list the storage cannot grow: a token is written only
    // where it fits.
    if (!token.empty() && token.size() <= std::strlen(value)) std::memcpy(value, token.c_str(), token.size() + 1);
    return 1;
}

int get_bool_value(char* out, const char* text, const char* trueToken, const char* falseToken) {
    if (out == nullptr || text == nullptr || trueToken == nullptr || falseToken == nullptr) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "null passed as an argument");
        return 1;
    }
    static constexpr struct {
        const char* word;
        bool truth;
    } kWords[] = {{"false", false}, {"no", false}, {"N", false}, {"true", true}, {"yes", true}, {"Y", true}};
    for (const auto& w : kWords) {
        // The whole word must match, ignoring case: "TRUE" and "y" are accepted, "ye" is not.
        if (!sameName(text, w.word)) continue;
        const char* token = w.truth ? trueToken : falseToken;
        // text is not read after this copy, so out may be the same buffer. When no word matches,
        // out is left unchanged.
        std::memmove(out, token, std::strlen(token) + 1);
        return 0;
    }
    ZOR_ERROR(ZOR_COMP_INSTALL, "value not recognized as a boolean: '%s'", text);
    return 1;
}

int decodable(const char* text) {
    if (text == nullptr) return 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // Refuses control characters, DEL and every byte of a non-ASCII character.
        if (c < 0x20 || c > 0x7E) return 0;
        if (c == '%') {
            // p[2] is read only when p[1] is a digit, so a text ending in "%" or "%4" stops at its
            // NUL. "%2F" passes, "%2f" does not.
            if (!isUpperHex(p[1]) || !isUpperHex(p[2])) return 0;
            // Skips the two digits just checked; the loop's own step then passes the second one.
            p += 2;
        }
    }
    return 1;
}

int isValidScanGroup(const char* text) {
    if (text == nullptr) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "null passed as an argument");
        return 0;
    }
    // The length is in bytes, so a multibyte character uses up more than one of the 120.
    const size_t len = std::strlen(text);
    if (len == 0) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Empty scan group name");
        return 0;
    }
    if (len > 120) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Scan group name too long (more than 120 chars)");
        return 0;
    }
    if (std::strpbrk(text, "#&;<>") != nullptr) {
        ZOR_ERROR(ZOR_COMP_INSTALL, "Scan group contain invalid character (#&;<>)");
        return 0;
    }
    return 1;
}

void trim_any_of(char* text, const char* set) {
    if (text == nullptr || set == nullptr) return;
    // The tail is cut first. A text made up of set characters alone is then already empty, and the
    // move below shifts just its NUL.
    size_t len = std::strlen(text);
    while (len > 0 && std::strchr(set, text[len - 1]) != nullptr) --len;
    text[len] = '\0';
    const size_t start = std::strspn(text, set);
    // The ranges overlap, hence memmove, and the extra byte carries the NUL. With two characters
    // to drop before "ab", len is 4 and start 2, so 3 bytes move.
    std::memmove(text, text + start, len - start + 1);
}
