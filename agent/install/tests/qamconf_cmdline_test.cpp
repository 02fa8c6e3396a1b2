// qamconf's command line: the three buffers it fills, and what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/install/qamconf.h"
#include "qamtest.h"

namespace {

// Calls readNewAgentBaseDir in this process instead of running the program, so the directories in
// the table need not exist. parse builds an argument vector the way main receives it and copies
// the three buffers into this struct, which Buffers compares field by field. The buffers are
// compared after a refusal too, because they then still show how far the arguments were taken
// over. The second test looks up parameter names through rcToString.
struct Parsed {
    int result;
    std::string installDir, dataDir, responseFile;
};

Parsed parse(std::vector<std::string> args) {
    // The program name has to be in place before the pointers are taken, since an insertion moves
    // the strings. It also makes args.size() the argument count, which leaves out the closing
    // null.
    args.insert(args.begin(), "qamconf");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The buffers start uninitialised, so the function has to terminate all three even when it
    // refuses; the return below reads them as strings.
    char install[QAMCONF_PATH_SIZE], data[QAMCONF_PATH_SIZE], response[QAMCONF_PATH_SIZE];
    const int rc = readNewAgentBaseDir(static_cast<int>(args.size()), argv.data(), install, data, response);
    return {rc, install, data, response};
}

TEST(QamconfCommandLine, Buffers) {
    qamtest::TempTree tree;
    const std::string response = tree.write("response.txt", "");
    const std::string longDir = "/" + std::string(600, 'a');
    struct Row {
        std::vector<std::string> args;
        Parsed expected;
    };
    // A wrong number of arguments or --help leaves everything empty, while a refused path stays in
    // its buffer with its slash added. The long directory of 601 characters is cut to 510 plus a
    // slash, 511 in all.
    const Row rows[] = {
        {{"/opt/qam"}, {1, "/opt/qam/", "", ""}},
        {{"/opt/qam/", "/var/qam"}, {1, "/opt/qam/", "/var/qam/", ""}},
        {{"/opt/qam", "/var/qam", response}, {1, "/opt/qam/", "/var/qam/", response}},
        {{"/opt/a/bin/../qam"}, {1, "/opt/a/qam/", "", ""}},
        {{longDir}, {1, longDir.substr(0, 510) + "/", "", ""}},
        {{"--help"}, {0, "", "", ""}},
        {{}, {0, "", "", ""}},
        {{"/opt/qam", "/var/qam", response, "more"}, {0, "", "", ""}},
        {{"/opt/qam", "/var/qam", tree / "missing.txt"}, {0, "/opt/qam/", "/var/qam/", tree / "missing.txt"}},
        {{"opt/qam"}, {0, "opt/qam/", "", ""}},
        {{"/opt/q am"}, {0, "/opt/q am/", "", ""}},
        {{"/opt/qam", "var/qam"}, {0, "/opt/qam/", "var/qam/", ""}},
        {{"/opt/qam", "/var/q\nam"}, {0, "/opt/qam/", "/var/q\nam/", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.empty() ? "(none)" : row.args.front() + " ...");
        const Parsed got = parse(row.args);
        EXPECT_EQ(got.result, row.expected.result);
        EXPECT_EQ(got.installDir, row.expected.installDir);
        EXPECT_EQ(got.dataDir, row.expected.dataDir);
        EXPECT_EQ(got.responseFile, row.expected.responseFile);
    }
}

TEST(QamconfCommandLine, ParameterCodeNames) {
    char name[32];
    // -1 stands for all keys, and 5 is a code without a name, which gives the text UNKNOW exactly
    // as spelled here.
    const std::pair<int, const char*> rows[] = {{2, "SERVER"}, {27, "CLIENTAUTHSECUREPORT"}, {-1, "ALL KEYS"},
                                                {5, "UNKNOW"}};
    for (const auto& [code, text] : rows) EXPECT_STREQ(rcToString(code, name), text);
}

}  // namespace
