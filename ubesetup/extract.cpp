/*
 * Unpacks the package into the installation's home and keeps an index file that names the files
 * for a later removal. extractUbeFiles drives this: it lists the planned files, extracts one
 * subtree per pass, then either rewrites the index with what was really extracted or puts the
 * earlier index back. The index helpers share a plain format of one path per line, with '#' lines
 * skipped on reading. The remaining functions read the install type recorded in a home and fill
 * path variables into installed scripts.
 */
#include "extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "archive.h"
#include "common_dir.h"
#include "fileio.h"
#include "journal.h"
#include "names.h"
#include "registry.h"
#include "transaction.h"

namespace {

// One archive subtree and the subdirectory of the same name under home. exclusions is borrowed
// from the caller, and null means that nothing is left out.
struct Pass {
    std::string sub;
    mode_t mode;
    const std::string* exclusions;
};

// lstat makes a dangling link count as existing.
bool pathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The raw bytes of a file, or nothing when it cannot be read.
std::optional<std::string> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Nothing and an empty string mean different things to extractUbeFiles: after a failure an
    // empty index is written back, while one that was not there is deleted.
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

int extractFromQPK(Installer& inst, const ZipFile& zip, const std::string& root, const std::string& sub,
                   mode_t mode, std::vector<std::string>* indexOut) {
    return extractFiles(inst, zip, qpkFileRoot + sub + "/", makeFileName(root, sub), mode, nullptr, indexOut);
}

// ini.homeDir must be set, and a null indexPath means that no index is kept. Returns 1 for an
// unusable package, otherwise the result of the extraction; trouble with the index alone does not
// fail the call.
int extractUbeFiles(const std::string& package, Installer& inst, const UbeIni& ini, bool includeUbeProperties,
                    const std::string* indexPath) {
    logMessage("Starting file extraction...");
    const ZipFile zip(package);
    // Tested before anything is written, so a bad package leaves home and the index as they were.
    if (zip.entries.empty()) {
        logMessage("*** Error: package not found or not valid.");
        return 1;
    }
    const std::string& home = ini.homeDir;
    std::string exclusions;
    // The exclusion is given as a path inside the archive, not as a path under home.
    if (!includeUbeProperties) addToList(exclusions, qpkFileRoot + makeFileName(qpkCfgDir, ubeProps));
    const Pass passes[] = {
        {qpkBinDir, 0755, nullptr},
        {qpkPropertiesDir, 0755, nullptr},
        {qpkCfgDir, 0755, &exclusions},
        {makeFileName(qpkCfgDir, qpkCfgXssDir), 0755, nullptr},
        {auxDirInstall, 0750, nullptr},
    };

    std::set<std::string> indexed;
    bool indexing = false;
    std::optional<std::string> previousIndex;
    if (indexPath) {
        // Has to be read before the planned list overwrites the file, since a failed extraction
        // restores these bytes.
        previousIndex = fileBytes(*indexPath);
        load_indexed_files(*indexPath, indexed);
        createPath(inst, *indexPath, 0755);
        // Every file the passes are about to write is listed before the
        // first one is written: whatever an interrupted run leaves behind is
        // then named for the removal. Writing it also shows whether an index
        // can be kept here at all.
        std::set<std::string> planned = indexed;
        for (const Pass& pass : passes) {
            for (std::string& file : plannedFiles(zip, qpkFileRoot + pass.sub + "/", makeFileName(home, pass.sub),
                                                  pass.exclusions))
                planned.insert(std::move(file));
        }
        fix_indexed_files(ini, planned);
        // If this fails the extraction still runs, but the index is neither rewritten nor restored
        // afterwards.
        indexing = save_indexed_files(*indexPath, planned) == FmOk;
        if (!indexing) logMessage("Warning! Failed to create install log file: " + *indexPath);
    }

    std::vector<std::string> extracted;
    int rc = FmOk;
    for (const Pass& pass : passes) {
        if (pass.sub == qpkCfgDir) logMessage("Extracting configs to '" + makeFileName(home, qpkCfgDir) + "'");
        ScopedUmask umaskScope;
        rc = extractFiles(inst, zip, qpkFileRoot + pass.sub + "/", makeFileName(home, pass.sub), pass.mode,
                          pass.exclusions, &extracted);
        // The first failing pass ends the loop; its code decides whether the index is completed or
        // put back.
        if (rc != FmOk) break;
    }

    if (rc == FmOk && indexing) {
        // Adds to the old entries and not to the planned ones, so a file that was planned but not
        // reported as extracted drops out of the final list.
        indexed.insert(extracted.begin(), extracted.end());
        fix_indexed_files(ini, indexed);
        save_indexed_files(*indexPath, indexed);
    }
    if (rc != FmOk) {
        logMessage("File extraction failed, error = " + std::to_string(rc) + " (" + fmErrorToString(rc) + ")");
        // The previous installation's list stays for removal; a list made
        // only by this run goes.
        if (indexing && previousIndex) writeWholeFile(*indexPath, *previousIndex, 0644);
        else if (indexing) ::unlink(indexPath->c_str());
    }
    return rc;
}

// Adds to files without clearing it first. An index that cannot be opened adds nothing and is not
// reported.
void load_indexed_files(const std::string& path, std::set<std::string>& files) {
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#') files.insert(line);
    }
}

