// Test data made by real tools: code-set tables by the project's mkcodeset
// (from glibc's iconv), message catalogues by the project's mkcatalog, and
// locales by localedef. A tool that fails throws, which fails the calling
// test with the tool's own report; nothing here skips.
#pragma once

#include <stdexcept>
#include <string>

#include "qamtest.h"
#include "scoped_env.h"

namespace qamtest {

// EBCDIC code pages go by their number; glibc's iconv knows them by these
// names.
struct CodePageName {
    int number;
    const char* iconvName;
};
inline constexpr CodePageName kCodePages[] = {{37, "CP037"}, {930, "CP930"}, {939, "CP939"}, {1047, "CP1047"}};

// The iconv name of a code page of the table above.
constexpr const char* codePage(int number) {
    for (const CodePageName& page : kCodePages)
        if (page.number == number) return page.iconvName;
    throw std::invalid_argument("no iconv name for this code page");
}

// The path of one of the project's tools in the build tree (tools/<name>).
std::string toolPath(const std::string& name);

// Writes the code-set table of an iconv code set at path, of the converter
// kind given, with tools/mkcodeset.
void writeCodeSetTable(const std::string& iconvName, int kind, const std::string& path);
// The bytes of such a table, made once per test program.
const std::string& codeSetTableImage(const std::string& iconvName, int kind);

// Writes a message catalogue at path from its source text (kept beside it as
// path + ".src") with tools/mkcatalog.
void writeCatalogue(const std::string& path, const std::string& source);

// Locales compiled with localedef into a tree of their own. While the object
// lives LOCPATH points there, so setlocale finds them by name; LOCPATH gets
// its old value back afterwards.
class LocaleTree {
public:
    LocaleTree();
    // An installed locale source such as "de_DE" in a character map; returns
    // the locale's name ("de_DE.UTF-8").
    std::string build(const std::string& source, const std::string& charmap = "UTF-8");
    // A locale written here: definition holds its categories (LC_CTYPE may
    // copy an installed one). Returns the name, name.charmap.
    std::string define(const std::string& name, const std::string& definition,
                       const std::string& charmap = "UTF-8");
    const std::string& path() const { return tree_.path(); }

private:
    std::string compile(const std::string& input, const std::string& charmap, const std::string& name);
    TempTree tree_;
    ScopedEnv locpath_;
};

}  // namespace qamtest
