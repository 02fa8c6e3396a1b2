// The in-process arrangement of the scanner runs' tests: a QAM_ROOT sandbox
// with the agent's directories, the agent cache and status word, the traces
// in a file, the child-process layer with a SIGCHLD listener (as in the
// daemon), and the stand-in scanner component installed under its home, its
// calls recorded. Everything is undone when the object goes away.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process.h"
#include "qamtest.h"

namespace scantest {

struct ScanSandboxOptions {
    std::string home = "/opt/zelvan/ube";  // the scanner component's home under the root
    std::string dataDir = "/var/qam/data"; // agent_base_data_dir under the root
    std::string traceLevel = "MAX";        // of the component trace loggers
};

// One recorded run of a stand-in scanner program.
struct ScannerCall {
    std::string cwd;
    std::string libraryPath;
    std::vector<std::string> argv;  // the program's path first
};

class ScanSandbox {
public:
    explicit ScanSandbox(const ScanSandboxOptions& options = {});
    ~ScanSandbox();
    ScanSandbox(const ScanSandbox&) = delete;
    ScanSandbox& operator=(const ScanSandbox&) = delete;

    const qamtest::QamRoot& root() const { return root_; }
    std::string home() const { return root_ / options_.home; }
    std::string bin() const { return home() + "/bin"; }
    std::string data() const { return root_ / options_.dataDir; }
    std::string scanner() const { return data() + "/scanner"; }
    std::string scannerDefault() const { return data() + "/scanner_default"; }
    std::string upload() const { return data() + "/upload"; }
    std::string cache() const { return data() + "/cache"; }
    std::string etc() const { return root_ / "/etc"; }

    // The traces written so far (every component logger and the trace-error logger).
    std::string trace() const;
    std::string errors() const;
    // The scanner runs recorded so far, in the order they started.
    std::vector<ScannerCall> calls() const;
    void clearCalls() const;
    // Names in the upload directory, sorted, without "." and "..".
    std::vector<std::string> uploadNames() const;

    // Sets an environment variable for the scanner programs until the end
    // of the sandbox (nullopt removes it).
    void setEnv(const std::string& name, const std::optional<std::string>& value);
    // A configuration file for the type at version (0: the default one).
    std::string writeConfig(int type, long version, const std::string& text = "<Config/>\n") const;
    // A catalogue file of a platform directory.
    std::string writeCatalog(const std::string& directory, long major, long minor) const;

private:
    qamtest::QamRoot root_;
    ScanSandboxOptions options_;
    std::map<std::string, std::optional<std::string>> savedEnv_;
    qamtest::SigchldListener reaper_;
};

// Digest of a file by the md5sum program, in uppercase.
std::string md5sumOf(const std::string& path);

}  // namespace scantest
