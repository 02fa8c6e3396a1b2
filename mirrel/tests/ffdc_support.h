// Support of the first-failure capture tests: a report that records every
// call as one line of text.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "dmrffdcreport.h"

namespace ffdctest {

// Lines start with a message number or the word platform and keep the order of the calls, so one
// vector comparison checks which reports came, in what order and with what values.
struct Recorder : DmrFFDCReport {
    std::vector<std::string> lines;

    // The arguments pass through C varargs, so strings must be handed over as c_str(), never as
    // std::string.
    template <class... A>
    void add(const char* format, A... args) {
        // snprintf cuts a longer text to 1023 characters plus the NUL.
        char line[1024];
        std::snprintf(line, sizeof line, format, args...);
        lines.emplace_back(line);
    }
    void platformError(CxResult r) override { add("platform %d", r.code); }
    void spaceWarning(double level, int64_t max, int64_t used, int64_t needed) override {
        // int64_t is long on some platforms and long long on others; the casts make the arguments
        // match %lld.
        add("160 %.2f %lld %lld %lld", level, (long long)max, (long long)used, (long long)needed);
    }
    void cleanupStarting(const std::string& base, double first, int64_t max, int64_t excess) override {
        add("155 %s %.2f %lld %lld", base.c_str(), first, (long long)max, (long long)excess);
    }
    void cleanupFailed(const std::string& base, double first, int64_t max) override {
        add("154 %s %.2f %lld", base.c_str(), first, (long long)max);
    }
    void suspended(const std::string& base, int64_t used, int64_t max) override {
        add("161 %s %lld %lld", base.c_str(), (long long)used, (long long)max);
    }
    void fileNotFound(const std::string& file) override { add("162 %s", file.c_str()); }
    void copyFailed(const std::string& destination) override { add("163 %s", destination.c_str()); }
    void zipNotCreated(const std::string& archive) override { add("164 %s", archive.c_str()); }
    // A null pointer for %s is undefined behaviour, hence the substitute text.
    void zipCmdUnusable(const char* program) override { add("165 %s", program == nullptr ? "NULL" : program); }
};

}  // namespace ffdctest
