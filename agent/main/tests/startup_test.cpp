// The agent's directories at start-up: creation with their parents, and the
// checks that keep another user, a link or a loose mode out of them.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "agent/common/configuration/zor_conf.h"
#include "agent/common/utility/directories.h"
#include "agent/main/agent_main.h"
#include "agent_sandbox.h"

namespace {

using qamtest::AgentSandbox;

// Checks directory creation at two levels: makeRecursiveDir on its own paths, then buildDirs on
// the directories of a sandboxed agent. buildDirs works from the loaded configuration and the
// global baseDir and baseDataDir, so both must be in place before it is called. The later tests
// compare the modes it leaves and whether it accepts what already exists.
TEST(AgentStartup, MakeRecursiveDirCreatesMissingParents) {
    qamtest::TempTree tree;
    // The great-grandparent exists; grandparent, parent and the directory do not.
    std::string target = tree / "a/b/c/";
    // The path ends in a slash here and has none in the second call; both forms name the same
    // directory, hence ZOR_DIR_EXISTED there.
    EXPECT_EQ(makeRecursiveDir(target.data(), 0700), ZOR_DIR_MADE);
    for (const char* dir : {"a", "a/b", "a/b/c"}) EXPECT_EQ(qamtest::modeOf(tree / dir), 0700) << dir;
    std::string again = tree / "a/b/c";
    EXPECT_EQ(makeRecursiveDir(again.data(), 0700), ZOR_DIR_EXISTED);

    // A parent longer than 511 bytes is refused.
    std::string deep = tree / (std::string(520, 'p') + "/x");
    EXPECT_EQ(makeRecursiveDir(deep.data(), 0700), ZOR_DIR_ERROR);
    // Below a regular file nothing can be made.
    tree.write("file", "");
    std::string underFile = tree / "file/x";
    EXPECT_EQ(makeRecursiveDir(underFile.data(), 0700), ZOR_DIR_ERROR);
}

// The configuration of a sandbox loaded as main loads it, and the base and
// data directories set from it.
class AgentDirs : public ::testing::Test {
protected:
    // The configuration is initialised before the file is loaded into it, and TearDown deletes the
    // variables again so that the next test starts without them.
    void SetUp() override {
        ASSERT_EQ(zor_conf_init("/tmp/varq"), ZOR_CONF_OK);
        ASSERT_EQ(loadConfFile(box_.confFile().c_str(), 0, 3), ZOR_CONF_OK);
        std::snprintf(baseDir, sizeof baseDir, "%s", box_.baseDir().c_str());
        std::snprintf(baseDataDir, sizeof baseDataDir, "%s", box_.dataDir().c_str());
    }
    void TearDown() override { deleteConfigurationVariables(); }

    // A fresh installation: the agent makes even the toolkit's directory.
    AgentSandbox box_{qamtest::AgentSandboxOptions{.toolkit = false}};
};

TEST_F(AgentDirs, FreshInstallationGetsItsDirectories) {
    ASSERT_EQ(buildDirs(), 0);
    for (const std::string& dir : {box_.tempDir(), box_.dataDir() + "/cache", box_.dataDir() + "/scanner",
                                   box_.dataDir() + "/upload", box_.baseDir() + "/brelok"})
        EXPECT_EQ(qamtest::modeOf(dir), 0700) << dir;
    // keyDir ends in a slash and scannerDefaultDir does not. buildDirs fills in both paths but
    // creates neither directory, as the last two checks show.
    EXPECT_STREQ(keyDir, (box_.dataDir() + "/keydb/").c_str());
    EXPECT_STREQ(scannerDefaultDir, (box_.dataDir() + "/scanner_default").c_str());
    EXPECT_FALSE(qamtest::exists(keyDir));
    EXPECT_FALSE(qamtest::exists(scannerDefaultDir));
}

// A loose mode on a directory is tightened to 0700 and the start goes on; a file, a link or a
// foreign owner in its place makes buildDirs return 1.
TEST_F(AgentDirs, ExistingDirectoriesMustBeTheAgentsOwn) {
    struct Case {
        const char* name;
        // An empty string means the state could not be set up, and the loop then skips the case.
        std::function<std::string(const AgentSandbox&)> plant;  // the path it spoilt
        bool starts;
    };
    const Case cases[] = {
        {"group-writable cache",
         [](const AgentSandbox& b) { return b.root().tree().mkdirs("var/qam/data/cache", 0775); }, true},
        {"world-writable data directory",
         [](const AgentSandbox& b) {
             // The chmod after creation gives 0777 regardless of the umask.
             const std::string dir = b.root().tree().mkdirs("var/qam/data", 0700);
             ::chmod(dir.c_str(), 0777);
             return dir;
         },
         true},
        {"upload is a file", [](const AgentSandbox& b) { return b.root().tree().write("var/qam/data/upload", ""); },
         false},
        {"scanner is a link to a directory",
         [](const AgentSandbox& b) {
             // The link's target is a real directory with mode 0700, so only the link itself can
             // cause the refusal.
             const std::string elsewhere = b.root().tree().mkdirs("elsewhere", 0700);
             b.root().tree().mkdirs("var/qam/data", 0700);
             const std::string link = b.dataDir() + "/scanner";
             ::symlink(elsewhere.c_str(), link.c_str());
             return link;
         },
         false},
        {"temporary directory of another user",
         [](const AgentSandbox& b) {
             const std::string dir = b.root().tree().mkdirs("tmp/varq", 0700);
             // Giving a directory to another user normally takes root, so an ordinary user's run
             // gets the empty path here.
             if (::chown(dir.c_str(), 65534, 65534) != 0) return std::string();
             return dir;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own sandbox, so nothing planted earlier remains. The global
        // directories and the configuration must be pointed at it, since SetUp set them for box_.
        AgentSandbox box;
        std::snprintf(baseDir, sizeof baseDir, "%s", box.baseDir().c_str());
        std::snprintf(baseDataDir, sizeof baseDataDir, "%s", box.dataDir().c_str());
        ASSERT_EQ(loadConfFile(box.confFile().c_str(), 0, 3), ZOR_CONF_OK);
        const std::string spoilt = c.plant(box);
        if (spoilt.empty()) {
            // Skipping is accepted only for a user other than root when the check holds the other
            // way: this expectation passes only if the effective user is root.
            EXPECT_EQ(::geteuid(), 0u) << "chown needs root";
            continue;
        }
        EXPECT_EQ(buildDirs(), c.starts ? 0 : 1);
        if (c.starts) {
            EXPECT_EQ(qamtest::modeOf(spoilt), 0700);
        }
    }
}

}  // namespace
