/*
 * Puts copies of the recording program in place and parses its line-based record back into one
 * structure per call.
 */
#include "recording.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace qamtest {

void installRecordingStub(const std::string& path) {
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(QAM_RECORDING_STUB, path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms(0755));
}

std::vector<StubCall> readStubCalls(const std::string& file) {
    std::vector<StubCall> calls;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // Splits at the first blank only, so "arg a b" gives the word arg and the single argument
        // "a b".
        const auto blank = line.find(' ');
        const std::string word = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (word == "call") {
            calls.push_back({rest, {}, {}, {}});
        } else if (calls.empty() || word == "end") {
            continue;
        } else if (word == "arg") {
            calls.back().args.push_back(rest);
        } else if (word == "cwd") {
            calls.back().cwd = rest;
        } else if (word == "env") {
            const auto eq = rest.find('=');
            calls.back().env[rest.substr(0, eq)] = eq == std::string::npos ? "" : rest.substr(eq + 1);
        }
    }
    return calls;
}

}  // namespace qamtest
