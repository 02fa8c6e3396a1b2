// The installer transaction: a journal of the file changes of one run, with
// commit (drop the backups) and rollback (undo in reverse order), its text
// form and a small table of named variables.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

enum EventLogOp : int {
    OpBackedUp = 1,    // path was moved or copied to path + ".bak"
    OpCreated = 2,     // path was created or written
    OpDirCreated = 4,  // directory path was created
};

struct EventLogEntry {
    EventLogOp op;
    std::string path;
};

// Appends (op, path) to the journal; called right after the change succeeded.
void logEvent(std::vector<EventLogEntry>& eventLog, EventLogOp op, const std::string& path);

class Installer {
public:
    bool backup = false;
    std::vector<EventLogEntry> eventLog;
    std::vector<std::pair<std::string, std::string>> variables;

    // Deletes every backup of the journal, first recorded first, then
    // empties it. Always 0. (The registry file is saved last, so until a
    // commit is complete its backup is there to roll an interrupted run back.)
    int commitEventLog();
    // Undoes the journal from its last entry to its first, ignoring failures,
    // then empties it. Always 0.
    int rollbackEventLog();

    // One line "%c %s\n" per entry (B, C, D, or a blank for another op).
    // 0, or an FmError code when the file cannot be written.
    int saveEventLogToFile(const std::string& fileName) const;
    // 0, 1 when the file cannot be opened, 4 at the first malformed line
    // (entries read before it stay).
    int loadEventLogFromFile(const std::string& fileName);

    // True when this transaction already recorded a backup or a creation of
    // path: its state before the run is then already safe (or it had none),
    // so a second write must not take another backup.
    bool hasJournaled(const std::string& path) const;
    // True when the journal already records path as created or written.
    bool wasCreated(const std::string& path) const;

    std::pair<std::string, std::string>* lookupVariable(const std::string& name);
    void setVariable(const std::string& name, const std::string& value);
    std::string getVariable(const std::string& name) const;
    // Replaces "$" + name by the value for every variable in insertion order;
    // returns the number of replacements (0 for a null text).
    int resolveVariables(std::string* text) const;

private:
    // The operations the journal recorded for each path, brought up to date
    // with eventLog before each look-up, so that a look-up costs the same
    // however long the journal has grown.
    unsigned recordedFor(const std::string& path) const;
    mutable std::unordered_map<std::string, unsigned> recorded_;
    mutable size_t indexed_ = 0;
};
