// Signals and the daemon's long-lived threads. The daemon's main thread
// blocks every signal before any other thread exists, so every thread
// inherits the blocked mask; the signal-listener thread takes SIGHUP,
// SIGTERM and SIGCHLD with sigtimedwait and runs their actions in its own
// context (SIGPIPE is ignored). The commands and listener threads are
// created, started and stopped here as a group.
#pragma once

#include <csignal>

struct ZorThread;

// The commands thread (scheduler) and the signal listener; NULL when not
// created or once stopped.
extern ZorThread* cmd_thread;
extern ZorThread* listener_thread;

// Seconds of one sigtimedwait turn of the listener.
inline constexpr int ZOR_LISTENER_TURN_SECONDS = 10;

// Blocks every signal but SIGKILL and SIGSTOP in the calling thread.
void block_signals();
// Installs the signal dispositions and gives the calling thread (the
// listener) its mask: the signals it waits for stay blocked, every other
// signal keeps its default action.
void enable_signals();
// The actions, run by the listener: "-reload", stop, reap children.
void reload_handler(int signal);
void stop_handler(int signal);
void child_handler(int signal);

int zorAgentSignalsListenerInit();
int zorAgentSignalsListenerClose();
// The listener's body: 0 when asked to stop, -1 on a wait error.
int zorAgentSignalsListenerFunction();
// Wakes the listener out of its wait (its thread's stop callback).
void zorAgentSignalsListenerWake();

// Creates the two thread objects; 0.
int zorAgentInitThreads();
// Starts the commands thread, then the listener; 0.
int zorAgentStartThreads();
// Stops and frees the listener, stops the inventory thread, stops and frees
// the commands thread; 0.
int zorAgentStopThreads();
