// The toolkit package installation on a real compressed tar archive, made
// with tar and compress, unpacked by the system's zcat and tar, and handed
// to the stand-in of pkgadd.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "agent/install/lib/deployagent/common/hvt_install.h"
#include "qamtest.h"

namespace {

namespace fs = std::filesystem;

class ToolkitPackage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/compress")) GTEST_SKIP() << "compress (ncompress) is not installed";
        fs::create_directories(root / "/usr/bin");
        fs::create_directories(root / "/usr/sbin");
        fs::create_symlink("/usr/bin/zcat", root / "/usr/bin/zcat");
        fs::create_symlink("/usr/bin/tar", root / "/usr/bin/tar");
        // A copy: the stand-in keeps its record and exit code beside itself.
        fs::copy_file(QAM_PKGADD, root / "/usr/sbin/pkgadd");
        packageDir = root.tree().mkdirs("media/brelok") + "/";
        // The archive, made where the test unpacks nothing.
        qamtest::TempTree work;
        work.write("HVTbrelok/pkginfo", "PKG=HVTbrelok\n");
        work.write("HVTbrelok/reloc/lib/libhvt7ssl.so", "library\n");
        ASSERT_EQ(qamtest::run({"/usr/bin/tar", "-C", work.path(), "-cf", work / "HVTbrelok.tar", "HVTbrelok"}).exitCode, 0);
        ASSERT_EQ(qamtest::run({"/usr/bin/compress", "-f", work / "HVTbrelok.tar"}).exitCode, 0);
        fs::copy_file(work / "HVTbrelok.tar.Z", packageDir + "HVTbrelok.tar.Z");
    }

    void pkgaddExits(int code) const { qamtest::writeFile(root / "/usr/sbin/pkgadd.exit", std::to_string(code) + "\n"); }

    qamtest::QamRoot root;
    std::string packageDir;
};

TEST_F(ToolkitPackage, InstalledWhenPkgaddAcceptsIt) {
    for (const auto& [code, result] : {std::pair{0, 1}, std::pair{4, 1}, std::pair{1, 0}}) {
        SCOPED_TRACE(code);
        pkgaddExits(code);
        EXPECT_EQ(installBRELOK(packageDir.c_str(), "HVTbrelok.tar.Z"), result);
    }
    // Unpacked beside the archive, and handed over under the package's name.
    EXPECT_EQ(qamtest::readFile(packageDir + "HVTbrelok/reloc/lib/libhvt7ssl.so"), "library\n");
    EXPECT_EQ(qamtest::readFile(packageDir + "admin"),
              "basedir=default\nconflict=nochange\nsetuid=nocheck\naction=nocheck\npartial=nocheck\n"
              "instance=overwrite\nidepend=quit\nrdepend=quit\nspace=quit\n");
    EXPECT_EQ(qamtest::readFile(packageDir + "response"), "HVT_UPGRADE_ONLY=1\nHVT_ENFORCE_PREREQUISITES=1\n");
    const std::string once =
        "options: -n -a admin -d . -r response HVTbrelok\n"
        "cwd: " + packageDir.substr(0, packageDir.size() - 1) + "\n"
        "admin:\n" + qamtest::readFile(packageDir + "admin") +
        "response:\n" + qamtest::readFile(packageDir + "response") +
        "file: HVTbrelok/pkginfo\n"
        "file: HVTbrelok/reloc/lib/libhvt7ssl.so\n";
    EXPECT_EQ(qamtest::readFile(root / "/usr/sbin/pkgadd.record"), once + once + once);
    // The installer's messages of every run are kept, one run after the other.
    const std::string log = qamtest::readFile(packageDir + "hvt_out.log");
    size_t runs = 0;
    for (size_t at = log.find("Installation of <HVTbrelok> was successful."); at != std::string::npos;
         at = log.find("Installation of <HVTbrelok> was successful.", at + 1))
        ++runs;
    EXPECT_EQ(runs, 3u);
    EXPECT_NE(log.find("HVTbrelok/pkginfo"), std::string::npos);  // tar's list
}

TEST_F(ToolkitPackage, MissingPackageWritesNothing) {
    EXPECT_EQ(installBRELOK(packageDir.c_str(), "HVTother.tar.Z"), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(packageDir), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(root / "/usr/sbin/pkgadd.record"));
}

TEST_F(ToolkitPackage, PackageNamesStayPlain) {
    fs::copy_file(packageDir + "HVTbrelok.tar.Z", packageDir + "-R.tar.Z");
    EXPECT_EQ(installBRELOK(packageDir.c_str(), "-R.tar.Z"), 0);
    EXPECT_EQ(installBRELOK((root / "/media/").c_str(), "brelok/HVTbrelok.tar.Z"), 0);
    EXPECT_FALSE(fs::exists(root / "/usr/sbin/pkgadd.record"));
}

TEST_F(ToolkitPackage, PkgaddMissing) {
    fs::remove(root / "/usr/sbin/pkgadd");
    EXPECT_EQ(installBRELOK(packageDir.c_str(), "HVTbrelok.tar.Z"), 0);
}

}  // namespace
