/*
 * Checks that the directory helpers build their paths under the test root, and that a buffer too
 * small yields -1.
 */
#include "agent/main/unix/common/base_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/common/utility/directories.h"
#include "qamtest.h"

namespace {

TEST(BaseDir, BuiltInDirectoriesLieUnderTheRoot) {
    qamtest::QamRoot root;
    char buf[512];
    // With this fill, the last byte can be '\0' only if getConfDir writes through to the buffer's
    // end, past the path's own terminator.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(getConfDir(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), root / "/etc");
    EXPECT_EQ(buf[sizeof buf - 1], '\0');
    EXPECT_EQ(defaultTempDir(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), root / "/tmp/varq");
    EXPECT_EQ(getBaseDir(), 0);
    EXPECT_EQ(std::string(baseDir), root / "/");
}

TEST(BaseDir, APathThatDoesNotFitIsRefusedNotCut) {
    qamtest::QamRoot root;
    char small[8];
    EXPECT_EQ(getConfDir(small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(defaultTempDir(small, 0), -1);
}

}  // namespace