// The set gives a sorted list without duplicates. Comment lines of an earlier index are not
// carried over, because loading drops them.
int save_indexed_files(const std::string& path, const std::set<std::string>& files) {
    std::string text = std::string(indexFileHeader) + buildIdentity + "\n";
    for (const std::string& file : files) {
        text += file;
        text += '\n';
    }
    return writeWholeFile(path, text, 0644);
}

// These paths are added whether or not the files exist, so an entry in the index does not prove
// that a file is there. Repeated calls change nothing, since files is a set.
void fix_indexed_files(const UbeIni& ini, std::set<std::string>& files) {
    const std::string bin = makeFileName(ini.homeDir, qpkBinDir);
    const std::string config = makeFileName(ini.homeDir, qpkCfgDir);
    for (const char* name : {"libube.so", "ubeuse", "ubeuse.so", "ubenet", "ubenet.so"}) {
        files.insert(makeFileName(bin, name));
    }
    files.insert(makeFileName(config, "Ube.tmp"));
    files.insert(makeFileName(config, "SingleUserMode"));
    files.insert(makeFileName(ini.homeDir, "ube.log"));
    files.insert(makeFileName(ini.homeDir, "ube.log.bak"));
}

// A missing index loads as an empty set, so the list written then holds just the fixed entries.
void apply_fix_to_ube_files(const UbeIni& ini, const std::string& path) {
    std::set<std::string> files;
    load_indexed_files(path, files);
    fix_indexed_files(ini, files);
    save_indexed_files(path, files);
}

// Adds one line without reading or rewriting the list, so a path appended twice is listed twice
// until the index is next loaded and saved.
int appendToIndexFile(const std::string& indexPath, const std::string& path) {
    UniqueFd fd(::open(indexPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) return FmCannotOpenForWriting;
    const std::string line = path + "\n";
    if (!writeAll(fd.get(), line.data(), line.size())) return writeErrorCode();
    // The result of closing is checked as well, because some file systems report a failed write
    // only then.
    return fd.reset() == 0 ? FmOk : writeErrorCode();
}

int makeDirectory(Installer& inst, const std::string& base, const std::string& sub, mode_t mode) {
    // The trailing slash makes sub itself part of the path to create; without it the last name
    // would be taken as a file and only its parents made.
    int rc = createPath(inst, makeFileName(base, sub) + "/", mode);
    if (rc != FmOk) {
        logMessage("Error creating dir " + sub + " in " + base + " result=" + std::to_string(rc) + " (" +
                   fmErrorToString(rc) + ")");
    }
    return rc;
}

// Turns the file error into 0 or -1; the exact code is found only in the log.
int createExtraDirectories(Installer& inst, const std::string& home) {
    ScopedUmask umaskScope;
    return makeDirectory(inst, home, auxDirInstall, 0750) == FmOk ? 0 : -1;
}

const char* getInstallTypeName(bool local) { return local ? valueInstallLocal : valueInstallGlobal; }

// 0 means that no properties file could be read, 1 local and 2 global. A file without the key,
// without a "=" or with an unknown value counts as global; of several lines with the key the last
// decides.
int getExistingInstallType(const std::string& home) {
    TextLines lines;
    if (loadTextFile(lines, makeFileName(makeFileName(home, auxDirInstall), installProps)) != 0) return 0;
    const std::string* line = findKeyInText(lines, keyInstallType);
    if (!line) return 2;
    size_t eq = findKeyValSeparator(*line);
    if (eq == std::string::npos) return 2;
    return trimmedCopy(line->substr(eq + 1)) == valueInstallLocal ? 1 : 2;
}

bool isInstallationCompatible(bool local, const std::string& home) {
    const int type = getExistingInstallType(home);
    // A home without a recorded type suits both kinds. With a recorded global install, type is 2,
    // so (type == 1) is false and only local == false matches.
    if (type == 0 || (type == 1) == local) return true;
    logMessage("*** Error: incompatible install type");
    logMessage(std::string("UBE already installed as ") + getInstallTypeName(type == 1) + " in " + home);
    return false;
}

// Accepts listed characters only, so "/opt/ube-1" passes while "/opt/a b" and "/opt/$x" do not.
// Bytes outside ASCII are refused too, and the explicit ranges keep the answer independent of the
// locale.
bool isSafeScriptPath(const std::string& path) {
    if (path.empty()) return false;
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain && std::string_view("/._-+,:@").find(static_cast<char>(c)) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

int updateVariablesInScriptFile(const std::string& script, const std::string& home, const std::string& commonDir) {
    const std::string path = makeFileName(makeFileName(home, auxDirInstall), script);
    logMessage("Updating file with variables " + path);
    // A package need not contain each script, so a missing one counts as success.
    if (!pathExists(path)) {
        logMessage("Script do not exists" + path);
        return 0;
    }
    // The values land in shell text unquoted; a path the shell would read as
    // more than a word is not written in.
    if (!isSafeScriptPath(home) || !isSafeScriptPath(commonDir)) {
        logMessage("*** Error: unsafe characters in installation path, script not updated: " + path);
        return 1;
    }
    logMessage("Updating: " + path);
    TextLines lines;
    int rc = loadTextFile(lines, path);
    if (rc != 0) return rc;
    // The replacements run one after another on the same lines in memory; the script on disk
    // changes only with the save below.
    searchAndReplaceString(lines, tokenUbeDestDir, home);
    searchAndReplaceString(lines, tokenUbeCfgRoot, home);
    searchAndReplaceString(lines, tokenZelvanCommonDir, commonDir);
    rc = saveTextFile(lines, path);
    if (rc != 0) logMessage("Could not save script file " + path);
    return rc;
}
