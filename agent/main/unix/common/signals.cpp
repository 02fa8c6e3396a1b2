#include "agent/main/unix/common/signals.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/unix/common/system_unix_child.h"
#include "agent/common/utility/zor_thread.h"
#include "agent/main/daemon_options.h"
#include "agent/main/commands.h"
#include "agent/main/seams.h"
#include "agent/main/unix/common/daemon.h"

ZorThread* cmd_thread = nullptr;
ZorThread* listener_thread = nullptr;

namespace {

// The signals the listener takes and the action each runs in its context.
struct SignalAction {
    int signal;
    void (*action)(int);
};
constexpr SignalAction kActions[] = {
    {SIGHUP, reload_handler},
    {SIGTERM, stop_handler},
    {SIGCHLD, child_handler},
};

// Sent to the listener thread alone to end its wait early (a stop request).
int wakeSignal() { return SIGRTMIN; }

// The listener's thread once it runs, for the wake-up.
std::atomic<bool> listenerKnown{false};
std::atomic<pthread_t> listenerId{};

sigset_t waitedSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const SignalAction& a : kActions) sigaddset(&set, a.signal);
    sigaddset(&set, wakeSignal());
    return set;
}

// Installed for the waited signals so that none of them is ever discarded
// as ignored (SIGCHLD's default); they stay blocked, so it never runs.
void keepPending(int) {}

// Stops a thread object and frees it, waiting until its run has ended.
void stopAndClean(ZorThread*& thread, const char* name) {
    while (stopZorThread(thread) == 1)
        ZOR_TRACE_MIN(ZOR_COMP_START_STOP, " - Waiting for the %s thread to end", name);
    if (cleanZorThread(thread) != 0) ZOR_ERROR(ZOR_COMP_START_STOP, "Error cleaning the %s thread", name);
    thread = nullptr;
}

}  // namespace

void block_signals() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
}

void enable_signals() {
    struct sigaction action {};
    action.sa_handler = keepPending;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const SignalAction& a : kActions) sigaction(a.signal, &action, nullptr);
    sigaction(wakeSignal(), &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    // The waited signals stay blocked for sigtimedwait; all others take their
    // default action here, the one thread that lets them in.
    const sigset_t waited = waitedSignals();
    pthread_sigmask(SIG_SETMASK, &waited, nullptr);
}

void reload_handler(int) { reload_configuration_file(); }

void stop_handler(int) { stopAgent(); }

void child_handler(int) { zor_child_exited(); }

int zorAgentSignalsListenerInit() { return 0; }

int zorAgentSignalsListenerClose() { return 0; }

void zorAgentSignalsListenerWake() {
    if (listenerKnown.load()) pthread_kill(listenerId.load(), wakeSignal());
}

int zorAgentSignalsListenerFunction() {
    // Read once: the main thread forgets the handle only after this thread
    // has ended.
    ZorThread* const self = listener_thread;
    listenerId.store(pthread_self());
    listenerKnown.store(true);
    enable_signals();
    const sigset_t waited = waitedSignals();
    for (;;) {
        // A stop asked before the wait is seen here; one asked during it
        // wakes the wait.
        int status = ZOR_THREAD_RUNNING;
        getZorThreadStatus(self, &status);
        if (status == ZOR_THREAD_STOPPED) break;
        if (status == ZOR_THREAD_WAKE_UP) setZorThreadStatus(self, ZOR_THREAD_RUNNING);

        const timespec turn{ZOR_LISTENER_TURN_SECONDS, 0};
        siginfo_t info{};
        const int signal = sigtimedwait(&waited, &info, &turn);
        if (signal < 0 && errno != EAGAIN && errno != EINTR) {
            ZOR_ERROR(ZOR_COMP_START_STOP, "ERROR - signals listener thread after sleeping");
            listenerKnown.store(false);
            return -1;
        }
        ZOR_TRACE_MAX(ZOR_COMP_START_STOP, "Signals listener thread woken up");
        for (const SignalAction& a : kActions)
            if (a.signal == signal) a.action(signal);
        // The stop's own wake-up is seen at the top of the loop; a wake-up
        // that asked for nothing is only traced.
        if (signal == wakeSignal()) {
            int woken = ZOR_THREAD_RUNNING;
            getZorThreadStatus(self, &woken);
            if (woken == ZOR_THREAD_RUNNING)
                ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Signaled normal state in signals listener thread");
        }
    }
    listenerKnown.store(false);
    return 0;
}

int zorAgentInitThreads() {
    if (setZorThreadStackSize() != 0) ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Error setting up thread stack");
    cmd_thread = createZorThread(zorAgentInitCommands, zorAgentCommandsFunction, nullptr, zorAgentCleanCommands);
    if (cmd_thread == nullptr) ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Error creating commands thread");
    listener_thread = createZorThread(zorAgentSignalsListenerInit, zorAgentSignalsListenerFunction,
                                      zorAgentSignalsListenerWake, zorAgentSignalsListenerClose);
    if (listener_thread == nullptr) ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Error init signals listener thread");
    return 0;
}

int zorAgentStartThreads() {
    if (cmd_thread != nullptr && startZorThread(cmd_thread) != 0)
        ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Error starting the commands thread");
    if (listener_thread != nullptr && startZorThread(listener_thread) != 0)
        ZOR_TRACE_MIN(ZOR_COMP_START_STOP, "Error starting signals listener thread");
    return 0;
}

int zorAgentStopThreads() {
    if (listener_thread != nullptr) {
        ZOR_TRACE_MIN(ZOR_COMP_START_STOP, " - Stopping signals listener thread");
        stopAndClean(listener_thread, "signals listener");
    }
    zorScanInventoryCommandStop();
    if (cmd_thread != nullptr) {
        ZOR_TRACE_MIN(ZOR_COMP_START_STOP, " - Stopping commands thread");
        stopAndClean(cmd_thread, "commands");
    } else {
        ZOR_ERROR(ZOR_COMP_START_STOP, "Commands thread ALIVE");
    }
    return 0;
}
