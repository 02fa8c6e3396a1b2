// The recording stand-in for the programs the deployment tool runs
// (testsupport/recording_stub.cpp): putting copies in place and reading
// back what each call recorded.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qamtest {

// One recorded call.
struct StubCall {
    std::string program;                     // the copy's file name
    std::vector<std::string> args;           // argv[1..]
    std::string cwd;
    std::map<std::string, std::string> env;  // the selected variables that were set
};

// Copies the recording stand-in to path (mode 0755, directories made).
void installRecordingStub(const std::string& path);
// The calls recorded in file, in order; none when it does not exist.
std::vector<StubCall> readStubCalls(const std::string& file);

}  // namespace qamtest
