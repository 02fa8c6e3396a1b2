/*
 * Finds, reads, edits and writes the ube.ini registry, a text file of "key = value" lines holding
 * the version, build date, directories and the list of exploiters. Loading fills a UbeIni, the
 * exploiter functions change its list in memory only, and nothing reaches the disk until the
 * record is saved through the installer's journal. The list is one string in which a colon ends
 * each added id, and lookup and removal both rely on that form. Version and date helpers turn text
 * into numbers that can be compared.
 */
#include "registry.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <fstream>
#include <vector>

#include "fileio.h"
#include "journal.h"
#include "names.h"
#include "transaction.h"

namespace {

const char* const SharedIniDir = "/etc/ube";
const char* const UserIniDir = ".ube";
const char* const IniFileName = "ube.ini";
const char ExploiterSeparator = ':';

bool isBlank(unsigned char c) { return std::isspace(c) != 0; }

// The home directory in one user-database record, or "" without one.
std::string homeOf(const passwd* pw) {
    return pw && pw->pw_dir && *pw->pw_dir ? std::string(pw->pw_dir) : std::string();
}

// Looks up the uid first and falls back to the login name, which may be null, when that gives no
// usable home. Both lookups share one buffer that the record points into, so the home is returned
// as a copy.
std::string lookupHome(uid_t uid, const char* login) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system states no limit, hence the fixed size.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd record;
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found) == 0) {
        std::string home = homeOf(found);
        if (!home.empty()) return home;
    }
    if (login && ::getpwnam_r(login, &record, buffer.data(), buffer.size(), &found) == 0) {
        return homeOf(found);
    }
    return "";
}

// The entries of an exploiter list, the text between separators.
std::vector<std::string> exploiterEntries(const std::string& list) {
    // "a:b:" gives "a" and "b", a bare ":" gives one empty entry, and a last id without its
    // separator still counts.
    std::vector<std::string> entries;
    size_t start = 0;
    for (size_t pos; (pos = list.find(ExploiterSeparator, start)) != std::string::npos; start = pos + 1) {
        entries.push_back(list.substr(start, pos - start));
    }
    if (start < list.size()) entries.push_back(list.substr(start));
    return entries;
}

}  // namespace

// The first differing field decides, and its difference is the result: 2.7.0.2030 against
// 2.6.0.9999 gives 1. The subtraction is done in 64 bits and clamped to the int range, so the sign
// stays right for extreme fields.
int UbeVersion::compare(const UbeVersion& other) const {
    for (int i = 0; i < 5; ++i) {
        if (field[i] != other.field[i]) {
            long long d = static_cast<long long>(field[i]) - other.field[i];
            if (d > INT_MAX) return INT_MAX;
            if (d < INT_MIN) return INT_MIN;
            return static_cast<int>(d);
        }
    }
    return 0;
}

// Accepts up to five dot-separated numbers with blanks around them; absent fields become 0, so
// "2.7" reads as 2.7.0.0.0. Blank text gives all zeros and one trailing dot is tolerated, while a
// sixth number or other trailing text returns -1. The output is written only on success.
int parseVersionString(const char* text, UbeVersion* out) {
    if (!text) return -1;
    int32_t numbers[5] = {0, 0, 0, 0, 0};
    const char* p = text;
    while (isBlank(static_cast<unsigned char>(*p))) ++p;
    if (std::isdigit(static_cast<unsigned char>(*p))) {
        int index = 0;
        for (;;) {
            if (index == 5) return -1;
            int64_t value = 0;
            while (std::isdigit(static_cast<unsigned char>(*p))) {
                value = value * 10 + (*p - '0');
                // Checking after every digit keeps the 64-bit value from overflowing however long
                // the number is.
                if (value > INT32_MAX) return -1;
                ++p;
            }
            numbers[index++] = static_cast<int32_t>(value);
            if (*p != '.') break;
            ++p;
            if (!std::isdigit(static_cast<unsigned char>(*p))) break;
        }
    }
    while (isBlank(static_cast<unsigned char>(*p))) ++p;
    if (*p != '\0') return -1;
    if (out) {
        for (int i = 0; i < 5; ++i) out->field[i] = numbers[i];
    }
    return 0;
}

std::string getVersionString(const UbeVersion& version) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) text += '.';
        text += std::to_string(version.field[i]);
    }
    if (version.field[4] > 0) {
        text += '.';
        text += std::to_string(version.field[4]);
    }
    return text;
}

std::string getHomeDir() {
    std::string home = lookupHome(::getuid(), ::getlogin());
    // An empty result must stay empty: with QAM_ROOT put in front, callers could no longer tell
    // that no home was found.
    return home.empty() ? home : rootedPath(home);
}

// A per-user request falls back to the shared directory when the user has no known home.
std::string getUbeIniLocation(bool perUser) {
    if (perUser) {
        std::string home = getHomeDir();
        if (!home.empty()) return makeFileName(home, UserIniDir);
    }
    return rootedPath(SharedIniDir);
}

std::string getUbeIniFilename(bool perUser) {
    return getUbeIniLocation(perUser) + "/" + IniFileName;
}

