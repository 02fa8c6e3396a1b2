// Scanner control: running the component's control programs, the library
// path they get, the stop sequence, the common trace directories and the
// saving of the registry file.
#pragma once

#include <string>
#include <vector>

class Installer;
struct UbeIni;

// Puts home/bin in front of LD_LIBRARY_PATH for every program started later.
void setupUbeBinPath(const std::string& home);

// The text quoted for a POSIX shell: enclosed in single quotes, each single
// quote written as '\''.
std::string shellQuote(const std::string& text);

// Splits an argument text into words the way a shell would split the text
// that shellQuote and plain words make (blanks separate words, '...' is
// literal, a backslash takes the next character literally).
std::vector<std::string> splitArguments(const std::string& text);

// Runs one control program on an argument vector (no shell), with its
// standard descriptors on /dev/null, and waits for it. Returns the raw wait
// status (0 when it exited with 0), -1 when it could not be started.
int myExec(const std::string& program, const std::string& argumentText);

bool isNonFatalOk(int status);

// 0 stopped (or tolerated), 7 a step failed.
int stopUbeBeforeUpdate(const std::string& home, bool disable, bool stopFileSystem);

// Value of the first "common_trace_path=" line of a properties file, or "".
std::string readCommonTracePath(const std::string& propertiesFile);

// Creates the common directory and its UBE/logs directory; 0, or 13 when a
// mode change of single-user mode failed.
int updateCommonTracePath(Installer& inst, const std::string& home);

// Tells the component where its common trace directory is; the status of the ubecfg run.
int setCommonTracePath(Installer& inst, const std::string& home);

// Saves the registry record to the registry file of the current scope.
int saveUbeIni(Installer& inst, const UbeIni& ini);
