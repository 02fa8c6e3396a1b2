/*
 * Builds test data by running external programs and turns any status that is not accepted into an
 * exception. Code-set tables and catalogues come from the project's own tools, locales from
 * localedef. The table images are cached for the life of the process, while the locales belong to
 * the LocaleTree that compiled them.
 */
#include "builders.h"

#include <map>

namespace qamtest {

namespace {

// Runs a tool and throws with its report unless it exits with one of the
// accepted statuses.
void runTool(const std::vector<std::string>& argv, std::initializer_list<int> accepted = {0}) {
    const RunResult r = run(argv);
    for (int status : accepted)
        if (r.exitCode == status) return;
    std::string line;
    for (const std::string& word : argv) line += (line.empty() ? "" : " ") + word;
    throw std::runtime_error(line + ": exit " + std::to_string(r.exitCode) + ", signal " +
                             std::to_string(r.termSignal) + "\n" + r.err);
}

}  // namespace

std::string toolPath(const std::string& name) { return std::string(QAM_BUILD_DIR) + "/tools/" + name; }

void writeCodeSetTable(const std::string& iconvName, int kind, const std::string& path) {
    runTool({toolPath("mkcodeset"), iconvName, std::to_string(kind), path});
}

const std::string& codeSetTableImage(const std::string& iconvName, int kind) {
    static TempTree tree;
    static std::map<std::string, std::string> made;
    const std::string key = iconvName + "." + std::to_string(kind);
    // Keyed by name and kind, such as "CP037.1", so each table is made once. A map does not move
    // its elements, so references returned earlier stay valid as more are added.
    auto it = made.find(key);
    if (it == made.end()) {
        const std::string path = tree / (key + ".tbl");
        writeCodeSetTable(iconvName, kind, path);
        it = made.emplace(key, readFile(path)).first;
    }
    return it->second;
}

void writeCatalogue(const std::string& path, const std::string& source) {
    const std::string src = path + ".src";
    writeFile(src, source);
    runTool({toolPath("mkcatalog"), src, path});
}

// tree_ is declared before locpath_, so its path exists when LOCPATH is set, and LOCPATH is
// restored before the tree is destroyed.
LocaleTree::LocaleTree() : locpath_("LOCPATH", tree_.path()) {}

std::string LocaleTree::compile(const std::string& input, const std::string& charmap, const std::string& name) {
    // Status 1 is a warning about the source; the locale is written all the same.
    runTool({"/usr/bin/localedef", "-c", "-i", input, "-f", charmap, tree_ / name}, {0, 1});
    return name;
}

std::string LocaleTree::build(const std::string& source, const std::string& charmap) {
    return compile(source, charmap, source + "." + charmap);
}

// The source is written into the tree too, under name + ".src", apart from the compiled
// name.charmap.
std::string LocaleTree::define(const std::string& name, const std::string& definition, const std::string& charmap) {
    return compile(tree_.write(name + ".src", definition), charmap, name + "." + charmap);
}

}  // namespace qamtest