// Returns 0 on success, 1 when the file cannot be opened, 3 for a malformed version and 2 when the
// version, exploiters or home key is absent. A key with an empty value counts as present, and a
// repeated key takes its last value. On 2 or 3 the output may already be partly filled.
int loadUbeIniFromFile(const std::string& path, UbeIni* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 1;
    // With a null output the file is still parsed in full, so a caller can use the result code as
    // a plain check.
    UbeIni scratch;
    UbeIni& ini = out ? *out : scratch;
    bool haveVersion = false, haveExploiters = false, haveHome = false;
    std::string line;
    while (std::getline(in, line)) {
        // Only the first "=" splits the line, so a value may contain more of them.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trimmedCopy(line.substr(0, eq));
        const std::string value = trimmedCopy(line.substr(eq + 1));
        if (key == "UBE_Version") {
            if (parseVersionString(value.c_str(), &ini.version) != 0) return 3;
            haveVersion = true;
        } else if (key == "UBE_Exploiters") {
            ini.exploiters = value;
            haveExploiters = true;
        } else if (key == "UBE_HomeDirectory") {
            ini.homeDir = value;
            haveHome = true;
        } else if (key == "UBE_BuildDate") {
            ini.buildDate = value;
        } else if (key == "UBE_ConfigRootDirectory") {
            ini.configRootDir = value;
        }
    }
    return haveVersion && haveExploiters && haveHome ? 0 : 2;
}

int saveUbeIniToFile(Installer& installer, const std::string& path, const UbeIni& ini) {
    char version[64];
    // The fourth field is padded to four digits, so 30 is written as "0030"; parsing is decimal
    // and reads it back as 30.
    std::snprintf(version, sizeof version, "%d.%d.%d.%04d", ini.version.field[0],
                  ini.version.field[1], ini.version.field[2], ini.version.field[3]);
    std::string text;
    text += std::string("UBE_Version = ") + version + "\n";
    text += "UBE_BuildDate = " + ini.buildDate + "\n";
    text += "UBE_HomeDirectory = " + ini.homeDir + "\n";
    text += "UBE_Exploiters = " + ini.exploiters + "\n";
    text += "UBE_ConfigRootDirectory = " + ini.configRootDir + "\n";
    return writeJournaledFile(installer, path, text, 0644);
}

// Drops the slashes and reads the six digits as one number, so "13/04/09" becomes 130409 and dates
// of one century compare in order. Any other shape gives 0; month and day ranges are not checked.
int32_t convertBuildDate(const std::string& text) {
    if (text.size() != 8 || text[2] != '/' || text[5] != '/') return 0;
    int32_t value = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == 2 || i == 5) continue;
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
        value = value * 10 + (text[i] - '0');
    }
    return value > 0 ? value : 0;
}

bool isExploiterInUbeIni(const UbeIni& ini, const std::string& id) {
    // A bare ":" in the list yields an empty entry, which an empty id would otherwise match.
    if (id.empty()) return false;
    for (const std::string& entry : exploiterEntries(ini.exploiters)) {
        if (entry == id) return true;
    }
    return false;
}

// Returns true when the id was already listed and the list is unchanged, false when it was added.
// An empty id is not looked up as present, so it appends a bare separator.
bool addExploiterToUbeIni(UbeIni& ini, const std::string& id) {
    if (isExploiterInUbeIni(ini, id)) return true;
    ini.exploiters += id;
    ini.exploiters += ExploiterSeparator;
    return false;
}

// Returns -1 when the id is not found, 1 when entries remain after the removal and 0 when none do.
// Only the first match is removed.
int removeExploiterFromUbeIni(UbeIni& ini, const std::string& id) {
    if (id.empty()) return -1;
    std::string& list = ini.exploiters;
    const std::string entry = id + ExploiterSeparator;
    size_t pos = 0;
    for (;; ++pos) {
        pos = list.find(entry, pos);
        if (pos == std::string::npos) return -1;
        // A match must start an entry, not end a longer id: removing "ab" from "xab:ab:" passes
        // over the match at 1 and erases the one at 4, leaving "xab:".
        if (pos == 0 || list[pos - 1] == ExploiterSeparator) break;
    }
    list.erase(pos, entry.size());
    // A separator left over still stands for a user: the bare ":" of an
    // installation made without registration.
    return list.find(ExploiterSeparator) != std::string::npos ? 1 : 0;
}

void trim(std::string& text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return;  // an all-blank text stays as it is
    size_t last = text.find_last_not_of(blanks);
    text = text.substr(first, last - first + 1);
}

// Unlike trim, this turns an all-blank text into an empty one, so a blank registry value loads as
// empty.
std::string trimmedCopy(std::string text) {
    trim(text);
    return text.find_first_not_of(" \t\r\n") == std::string::npos ? std::string() : text;
}

void replace(std::string& text, char a, char b) {
    if (a == b) return;
    for (char& c : text) {
        if (c == a) c = b;
    }
}

void replaceChar(std::string& text, char a, char b) { replace(text, a, b); }
