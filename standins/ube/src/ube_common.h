// Shared helpers of the stand-in scanner component: where the component is
// installed, how its programs record what they were asked, and how they
// write their (optionally gzip-compressed) XML results.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace ube {

// Home directory of the installed component: the parent of the directory
// that holds the running program ("<home>/bin/<program>").
std::string componentHome();

// Appends one line "<program> <args...>" to the control log. The log is the
// file named by UBE_STANDIN_LOG when that is set, else "<home>/logs/control.log".
// With UBE_STANDIN_SHOW_LIBPATH set, the line also shows "\tLD_LIBRARY_PATH=<value>".
void recordCall(const std::string& program, const std::vector<std::string>& args);
// The same for a scanner program, only when UBE_STANDIN_LOG names a log: a
// test sees the arguments a scanner got before it checks them.
void recordScannerCall(const std::string& program, const std::vector<std::string>& args);

// Exit code chosen by the test environment for this call, or `fallback`.
// UBE_STANDIN_EXIT holds comma-separated rules "program[:firstarg]=code";
// the first rule that matches wins.
int chosenExit(const std::string& program, const std::vector<std::string>& args, int fallback);

// The value of the first rule of the environment variable `variable` (rules
// as in UBE_STANDIN_EXIT) that matches this call, or "".
std::string chosenValue(const char* variable, const std::string& program, const std::vector<std::string>& args);

// What a scanner program does first, for the tests that drive the agent:
// - with UBE_STANDIN_RECORD_DIR set, writes the file "call-<pid>" there:
//   "cwd=<dir>", "LD_LIBRARY_PATH=<value or (unset)>" and one "argv=<arg>"
//   line per argument, the program's path first;
// - with UBE_STANDIN_LOG set, appends its line there (recordScannerCall);
// - a rule of UBE_STANDIN_SIGNAL that matches ("ubehw=9") makes it kill
//   itself with that signal.
// UBE_STANDIN_SLOW rules ("ubesw=3000") give the milliseconds over which its
// result is then written, a piece at a time (slowWriteMs).
void scannerStart(const std::string& program, char** argv);
int slowWriteMs(const std::string& program, const std::vector<std::string>& args);

// Option words of a scanner command line: flags ("-zip") and options with one
// value ("-c file"). Returns false on an unknown word or a missing value.
struct Options {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    bool zip = false;
};
bool parseOptions(const std::vector<std::string>& args, const std::vector<std::string>& valued, Options& out);

// Escapes text for an XML attribute or element.
std::string xmlEscape(const std::string& text);

// Writes `bytes` to `path`, gzip-compressed when `gzip` is set; false on
// failure. With slowMs, the file is written in twenty pieces over that time.
bool writeResult(const std::string& path, const std::string& bytes, bool gzip, int slowMs = 0);

// Whole file, or false when it cannot be read.
bool readWhole(const std::string& path, std::string& out);

// Value of "key=value" in the component's config/Ube.properties, or "".
std::string ubeProperty(const std::string& key);

// Current UTC time as "YYYY-MM-DDTHH:MM:SSZ".
std::string utcNow();

// Prints "usage: ..." to standard error and returns the usage exit code 2.
int usageError(const std::string& program, const std::string& text);

}  // namespace ube
