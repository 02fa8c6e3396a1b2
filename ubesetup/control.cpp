/*
 * Runs the component's control programs and prepares the library path, trace directories and
 * registry file around them. A program start goes through myExec, which cuts the argument text
 * into words with splitArguments and lets runWaiting fork, execute and wait; what comes back is a
 * raw wait status, so callers compare it with 0 and must not read it as an exit code.
 * setCommonTracePath ties the parts together: it creates the directories, extends the library
 * path, then tells ubecfg where the logs go.
 */
#include "control.h"

#include "common_dir.h"
#include "journal.h"
#include "names.h"
#include "registry.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The loader reads this variable when a program starts, so the change reaches children started
// afterwards and not the running process. Each further call adds another element in front.
void setupUbeBinPath(const std::string& home) {
    std::string value = makeFileName(home, qpkBinDir);
    // An empty element would make the loader search the current directory.
    if (const char* old = std::getenv("LD_LIBRARY_PATH"); old && *old) value += std::string(":") + old;
    ::setenv("LD_LIBRARY_PATH", value.c_str(), 1);
}

// For "it's" the result is 'it'\''s': the quote is closed, an escaped one is added, and a new
// quoted part opens. splitArguments turns this back into the single word "it's".
std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// The text -s key 'a b' gives three words, the last one "a b". Double quotes and other shell
// characters have no special meaning here.
std::vector<std::string> splitArguments(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // Tracks whether a word has begun, which an empty word cannot show: '' must still yield an
    // empty argument.
    bool inWord = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            size_t end = text.find('\'', i + 1);
            // An unclosed quote runs to the end of the text.
            if (end == std::string::npos) end = text.size();
            word.append(text, i + 1, end - i - 1);
            i = end;
        } else if (c == '\\' && i + 1 < text.size()) {
            // A backslash as the very last character does not get here and is kept as an ordinary
            // character.
            word += text[++i];
        } else {
            word += c;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

namespace {

// Starts program with argv and waits; everything the child needs is ready
// before fork, so the child only makes async-signal-safe calls.
int runWaiting(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // argv only borrows the strings, so program and args must stay unchanged until the fork.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        // The signal mask and ignored signals survive execv; without this reset the program could
        // start with signals blocked or ignored that it relies on.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
        ::execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, which would otherwise run or be written twice.
        _exit(127);
    }
    ::close(devnull);
    if (pid < 0) return -1;
    int status = 0;
    // A signal may interrupt the wait; giving up then would lose the status and leave the child
    // unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

}  // namespace

int myExec(const std::string& program, const std::string& argumentText) {
    // The logged line is the command a shell would have been given; the
    // program itself gets the same words as a vector, so no text of the
    // paths can ever be read as shell syntax.
    std::string shown = shellQuote(program);
    if (!argumentText.empty()) shown += " " + argumentText;
    shown += " >/dev/null 2>&1";
    int status = runWaiting(program, splitArguments(argumentText));
    logMessage("Exec '" + shown + "' returned " + std::to_string(status));
    return status;
}

// With ignoreNonFatalErrors set, any status passes, including -1 for a program that could not be
// started.
bool isNonFatalOk(int status) {
    return status == 0 || runFlags.ignoreNonFatalErrors;
}

// Runs the wanted steps in order and stops at the first failure that is not tolerated. If
// "-disable all" exits with 1 and neither ignore flag is set, status is 256, both shutdown steps
// are skipped and the result is 7.
int stopUbeBeforeUpdate(const std::string& home, bool disable, bool stopFileSystem) {
    const std::string ubecfg = makeFileName(home, ubecfgExe);
    struct Step {
        bool wanted;
        std::string program;
        const char* args;
    };
    const Step steps[] = {
        {stopFileSystem, makeFileName(home, ubefsExe), "-shutdown"},
        {disable, ubecfg, "-disable all"},
        {true, ubecfg, "-shutdown all -timeout 60 -force"},
        {true, ubecfg, "-shutdown all -timeout 120"},
    };
    int status = 0;
    // Captures status by reference, so each call judges the latest step; an unwanted step leaves
    // the status of the one before it.
    auto passes = [&] { return runFlags.ignoreUpdateErrors || isNonFatalOk(status); };
    for (const Step& s : steps) {
        if (!passes()) break;
        if (s.wanted) status = myExec(s.program, s.args);
    }
    return passes() ? 0 : 7;
}

std::string readCommonTracePath(const std::string& propertiesFile) {
    static const std::string key = "common_trace_path=";
    std::ifstream in(propertiesFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 998) line.resize(998);
        // The key must start the line and touch its "="; unlike keyOfLine, this comparison trims
        // nothing.
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        // For a value of blanks only, the search gives npos, npos + 1 wraps to 0, and the whole
        // value is erased.
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        return value;
    }
    return "";
}

