// The daemon's start at each security level with the stand-in toolkit: the
// prerequisite script (absent, failing, untrusted, passing), the FIPS
// setting, and what "-g" reports.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "agent_sandbox.h"
#include "certs.h"
#include "process.h"

namespace {

using qamtest::AgentSandbox;

// Runs each row of one table against a fresh sandboxed agent. The row decides the security level,
// the FIPS value and what is planted as the prerequisite script; the agent is then started with
// "-g" and judged by exit code, printed message, the record the script leaves, and the trace. A
// daemon that started is stopped before the trace is read, so the trace also covers the shutdown.
constexpr const char* kBrelokMissing =
    "VIVAR029W The agent has been successfully installed but cannot start. Prerequisites that are needed for the "
    "Brelok software that manages secure data communications (SSL) are missing.";
constexpr const char* kStartError = "VIVAR016E - An error occurred starting the agent.";
constexpr const char* kStarted = "VIVAR001I Agent started successfully.";

// Passes exits 0 and Fails exits 3. GroupWritable and Link hold a script that would exit 0, so a
// refusal there comes from the file's mode or the link, not from the script's result.
enum class Script { Absent, Passes, Fails, GroupWritable, Link };

struct Case {
    const char* what;
    int level;
    Script script;
    const char* fips;
    int exitCode;
    const char* message;
    // Judged by whether the record file exists. It separates the two ways to reach exit code 58: a
    // script that ran and failed, and one that was missing or refused before running.
    bool scriptRuns;
};

// The second row plants a failing script at level 0 and still expects a start, which shows that
// the result is not consulted there.
const Case kCases[] = {
    {"plain, no script", 0, Script::Absent, "n", 0, kStarted, false},
    {"plain, the script is not run", 0, Script::Fails, "n", 0, kStarted, false},
    {"server authentication, no script", 1, Script::Absent, "n", 58, kBrelokMissing, false},
    {"server authentication, script exits 3", 1, Script::Fails, "n", 58, kBrelokMissing, true},
    {"server authentication, script passes", 1, Script::Passes, "n", 0, kStarted, true},
    {"client authentication, script passes", 2, Script::Passes, "n", 0, kStarted, true},
    {"client authentication, script writable by the group", 2, Script::GroupWritable, "n", 58, kBrelokMissing, false},
    {"client authentication, script through a link", 2, Script::Link, "n", 58, kBrelokMissing, false},
    {"FIPS setting yes", 0, Script::Absent, "yes", 2, kStartError, false},
};

// A script that records that it ran (and with how many arguments), writes
// three lines and exits with code.
std::string scriptText(const std::string& record, int code) {
    // The shell expands $# when the script runs, and the redirection creates the record. The last
    // printf leaves its text without a newline, so the trace check can tell finished lines from an
    // unfinished tail. The record path sits in single quotes and so must not contain one.
    return "#!/bin/sh\necho \"args=$#\" > '" + record + "'\necho 'first line'\necho \"second line\"\n" +
           "printf 'no line end'\nexit " + std::to_string(code) + "\n";
}

std::string caCertificate() {
    // Both objects are static, so the certificates are made once, on the first call, and shared by
    // later rows. The tree is declared first because the PKI lives inside it and must be destroyed
    // before it.
    static qamtest::TempTree tree;
    static const qamtest::TestPki pki(tree.path() + "/pki");
    return qamtest::readFile(pki.caCert());
}

TEST(ServiceStart, PrerequisitesAndFipsAtEachSecurityLevel) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        AgentSandbox box({.securityLevel = c.level, .keys = {{"fips_enabled", c.fips}, {"trace_level", "MAX"}}});
        const std::string script = box.toolkitDir() + "/brelok_precheck";
        const std::string record = box.root() / "/precheck.record";
        ::unlink(script.c_str());
        switch (c.script) {
            case Script::Absent:
                break;
            case Script::Passes:
                qamtest::writeFile(script, scriptText(record, 0), 0700);
                break;
            case Script::Fails:
                qamtest::writeFile(script, scriptText(record, 3), 0700);
                break;
            case Script::GroupWritable:
                // The chmod that follows sets the group write bit whatever the umask is; a umask
                // of 022 would turn a creation mode of 0770 into 0750 and the case would test
                // nothing.
                qamtest::writeFile(script, scriptText(record, 0), 0770);
                ::chmod(script.c_str(), 0770);
                break;
            case Script::Link:
                qamtest::writeFile(box.root() / "/real_precheck", scriptText(record, 0), 0700);
                ASSERT_EQ(::symlink((box.root() / "/real_precheck").c_str(), script.c_str()), 0);
                break;
        }
        // The CA certificate the installation drops beside the key database.
        if (c.level > 0) qamtest::writeFile(box.dataDir() + "/keydb/cert.arm", caCertificate(), 0644);
        const qamtest::RunResult r = box.run({"-g"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(qamtest::exists(record), c.scriptRuns);
        if (c.scriptRuns) {
            // The script truncates its record on each run, so this checks the number of arguments,
            // not the number of runs.
            EXPECT_EQ(qamtest::readFile(record), "args=0\n");
        }
        if (c.exitCode == 0) {
            EXPECT_EQ(box.stopDaemon().exitCode, 5);
        } else {
            EXPECT_EQ(box.daemonPid(), 0);
        }
        const std::string trace = qamtest::readFile(box.traceFile());
        // The level 0 row also uses Script::Fails but never runs it, so scriptRuns is needed as
        // well.
        if (c.script == Script::Fails && c.scriptRuns) {
            EXPECT_NE(trace.find("stdout: \"first line\""), std::string::npos) << trace;
            EXPECT_NE(trace.find("stdout: \"second line\""), std::string::npos);
            EXPECT_EQ(trace.find("no line end"), std::string::npos);
            EXPECT_NE(trace.find("return code is not zero (rc=3)"), std::string::npos);
        }
        if (c.exitCode == 0) {
            EXPECT_NE(trace.find("Build level is: 7.2.2.27"), std::string::npos) << trace;
        }
        // Plain communication loads no toolkit library for TLS.
        if (c.level == 0) {
            EXPECT_EQ(trace.find("hvt_environment_open ="), std::string::npos);
        }
        // The std::string makes this compare text; two const char pointers would be compared by
        // address.
        if (c.fips == std::string("yes")) {
            EXPECT_NE(trace.find("startServiceCMD : Bad fips enabled tag value: yes"), std::string::npos);
        }
    }
}

}  // namespace
