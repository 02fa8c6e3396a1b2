// An agent core in the test process, as the daemon's start leaves it before
// its threads run: a sandbox's configuration loaded, its directories built,
// trace logging into a file, the caches, the clock, the task manager, the
// child-process layer with a SIGCHLD listener, the crypto context checking downloads against a key
// of the test's own, and the stand-in server that the configuration names.
// The communication manager starts on demand.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "agent_sandbox.h"
#include "process.h"
#include "standin_server.h"

namespace qamtest {

// A path of exactly length characters below base, in components short
// enough for any file system (not made here).
std::string pathOfLength(const std::string& base, size_t length);

class AgentCoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes and loads the configuration with these keys changed.
    void configure(const std::map<std::string, std::string>& keys);
    // initCommunication: its result.
    int startCommunication();
    // The trace file's text ("" before anything was traced).
    std::string trace() const;
    // A file the stand-in serves, signed with the test key or not.
    void serve(const std::string& name, const std::string& bytes, bool sign);
    // Sandbox options of the fixture (subclasses may change them before SetUp).
    AgentSandboxOptions sandboxOptions{.scanner = false};
    StandinServerOptions serverOptions;

    std::unique_ptr<AgentSandbox> sandbox;
    std::unique_ptr<StandinServer> server;
    std::string files;       // what the stand-in serves
    std::string signingKey;  // the test's private key

private:
    bool communication_ = false;
    std::unique_ptr<SigchldListener> reaper_;
};

}  // namespace qamtest
