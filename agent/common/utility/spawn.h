// Starting a program without a shell: the one place that forks and execs.
// Everything the child needs is prepared before fork; after it the child
// makes only async-signal-safe calls. The child starts with standard
// descriptors on /dev/null unless told otherwise, no other inherited
// descriptor, default signal dispositions and an empty signal mask.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zor {

struct SpawnOptions {
    static constexpr int kDevNull = -1;  // the descriptor is /dev/null
    static constexpr int kInherit = -2;  // the child keeps the parent's

    int stdinFd = kDevNull;
    int stdoutFd = kDevNull;
    int stderrFd = kDevNull;
    std::string cwd;            // empty: the parent's working directory
    bool newSession = false;    // setsid(): detached from the terminal and our group
    bool searchPath = false;    // a name without "/" is looked up along PATH, as execvp does
    std::string program;        // the file to run; empty: argv[0]
    // Environment changes for the child: a value sets, nullopt removes.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

// Starts argv[0] (or options.program) with argv. Returns the child's pid, or
// -1 with *error set to the errno of the step that failed: a failed exec is
// seen here (through a close-on-exec pipe) and its child already reaped;
// *childFailed (when given) tells that case from a failure before the child
// existed.
pid_t spawnProgram(const std::vector<std::string>& argv, const SpawnOptions& options, int* error,
                   bool* childFailed = nullptr);

// The environment the child would get: environ with the changes applied.
std::vector<std::string> childEnvironment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& changes);

}  // namespace zor