int updateCommonTracePath(Installer& inst, const std::string& home) {
    const std::string common = getZelvanCommonDir();
    ScopedUmask umask;
    // Only the common directory itself is shared; the levels above it are
    // ordinary system directories.
    int rc = createPath(inst, common, 0755);
    // Stays 0 when the directory already exists, and an existing directory keeps the mode its
    // owner gave it.
    int levelsMade = 0;
    if (rc == FmOk) rc = createPathNew(inst, common, ZelvanCommonDirMode, &levelsMade);
    // Shared by the users of every product, in single-user mode too: it gets
    // its own mode whatever the install umask.
    if (rc == FmOk && levelsMade > 0) changeFileMode(inst, common, ZelvanCommonDirMode);
    logMessage("Updated Zelvan Common Dir='" + common + "' result=" + std::to_string(rc));
    const std::string ubeDir = makeFileName(common, ubeCommonDir);
    const std::string logs = makeFileName(ubeDir, logDir);
    rc = createPathNew(inst, logs, CommonLogDirMode, nullptr);
    logMessage("Updated UBE Common Logs Dir='" + logs + "' result=" + std::to_string(rc));
    // Up to here failures are only logged: outside single-user mode the result is 0 whatever they
    // were.
    if (!runFlags.applySingleUserMode) return 0;

    int result = 0;
    for (const auto& dir : {ubeDir, logs}) {
        // A failure is noted but does not end the loop, so the second directory still gets its
        // mode.
        if (changeFileMode(inst, dir, CommonLogDirMode) != 0) result = FmCannotChangeMode;
    }
    std::string custom = readCommonTracePath(makeFileName(makeFileName(home, qpkCfgDir), ubeProps));
    if (!custom.empty() && custom != logs) {
        logMessage("Updating logs dir='" + custom + "'");
        int created = 0;
        createPathNew(inst, custom, CommonLogDirMode, &created);
        // Fix exactly the levels this run created, from the deepest upwards.
        std::string level = custom;
        // With "/a/b/c" and two levels created, "/a/b/c" and "/a/b" are changed and "/a" is left
        // alone. The walk stops before the root, and failures here do not affect the result.
        for (int i = 0; i < created && !level.empty(); ++i) {
            changeFileMode(inst, level, CommonLogDirMode);
            size_t slash = level.find_last_of('/');
            if (slash == std::string::npos || slash == 0) break;
            level.resize(slash);
        }
    }
    return result;
}

int setCommonTracePath(Installer& inst, const std::string& home) {
    const std::string common = getZelvanCommonDir();
    updateCommonTracePath(inst, home);
    const std::string logs = makeFileName(makeFileName(common, ubeCommonDir), logDir);
    setupUbeBinPath(home);
    // Quoting keeps a path with blanks as one word when myExec splits the text again.
    int status = myExec(makeFileName(home, ubecfgExe), "-s common_trace_path " + shellQuote(logs));
    logMessage("Setting common trace path='" + common + "' result=" + std::to_string(status));
    return status;
}

// The file depends on runFlags.localInstall, so the scope must be settled before this call.
int saveUbeIni(Installer& inst, const UbeIni& ini) {
    const std::string path = getUbeIniFilename(runFlags.localInstall);
    logMessage("Saving INI file to " + path);
    return saveUbeIniToFile(inst, path, ini);
}
