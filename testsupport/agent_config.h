// The agent configuration ("qamagent.ini") that the agent's tests and
// benchmarks run with: the stand-in server on loopback, the directories of
// the sandbox. Header-only, for the targets that link the agent's libraries.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

#include "agent/install/lib/configlib.h"

namespace qamtest {

struct AgentConfig {
    int serverPort = 9988;     // plain port; the two TLS ports follow it
    int securityLevel = 0;
    std::string traceLevel = "MIN";
    std::string commonDir, baseDir, dataDir, tempDir;  // real paths
};

// The file's text, every key of the agent in the deployment tool's layout.
inline std::string agentConfigText(const AgentConfig& c) {
    auto copy = [](char* to, size_t size, const std::string& from) {
        if (from.size() >= size) throw std::length_error("configuration value too long: " + from);
        std::memcpy(to, from.c_str(), from.size() + 1);
    };
    AgentConfRecord r{};
    copy(r.agentVersion, sizeof r.agentVersion, "7.2.2.27");
    r.agentID = 4611686018427387905LL;
    copy(r.scanGroup, sizeof r.scanGroup, "DEFAULT");
    copy(r.server, sizeof r.server, "127.0.0.1");
    r.port = c.serverPort;
    r.securePort = c.serverPort + 1;
    r.clientAuthPort = c.serverPort + 2;
    r.securityLevel = c.securityLevel;
    copy(r.fips, sizeof r.fips, "n");
    copy(r.uri, sizeof r.uri, "/message/agentmanager");
    copy(r.organization, sizeof r.organization, "Example Org");
    copy(r.useProxy, sizeof r.useProxy, "n");
    copy(r.proxyName, sizeof r.proxyName, "none");
    r.proxyPort = 3128;
    copy(r.commonDir, sizeof r.commonDir, c.commonDir);
    r.traceSize = 1048576;
    copy(r.traceLevel, sizeof r.traceLevel, c.traceLevel);
    r.traceFiles = 6;
    r.msglogSize = 1048576;
    r.msglogFiles = 6;
    copy(r.baseDir, sizeof r.baseDir, c.baseDir);
    copy(r.baseDataDir, sizeof r.baseDataDir, c.dataDir);
    copy(r.tempDir, sizeof r.tempDir, c.tempDir);
    copy(r.assumeAutoFs, sizeof r.assumeAutoFs, "none");
    copy(r.dsdEnabled, sizeof r.dsdEnabled, "n");
    return zor::mainConfText(r);
}

}  // namespace qamtest
