// Child programs that keep running beside a test (servers, proxies): each in a
// process group of its own, killed whole when its owner goes away.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <thread>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qamtest {

// Milliseconds of the monotonic clock, for deadlines.
int64_t monotonicMs();

// The environment of this process with the given variables set (value) or
// removed (nullopt), as "NAME=value" entries.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::optional<std::string>>& changes);

// Forks and execs argv[0] (a path) in a new process group with an empty signal
// mask and default dispositions; in, out and err become its standard
// descriptors (-1: /dev/null). Everything is prepared before the fork. With
// dieWithParent the child is killed when the thread that started it ends, so
// a test that crashes leaves no server behind.
pid_t spawnInOwnGroup(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& cwd, int in, int out, int err, bool dieWithParent = false);

struct BackgroundOptions {
    std::map<std::string, std::optional<std::string>> env;  // set (value) or unset (nullopt)
    std::string cwd;          // working directory, empty for ours
    bool pipeStdout = false;  // standard output readable with readLine
    std::string logFile;      // standard error (and output unless piped) go here; empty: /dev/null
};

// Started with dieWithParent: keep the object on the thread that made it.
class BackgroundProcess {
public:
    BackgroundProcess(const std::vector<std::string>& argv, const BackgroundOptions& opts = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    // One line of its standard output without the line end, or nullopt when
    // none came within the time or the output ended.
    std::optional<std::string> readLine(int timeoutMs);
    // False once it has ended (it is then reaped).
    bool running();
    // Kills its whole process group and reaps it; safe to call twice.
    void stop();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

// The daemon's arrangement for child processes: SIGCHLD blocked in the
// creating thread (and so in the threads it starts afterwards) and taken by
// one listener thread, which does nothing but call onChild (the
// child-process layer's reaper).
class SigchldListener {
public:
    explicit SigchldListener(std::function<void()> onChild);
    ~SigchldListener();
    SigchldListener(const SigchldListener&) = delete;
    SigchldListener& operator=(const SigchldListener&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
    sigset_t saved_;
};

}  // namespace qamtest
