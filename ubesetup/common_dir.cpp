/*
 * Finds the common directory through a key=value properties file and edits such files as lists of
 * lines. loadTextFile fills a TextLines, the key and token functions search or change it in
 * memory, and the file on disk changes only when saveTextFile is called. getZelvanCommonDir reads
 * through the same helpers, but writes a default file itself when there is none.
 */
#include "common_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iostream>

#include "fileio.h"
#include "journal.h"
#include "names.h"
#include "registry.h"
#include "transaction.h"

namespace {

const char* const CommonCfgDir = "/etc/vuq/zelvan/common/cfg";
const char* const CommonCfgFile = "log.properties";
const char* const DefaultCommonDir = "/usr/vuq/zelvan/common";
const char* const CommonDirKey = "zelvan_common_dir";

}  // namespace

std::string defaultZelvanCommonDir() { return rootedPath(DefaultCommonDir); }

std::string zelvanCommonDirFile() {
    return rootedPath(CommonCfgDir) + "/" + CommonCfgFile;
}

// The first line that has both the key and a "=" decides, even if its value is empty; a later line
// with the same key is not looked at.
std::string getZelvanCommonDir() {
    const std::string fallback = defaultZelvanCommonDir();
    const std::string file = zelvanCommonDirFile();
    TextLines lines;
    if (loadTextFile(lines, file) == 0) {
        for (const std::string& line : lines) {
            const size_t eq = findKeyValSeparator(line);
            if (eq == std::string::npos || keyOfLine(line) != CommonDirKey) continue;
            // An empty value names no directory; the logs would land at "/UBE".
            const std::string value = trimmedCopy(line.substr(eq + 1));
            return value.empty() ? fallback : value;
        }
        return fallback;
    }
    // Only a missing file is created; one that exists but cannot be read is
    // left alone.
    struct stat st;
    // lstat does not follow links, so a dangling link counts as existing and is not written
    // through.
    if (::lstat(file.c_str(), &st) == 0 || errno != ENOENT) return fallback;
    // The directories belong to no transaction: a rollback never removes them.
    Installer scratch;
    // A failure to create the path or the file is ignored: the default is returned either way, and
    // the next call tries again.
    if (createPath(scratch, file, 0755) == FmOk) {
        writeWholeFile(file, std::string(CommonDirKey) + "=" + fallback + "\n", 0644);
    }
    return fallback;
}

int loadTextFile(TextLines& lines, const std::string& path) {
    lines.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return 1;
    // Only the line feed is cut off, so a carriage return stays at the end of its line. An empty
    // file loads as no lines and still returns 0.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return 0;
}

int saveTextFile(const TextLines& lines, const std::string& path) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return writeWholeFile(path, text, rewriteMode(path, 0644)) == FmOk ? 0 : 1;
}

void dumpTextFile(const TextLines& lines) {
    for (const std::string& line : lines) std::cout << line << "\n";
    std::cout.flush();
}

size_t findKeyValSeparator(const std::string& line) { return line.find('='); }

// For " a = b=c" the key is "a": only the first "=" separates.
std::string keyOfLine(const std::string& line) {
    return trimmedCopy(line.substr(0, findKeyValSeparator(line)));
}

// Searching from the end makes the last duplicate win, whereas getValueForKey takes the first. The
// pointer leads into lines and is no longer valid once the vector grows or shrinks.
std::string* findKeyInText(TextLines& lines, const std::string& key) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (keyOfLine(*it) == key) return &*it;
    }
    return nullptr;
}

std::string getValueForKey(const TextLines& lines, const std::string& key) {
    for (const std::string& line : lines) {
        size_t eq = findKeyValSeparator(line);
        // A bare key without "=" is passed over, so it cannot hide a later line that has a value.
        // A missing key and an empty value both give "".
        if (eq != std::string::npos && keyOfLine(line) == key) return trimmedCopy(line.substr(eq + 1));
    }
    return "";
}

// Blanks around the key are dropped and a bare key gains its "=". Nothing is appended for a
// missing key, so a count of 0 tells the caller that the key is not there.
int setValueForKey(TextLines& lines, const std::string& key, const std::string& value) {
    int count = 0;
    for (std::string& line : lines) {
        if (keyOfLine(line) == key) {
            line = keyOfLine(line) + "=" + value;
            ++count;
        }
    }
    return count;
}

int searchAndReplaceString(TextLines& lines, const std::string& token, const std::string& value) {
    // An empty token matches at each position, and the loop below would never end.
    if (token.empty()) return 0;
    int count = 0;
    for (std::string& line : lines) {
        for (size_t pos = line.find(token); pos != std::string::npos;
             pos = line.find(token, pos + value.size())) {
            line.replace(pos, token.size(), value);
            ++count;
        }
    }
    return count;
}

// With part "trace", "my_trace_path=x" becomes "my_trace_path=" plus the value. An empty part
// matches all lines, blank ones included.
int searchStringInKeyAndReplaceValue(TextLines& lines, const std::string& part, const std::string& value) {
    int count = 0;
    for (std::string& line : lines) {
        std::string key = keyOfLine(line);
        if (key.find(part) != std::string::npos) {
            line = key + "=" + value;
            ++count;
        }
    }
    return count;
}
