#include "agent/common/localisation/localisation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "agent/common/utility/directories.h"
#include "builders.h"
#include "qamtest.h"

namespace {

// Keeps the environment and the directory globals as they were.
class Localisation : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("LC_ALL", "C");  // the OS code set is then ANSI_X3.4-1968
        env_.unset("POV_CODESET");
        env_.keep("POVDIR");  // the set-up writes both
        env_.keep("NLSPATH");
        setDirs(tree.path(), tree.path() + "/nls/%L/%N.cat");
    }
    void TearDown() override {
        zorLocalizationFree();
        env_.restore();
        setDirs("", "");
    }
    static void setDirs(const std::string& pov, const std::string& nls) {
        std::snprintf(povDir, sizeof povDir, "%s", pov.c_str());
        std::snprintf(nlsDir, sizeof nlsDir, "%s", nls.c_str());
    }

    qamtest::ScopedEnv env_;
    qamtest::TempTree tree;
};

TEST_F(Localisation, HandlesAreNullUntilSetUpAndAfterRelease) {
    EXPECT_EQ(default_codeset, nullptr);
    EXPECT_EQ(utf8_codeset, nullptr);
    ASSERT_EQ(zorLocalizationInit(), 1);
    EXPECT_NE(default_codeset, nullptr);
    EXPECT_EQ(utf8_codeset, utf8_cs);
    EXPECT_STREQ(std::getenv("POVDIR"), povDir);
    EXPECT_STREQ(std::getenv("NLSPATH"), nlsDir);
    zorLocalizationFree();
    EXPECT_EQ(default_codeset, nullptr);
    EXPECT_EQ(utf8_codeset, nullptr);
}

// No table for the OS locale's code set in the table directory: the
// default code set is whatever the library has as its default (here the
// UTF-8 set that POV_CODESET names), and it stays the library's default.
TEST_F(Localisation, AnOSCodeSetThatCannotBeOpenedGivesTheLibraryDefault) {
    env_.set("POV_CODESET", "UTF-8");
    ASSERT_EQ(zorLocalizationInit(), 1);
    EXPECT_EQ(default_codeset, utf8_cs);
    EXPECT_EQ(pov_get_def_cs(), utf8_cs);
    char converted[8] = {};
    EXPECT_GT(pov_from_utf8(default_codeset, "\xc3\xa9", -1, converted, sizeof converted), 0);
    EXPECT_STREQ(converted, "\xc3\xa9");  // UTF-8 to UTF-8: unchanged
}

// With a table for the OS locale's code set, that set is opened and becomes
// the library's default.
TEST_F(Localisation, TheOSCodeSetBecomesTheDefault) {
    tree.mkdirs("codeset");
    qamtest::writeCodeSetTable("ANSI_X3.4-1968", 1, tree.path() + "/codeset/ANSIX341968");
    env_.set("POV_CODESET", "UTF-8");
    ASSERT_EQ(zorLocalizationInit(), 1);
    ASSERT_NE(default_codeset, nullptr);
    EXPECT_NE(default_codeset, utf8_cs);
    EXPECT_EQ(pov_get_def_cs(), default_codeset);
    EXPECT_EQ(default_codeset->kind, POV_KIND_SBCS);
    char converted[8] = {};
    ASSERT_GT(pov_from_utf8(nullptr, "a\xc3\xa9", -1, converted, sizeof converted), 0);
    EXPECT_STREQ(converted, "a?");  // é has no place in ASCII
}

}  // namespace
