// Test support shared by every subsystem's tests: temporary trees, a QAM_ROOT
// sandbox and running a child program with its output captured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scoped_env.h"

namespace qamtest {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes away. Removal never follows symbolic links.
class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& path() const { return path_; }
    // Absolute path of a name inside the tree.
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

    // Writes a file (creating its parent directories) and returns its path.
    std::string write(const std::string& rel, const std::string& bytes, unsigned mode = 0644) const;
    // Creates a directory and its parents and returns its path.
    std::string mkdirs(const std::string& rel, unsigned mode = 0755) const;

private:
    std::string path_;
};

// Sets QAM_ROOT to a fresh temporary tree for the life of the object and
// restores the previous value afterwards.
class QamRoot {
public:
    QamRoot();
    ~QamRoot();
    QamRoot(const QamRoot&) = delete;
    QamRoot& operator=(const QamRoot&) = delete;

    const TempTree& tree() const { return tree_; }
    const std::string& path() const { return tree_.path(); }
    // The real path of a fixed absolute path such as "/etc/ube.ini".
    std::string operator/(const std::string& abs) const { return tree_.path() + abs; }

private:
    TempTree tree_;
    ScopedEnv root_;
};

// Result of a finished child program.
struct RunResult {
    int exitCode = -1;      // exit status, or -1 when it did not exit normally
    int termSignal = 0;     // signal that ended it, 0 when it exited
    bool timedOut = false;  // killed because it ran past the time limit
    std::string out;        // everything it wrote to standard output
    std::string err;        // everything it wrote to standard error
};

struct RunOptions {
    std::string input;                                  // written to its standard input
    std::map<std::string, std::optional<std::string>> env;  // set (value) or unset (nullopt)
    std::string cwd;                                    // working directory, empty for ours
    int timeoutSeconds = 60;                            // then SIGKILL
};

// Runs argv[0] (a path) with execv and waits for it. The child gets its own
// process group, which is killed whole on a time-out so nothing outlives a test.
RunResult run(const std::vector<std::string>& argv, const RunOptions& opts = {});

// Runs body in a forked child whose file-size limit is bytes, with SIGXFSZ
// ignored, so that a write past the limit fails (EFBIG) as on a full disk.
// The child's exit code (body's result, 0-255), or -1 when it did not exit.
int inChildWithFileSizeLimit(size_t bytes, const std::function<int()>& body);

// Writes a whole file (creating its parent directories, never through a final
// link) with the mode; throws std::runtime_error when it cannot.
void writeFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);

// Installs the agent's default logging properties as the deployment tool
// does: the repository's file is copied to
// <installDir>/utilities/default/qamlog.properties inside the sandbox and
// <root>/etc/qamlog.properties is made a symbolic link to it. installDir is
// the installation directory as the system names it (under the root).
// Returns the real path of the link; throws std::runtime_error on failure.
std::string installLogProperties(const QamRoot& root, const std::string& installDir = "/opt/qam");

// A logging properties text for tests: every component trace logger of the
// agent at DEBUG_MAX into traceFile and, unless errorFile is empty, the
// trace-error logger into errorFile, in the trace-line layout.
std::string traceLogProperties(const std::string& traceFile, const std::string& errorFile = "");

// Reads a whole file; throws std::runtime_error when it cannot.
std::string readFile(const std::string& path);
bool exists(const std::string& path);
// Mode bits (st_mode & 07777) of a path, not following a final link; -1 if absent.
int modeOf(const std::string& path);

}  // namespace qamtest
