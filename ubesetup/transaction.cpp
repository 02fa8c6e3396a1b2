/*
 * Journals file changes in the order they happen, so that a run can either be confirmed or undone.
 * Entries appended by logEvent, or read back from the text form, stay in eventLog until a commit
 * or rollback consumes and clears them. Look-ups by path go through a bitmask index that is filled
 * from the journal on demand, so whatever empties the journal here resets the index too. The
 * variable table is separate from the journal and serves only text substitution.
 */
#include "transaction.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "fileio.h"
#include "journal.h"

namespace {

const char* const VariablePrefix = "$";

// Compares device and inode without following symbolic links. If either path cannot be examined
// the answer is false, so rollback then tries the rename.
bool isSameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

char letterOf(int op) {
    switch (op) {
        case OpBackedUp: return 'B';
        case OpCreated: return 'C';
        case OpDirCreated: return 'D';
        default: return ' ';
    }
}

}  // namespace

void logEvent(std::vector<EventLogEntry>& eventLog, EventLogOp op, const std::string& path) {
    eventLog.push_back(EventLogEntry{op, path});
}

int Installer::commitEventLog() {
    for (const EventLogEntry& entry : eventLog) {
        if (entry.op == OpBackedUp) std::remove(getBackupName(*this, entry.path).c_str());
    }
    eventLog.clear();
    recorded_.clear();
    indexed_ = 0;
    return 0;
}

int Installer::rollbackEventLog() {
    // Reverse order matters: for "B f" then "C f", the new f is removed first and the backup then
    // renamed to f. Likewise, files created in a new directory go before the directory itself.
    for (auto it = eventLog.rbegin(); it != eventLog.rend(); ++it) {
        switch (it->op) {
            case OpBackedUp: {
                // A backup kept as a second link of a file that was then never
                // replaced is that very file: only the second name goes.
                const std::string kept = getBackupName(*this, it->path);
                // A rename between two links of one file succeeds without doing anything, which
                // would leave the backup name behind.
                if (isSameFile(kept, it->path)) std::remove(kept.c_str());
                else std::rename(kept.c_str(), it->path.c_str());
                break;
            }
            case OpCreated:
                std::remove(it->path.c_str());
                break;
            case OpDirCreated:
                removeDirectory(it->path);
                break;
        }
    }
    eventLog.clear();
    recorded_.clear();
    indexed_ = 0;
    return 0;
}

int Installer::saveEventLogToFile(const std::string& fileName) const {
    std::string text;
    for (const EventLogEntry& entry : eventLog) {
        text += letterOf(entry.op);
        text += ' ';
        text += entry.path;
        text += '\n';
    }
    return writeWholeFile(fileName, text, 0644);
}

int Installer::loadEventLogFromFile(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return FmCannotOpenForReading;
    // Cleared only once the file is open, so a failed open leaves the current journal untouched.
    eventLog.clear();
    recorded_.clear();
    indexed_ = 0;
    std::string line;
    while (std::getline(in, line)) {
        // The shortest entry is a letter, a separator and a one-character path, as in "C x".
        if (line.size() < 3) return FmCannotReadFile;
        EventLogOp op;
        switch (line[0]) {
            case 'B': op = OpBackedUp; break;
            case 'C': op = OpCreated; break;
            case 'D': op = OpDirCreated; break;
            default: return FmCannotReadFile;
        }
        logEvent(eventLog, op, line.substr(2));
    }
    return FmOk;
}

unsigned Installer::recordedFor(const std::string& path) const {
    // The journal only grows between commits and rollbacks; when it is
    // shorter than what was indexed, or its last indexed entry changed, it
    // was emptied and refilled, and the index starts over.
    if (indexed_ > eventLog.size() ||
        (indexed_ > 0 && recorded_.find(eventLog[indexed_ - 1].path) == recorded_.end())) {
        recorded_.clear();
        indexed_ = 0;
    }
    for (; indexed_ < eventLog.size(); ++indexed_) {
        // Operations on one path accumulate as bits: a backup (1) followed by a creation (2) gives
        // 3.
        recorded_[eventLog[indexed_].path] |= static_cast<unsigned>(eventLog[indexed_].op);
    }
    auto it = recorded_.find(path);
    return it == recorded_.end() ? 0u : it->second;
}

bool Installer::hasJournaled(const std::string& path) const {
    // A path recorded only as a created directory gives 4 & 3 = 0, hence false.
    return (recordedFor(path) & (OpBackedUp | OpCreated)) != 0;
}

bool Installer::wasCreated(const std::string& path) const {
    return (recordedFor(path) & OpCreated) != 0;
}

// The pointer refers into the vector, so adding a variable can invalidate it.
std::pair<std::string, std::string>* Installer::lookupVariable(const std::string& name) {
    for (auto& variable : variables) {
        if (variable.first == name) return &variable;
    }
    return nullptr;
}

void Installer::setVariable(const std::string& name, const std::string& value) {
    if (auto* variable = lookupVariable(name)) {
        variable->second = value;
    } else {
        variables.emplace_back(name, value);
    }
}

// An unknown name and an empty value both give ""; lookupVariable tells them apart.
std::string Installer::getVariable(const std::string& name) const {
    for (const auto& variable : variables) {
        if (variable.first == name) return variable.second;
    }
    return "";
}

int Installer::resolveVariables(std::string* text) const {
    if (!text) return 0;
    int count = 0;
    for (const auto& [name, value] : variables) {
        const std::string reference = VariablePrefix + name;
        // The search resumes after the inserted value, so a value containing its own reference
        // cannot loop forever. Later variables rescan the whole text: with A = "$B" and then B =
        // "x", "$A" becomes "$B", then "x", and the count is 2.
        for (size_t pos = text->find(reference); pos != std::string::npos;
             pos = text->find(reference, pos + value.size())) {
            text->replace(pos, reference.size(), value);
            ++count;
        }
    }
    return count;
}
