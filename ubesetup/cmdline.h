// The command line of ubesetup: the commands, the options and the usage text.
#pragma once

#include <string>
#include <vector>

struct UbeIni;

// The commands: status report, install or upgrade, removal.
extern const char* const commandQuery;    // "t"
extern const char* const commandInstall;  // "i"
extern const char* const commandRemove;   // "r"

struct CommandLine {
    std::string command;     // commandInstall or commandRemove
    std::string exploiter;   // the exploiter id
    std::string targetDir;   // value of the last "-d"
    bool privateMode = false;
    std::string privateCommand;  // the command as first given, for "-p"
    int installTypeCount = 0;    // "-l" and "-g" given in all
};

// Prints the usage text on standard output.
void usage();

// The three file-system scanner providers, as a '|'-list.
const std::string& providerList();

// Reads the command and the options (args without the program name) and
// applies the options to the run's settings. Returns -1 when the run goes
// on, else the exit code, its messages written.
int parseCommandLine(const std::vector<std::string>& args, CommandLine& cl);

// The record of what this run installs: version and build date from the
// build identity, the exploiter id.
UbeIni packageRecord(const std::string& exploiter);

// Whether a directory may hold an installation: absolute and, after
// normalisation (and as the path resolves when it exists), neither the root
// nor exactly one of /bin, /etc, /lib, /sbin, /usr and /var (nor those of
// the QAM_ROOT tree); directories below them are allowed.
bool isAcceptableInstallDir(const std::string& dir);

// Whether an exploiter id can be stored in the registry: no ":" (the list
// separator), no "=" (the key separator) and no control character.
bool hasListSeparator(const std::string& id);
bool isStorableExploiterId(const std::string& id);
