// Disk quota of the first-failure capture over a temporary base directory
// whose files have set sizes and modification times.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "dmrffdcquota.h"
#include "ffdc_support.h"
#include "qamtest.h"

namespace {

// One file of a case. The path doubles as its identity: remaining() returns these same strings, so
// the expected sets repeat them letter for letter.
struct FileSpec {
    const char* path;  // below the base directory
    int64_t size;
    time_t mtime;
};

// Sparse files: the apparent size is what the quota counts.
void makeFile(const qamtest::TempTree& tree, const FileSpec& f) {
    // The order matters: truncate changes the modification time, so the times are set last. A
    // failed ASSERT leaves only this helper, and the test goes on.
    const std::string path = tree.write(f.path, "");
    ASSERT_EQ(truncate(path.c_str(), f.size), 0) << path;
    const struct timespec times[2] = {{f.mtime, 0}, {f.mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::set<std::string> remaining(const qamtest::TempTree& tree, const std::vector<FileSpec>& files) {
    std::set<std::string> left;
    for (const FileSpec& f : files)
        if (qamtest::exists(tree / f.path)) left.insert(f.path);
    return left;
}

// 10 MiB. With the levels 0.75 and 0.9 used in the table, the first lies at 7864320 bytes and the
// second at 9437184.
constexpr int64_t kQuota = 10485760;

// 8000000 bytes used, the three oldest in two capture directories.
const std::vector<FileSpec> kEightMillion = {
    {"2013.05.06/trace.log", 100000, 1000},
    {"2013.05.06/cache/agent.properties", 100000, 2000},
    {"2013.05.07/trace.log", 7800000, 3000},
};

// The excess in message 155 is the used bytes minus the first level, without the needed bytes:
// 8000000 - 7864320 = 135680. Removing the oldest file frees 100000, which is too little, so the
// second goes too; 200000 is enough and the 7800000-byte file stays. Where loose files take up the
// space, 8100000 - 7864320 = 235680 is wanted but only 100000 can go, which gives 154 and false.
TEST(FFDCQuota, PoliciesOverATable) {
    const struct {
        const char* name;
        std::vector<FileSpec> files;
        const char* policy;
        // When false, message 160 is left out even above a level; the suspend case still reports
        // 161.
        bool warn;
        // Added to the used bytes and held against the quota, where equality still fits: 8000000 +
        // 2485760 = 10485760.
        int64_t needed;
        bool available;
        std::set<std::string> left;
        std::vector<std::string> messages;  // "BASE" stands for the base directory
    } cases[] = {
        {"cleanup to the first level",
         kEightMillion,
         "QUOTA_AUTODELETE",
         true,
         3000000,
         true,
         {"2013.05.07/trace.log"},
         {"160 75.00 10485760 8000000 3000000", "155 BASE 75.00 10485760 135680"}},
        {"suspend", kEightMillion, "QUOTA_SUSPEND", false, 3000000, false,
         {"2013.05.06/trace.log", "2013.05.06/cache/agent.properties", "2013.05.07/trace.log"},
         {"161 BASE 8000000 10485760"}},
        {"ignore", kEightMillion, "QUOTA_IGNORE", false, 3000000, true,
         {"2013.05.06/trace.log", "2013.05.06/cache/agent.properties", "2013.05.07/trace.log"}, {}},
        {"fits exactly", kEightMillion, "QUOTA_SUSPEND", false, kQuota - 8000000, true,
         {"2013.05.06/trace.log", "2013.05.06/cache/agent.properties", "2013.05.07/trace.log"}, {}},
        {"second level reached",
         {{"2013.05.06/big", 9500000, 10}},
         "QUOTA_IGNORE",
         true,
         0,
         true,
         {"2013.05.06/big"},
         {"160 90.00 10485760 9500000 0"}},
        // Only the dated capture directories are cleaned: the oldest files
        // here lie elsewhere under the base directory and stay, so the
        // clean-up cannot reach its target.
        {"nothing outside the capture directories is removed",
         {{"loose.txt", 5000000, 1}, {"other/2013.01.01", 3000000, 2}, {"2013.05.06/a", 100000, 3}},
         "QUOTA_AUTODELETE",
         true,
         3000000,
         false,
         {"loose.txt", "other/2013.01.01"},
         {"160 75.00 10485760 8100000 3000000", "155 BASE 75.00 10485760 235680", "154 BASE 75.00 10485760"}},
        {"no captured file to remove", {{"loose.txt", 9000000, 1}}, "QUOTA_AUTODELETE", false, 3000000, false,
         {"loose.txt"}, {}},
    };
    for (const auto& c : cases) {
        const qamtest::TempTree tree;
        for (const FileSpec& f : c.files) makeFile(tree, f);
        const DmrFFDCQuota quota{tree.path(), kQuota, c.policy, 0.75, 0.9, c.warn};
        ffdctest::Recorder report;
        EXPECT_EQ(dmrIsFFDCSpaceAvailable(quota, c.needed, report), c.available) << c.name;
        EXPECT_EQ(remaining(tree, c.files), c.left) << c.name;
        std::vector<std::string> expected;
        // A copy, because the table is const and the path of the tree is known only now. One BASE
        // per message is replaced, the first.
        for (std::string m : c.messages) {
            if (const size_t at = m.find("BASE"); at != std::string::npos) m.replace(at, 4, tree.path());
            expected.push_back(m);
        }
        EXPECT_EQ(report.lines, expected) << c.name;
    }
}

// Links are neither followed when counting nor when cleaning: what they
// point to is outside the quota and never removed.
TEST(FFDCQuota, LinksAreNeverFollowed) {
    const qamtest::TempTree outside;
    // Both outside files are older than the captured one, mtime 1 against 5, so a clean-up that
    // followed links would remove them first.
    makeFile(outside, {"victim/secret", 9000000, 1});
    makeFile(outside, {"file", 9000000, 1});
    const qamtest::TempTree tree;
    makeFile(tree, {"2013.05.06/a", 600000, 5});
    tree.mkdirs("2013.05.07");
    // Three kinds of link are tried: to a directory from inside a capture directory, to a file,
    // and one that itself bears the name of a capture directory.
    ASSERT_EQ(symlink((outside / "victim").c_str(), (tree / "2013.05.07/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((outside / "file").c_str(), (tree / "2013.05.06/filelink").c_str()), 0);
    ASSERT_EQ(symlink((outside / "victim").c_str(), (tree / "2013.05.08").c_str()), 0);
    EXPECT_EQ(dmrCountFFDCSpaceUsed(tree.path()), 600000);

    // 600000 + 200000 exceeds 700000, so the clean-up must run; the first level is 350000, and
    // removing the one real file gets below it.
    const DmrFFDCQuota quota{tree.path(), 700000, "QUOTA_AUTODELETE", 0.5, 0.9, false};
    ffdctest::Recorder report;
    EXPECT_TRUE(dmrIsFFDCSpaceAvailable(quota, 200000, report));
    EXPECT_FALSE(qamtest::exists(tree / "2013.05.06/a"));
    EXPECT_TRUE(qamtest::exists(outside / "victim/secret"));
    EXPECT_TRUE(qamtest::exists(outside / "file"));
    struct stat st;
    // lstat examines the link, where stat would report on its target.
    EXPECT_EQ(lstat((tree / "2013.05.06/filelink").c_str(), &st), 0);  // the link itself stays
}

TEST(FFDCQuota, SizesBeyondFourGigabytesAreCounted) {
    const qamtest::TempTree tree;
    // 5 GiB is 5368709120, which cut to 32 bits would read as 1 GiB. The int64_t operand keeps the
    // shift itself from overflowing int.
    makeFile(tree, {"2013.05.06/huge", int64_t{5} << 30, 1});
    makeFile(tree, {"2013.05.06/small", 10, 2});
    EXPECT_EQ(dmrCountFFDCSpaceUsed(tree.path()), (int64_t{5} << 30) + 10);
    // Used plus needed is 6 GiB and 10 bytes, so the ten bytes of the small file are what forces
    // the clean-up.
    const DmrFFDCQuota quota{tree.path(), int64_t{6} << 30, "QUOTA_AUTODELETE", 0.75, 0.9, false};
    ffdctest::Recorder report;
    EXPECT_TRUE(dmrIsFFDCSpaceAvailable(quota, int64_t{1} << 30, report));
    EXPECT_FALSE(qamtest::exists(tree / "2013.05.06/huge"));  // the oldest, and enough
    EXPECT_TRUE(qamtest::exists(tree / "2013.05.06/small"));
}

TEST(FFDCQuota, CaptureDirectoryNames) {
    // Only the shape of four, two and two digits counts, not the calendar, hence 0000.00.00
    // passes.
    for (const char* good : {"2013.05.07", "0000.00.00"}) EXPECT_TRUE(dmrIsFFDCDateDir(good)) << good;
    for (const char* bad : {"2013.05.7", "2013-05-07", "2013.05.07x", "..", "", "abcd.ef.gh"})
        EXPECT_FALSE(dmrIsFFDCDateDir(bad)) << bad;
    EXPECT_FALSE(dmrIsFFDCDateDir(nullptr));
}

}  // namespace
