// A QAM_ROOT sandbox laid out as the product's installation procedure
// leaves it before it runs qamconf: the installation directory with the
// agent (the recording stand-in), the scanner installer and its package and
// the default files, the key directories, and the boot directories under
// /etc. Tests run the built qamconf in it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qamtest.h"
#include "recording.h"

namespace qamconftest {

// The exact standard output of each message row the tool shows.
extern const std::map<int, std::string> kRowText;

// A previous release's configuration file for load mode 1 to 9 (or 0 for
// the current release), naming installDir and dataDir.
std::string oldIniText(int mode, const std::string& installDir, const std::string& dataDir);

class Sandbox {
public:
    Sandbox();

    qamtest::QamRoot root;
    std::string install;  // the installation directory, ending in '/'
    std::string record;   // where the stand-ins record their calls

    // A fixed path ("/etc/qamagent.ini") inside the sandbox.
    std::string at(const std::string& fixedPath) const { return root / fixedPath; }
    // Runs qamconf with args, as root when the test runs as root.
    qamtest::RunResult run(const std::vector<std::string>& args, qamtest::RunOptions options = {}) const;
    // The same as the user nobody made root of a user namespace of its own:
    // qamconf sees itself as root, yet can change nothing outside the
    // sandbox (which it is given). For runs that could remove the wrong
    // tree if the tool were at fault.
    qamtest::RunResult runConfined(const std::vector<std::string>& args) const;
    // Runs qamconf in a private mount namespace after shellSetup (a shell
    // text run there first, with "$1" the sandbox). Once qamconf ended,
    // keep (a directory of the sandbox) is copied to keep + ".after", so that
    // a mount's content can be looked at.
    qamtest::RunResult runInMountNamespace(const std::string& shellSetup, const std::string& keep,
                                           const std::vector<std::string>& args) const;

    // Writes the response file and returns its path.
    std::string response(const std::string& text) const;
    // Writes the previous configuration file.
    void oldIni(const std::string& text) const;
    // What the stand-ins recorded, in order.
    std::vector<qamtest::StubCall> calls() const { return qamtest::readStubCalls(record); }
    // The exit codes of the agent's options ("-g 2\n").
    void agentCodes(const std::string& lines) const;
    // Puts the recording stand-in in place of the scanner installer.
    void stubUbesetup(const std::string& codes = "") const;
};

// Whether this process may make a mount namespace and mount a tmpfs in it.
bool canMount();

// Skips the test unless it runs as root (qamconf refuses to run otherwise).
#define QAMCONF_REQUIRE_ROOT()                                      \
    do {                                                            \
        if (::geteuid() != 0) GTEST_SKIP() << "qamconf runs as root"; \
    } while (0)

}  // namespace qamconftest
