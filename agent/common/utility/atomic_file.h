// The atomic rewrite of persistent files: the new bytes go to a temporary
// file in the target's directory, are synced, and are renamed over the old
// file, so a crash, a full disk or a failed write leaves the old file whole.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "agent/common/utility/fd.h"

namespace zor {

struct AtomicFileOptions {
    mode_t mode = 0600;         // mode of a file that does not exist yet
    bool keepExisting = true;   // an existing target keeps its owner and mode
    // Name of the temporary file before its random part; empty: "." and the
    // target's name. A directory that others scan by name (the upload
    // directory) needs a name its readers never pick.
    std::string tempPrefix;
    // The commit never replaces an existing target: it fails with EEXIST and
    // leaves both files as they were.
    bool noReplace = false;
};

// A replacement being written. Write through fd(), then commit(); a file
// never committed is removed when the object goes away, and the target is
// untouched.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(AtomicFile&&) noexcept;
    AtomicFile& operator=(AtomicFile&&) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file beside target (never through a link).
    // 0, or an errno value.
    int open(const std::string& target, const AtomicFileOptions& options = {});
    int fd() const { return fd_.get(); }
    const std::string& tempPath() const { return temp_; }
    // Syncs, gives the file its final owner and mode, renames it over the
    // target (links it there with noReplace) and syncs the directory. 0, or
    // an errno value (the target is then untouched and the temporary file
    // removed).
    int commit();
    // Drops the temporary file.
    void abandon();

private:
    UniqueFd fd_;
    std::string target_;
    std::string temp_;
    AtomicFileOptions options_;
};

// Replaces the file at path with bytes. 0, or an errno value.
int atomicRewrite(const std::string& path, std::string_view bytes, const AtomicFileOptions& options = {});

// Makes linkPath a symbolic link to target, replacing whatever file or link
// stood there in one rename (the link is made under a temporary name beside
// it first), so the name never goes missing and nothing is followed.
// 0, or an errno value (linkPath then untouched).
int atomicSymlink(const std::string& linkPath, const std::string& target);

}  // namespace zor
