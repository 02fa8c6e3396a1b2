// The files a qamconf run leaves for the new agent, end to end: the
// configuration file against golden copies (fresh, and migrated from each
// earlier release), the logging properties link, the signature file, the
// certificates and the boot script.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>

#include "qamconf_sandbox.h"

namespace {

namespace fs = std::filesystem;
using qamconftest::Sandbox;

// Runs qamconf in a Sandbox and compares what it leaves on disk, by content, mode and link target.
// Golden copies contain @ROOT@ where the sandbox path belongs; this function fills it in, and
// expectSameBytes then compares the result with the written configuration file. The other tests
// plant a file or link where the tool is going to write or read and check afterwards that it was
// replaced, moved or left alone. The path is used as a regex replacement, where a dollar sign has
// a special meaning, so it must not contain one.
std::string golden(const std::string& name, const Sandbox& s) {
    const std::string text = qamtest::readFile(std::string(QAM_SOURCE_DIR) + "/agent/install/tests/golden/" + name);
    return std::regex_replace(text, std::regex("@ROOT@"), s.root.path());
}

// The written file is byte for byte the expected one (cmp is the judge).
void expectSameBytes(const Sandbox& s, const std::string& expected) {
    // The expected text goes to the sandbox root, outside the etc directory under test, because
    // cmp needs two files.
    const std::string expectedPath = s.root.tree().write("expected.ini", expected);
    const qamtest::RunResult cmp = qamtest::run({"/usr/bin/cmp", expectedPath, s.at("/etc/qamagent.ini")});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.out;
    // cmp reports only the first difference; this comparison fails as well and prints both texts.
    if (cmp.exitCode != 0) {
        EXPECT_EQ(qamtest::readFile(s.at("/etc/qamagent.ini")), expected);
    }
}

TEST(QamconfFiles, FreshConfigurationFile) {
    QAMCONF_REQUIRE_ROOT();
    Sandbox s;
    // Without its slash, and serving as the data directory too.
    ASSERT_EQ(s.run({s.install.substr(0, s.install.size() - 1)}).exitCode, 0);
    const std::string written = qamtest::readFile(s.at("/etc/qamagent.ini"));
    std::smatch id;
    // The id differs from run to run, so it is taken from the file itself. The leading newline
    // ties the match to the start of a line.
    ASSERT_TRUE(std::regex_search(written, id, std::regex("\nagentid = (\\d+)\n")));
    const uint64_t value = std::stoull(id[1]);
    // The shift leaves the top two bits, and 1 means 01: the id lies between 2^62 and 2^63 - 1. It
    // therefore has 19 digits in every run and stays positive as a signed 64-bit number.
    EXPECT_EQ(value >> 62, 1u) << "bit 62 set, bit 63 clear";
    // With the id just read put into the golden copy, every other byte still has to match.
    expectSameBytes(s, std::regex_replace(golden("fresh.ini", s), std::regex("@AGENTID@"), id[1].str()));
    // The mask covers write permission for group and others; the remaining bits are left open.
    EXPECT_EQ(qamtest::modeOf(s.at("/etc/qamagent.ini")) & 0022, 0);
}

TEST(QamconfFiles, ConfigurationMigratedFromEachRelease) {
    QAMCONF_REQUIRE_ROOT();
    struct Row {
        int mode;  // 0: the current release
        const char* golden;
    };
    // The current release and modes 3 to 9 all lead to one and the same file. Only modes 2 and 1
    // have golden copies of their own.
    const Row rows[] = {{0, "upgrade.ini"}, {9, "upgrade.ini"}, {8, "upgrade.ini"},     {7, "upgrade.ini"},
                        {6, "upgrade.ini"}, {5, "upgrade.ini"}, {4, "upgrade.ini"},     {3, "upgrade.ini"},
                        {2, "upgrade_7.1.ini"}, {1, "upgrade_2.2FP1.ini"}};
    for (const Row& row : rows) {
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        Sandbox s;
        s.oldIni(qamconftest::oldIniText(row.mode, s.install, s.install));
        const qamtest::RunResult r = s.run({s.install});
        ASSERT_EQ(r.exitCode, 0) << r.out;
        std::string expected = golden(row.golden, s);
        // Only the current release's file has the key; the others leave the default.
        if (row.mode == 0) expected = std::regex_replace(expected, std::regex("dsd_enabled = n"), "dsd_enabled = y");
        expectSameBytes(s, expected);
    }
}

TEST(QamconfFiles, LoggingPropertiesLink) {
    QAMCONF_REQUIRE_ROOT();
    struct Row {
        const char* name;
        unsigned mode;     // of the custom file
        bool asLink;       // the response file names a link to it
        bool followed;     // the link goes to the custom file
    };
    // Write permission for the group is enough to reject a custom file, and a link is rejected
    // even when it leads to an acceptable one. In both cases the run still succeeds and uses the
    // default properties.
    const Row rows[] = {
        {"root's file", 0644, false, true},
        {"a file others may change", 0664, false, false},
        {"a link to root's file", 0644, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox s;
        // Whatever stood at the link's name is replaced.
        qamtest::writeFile(s.at("/etc/qamlog.properties"), "old\n");
        const std::string custom = s.root.tree().write("custom/qamlog.properties", "custom=1\n", row.mode);
        std::string named = custom;
        if (row.asLink) {
            named = s.root / "/custom/link.properties";
            fs::create_symlink(custom, named);
        }
        ASSERT_EQ(s.run({s.install, s.install, s.response("qamlog_properties_path=" + named + "\n")}).exitCode, 0);
        // read_symlink throws for anything but a link, so the row has to stop here if the old
        // plain file is still there.
        ASSERT_TRUE(fs::is_symlink(s.at("/etc/qamlog.properties")));
        EXPECT_EQ(fs::read_symlink(s.at("/etc/qamlog.properties")).string(),
                  row.followed ? custom : s.install + "utilities/default/qamlog.properties");
    }
}

TEST(QamconfFiles, SignatureFileReplacesWhatStoodThere) {
    QAMCONF_REQUIRE_ROOT();
    Sandbox s;
    const std::string target = s.root.tree().write("elsewhere.txt", "keep me\n");
    // If the tool wrote through this link, the signature would end up in elsewhere.txt, which the
    // last check would show.
    fs::create_symlink(target, s.install + "NEPPELLORAGENT0702.SYS2");
    ASSERT_EQ(s.run({s.install}).exitCode, 0);
    const std::string signature = s.install + "NEPPELLORAGENT0702.SYS2";
    EXPECT_FALSE(fs::is_symlink(signature));
    EXPECT_EQ(qamtest::readFile(signature), std::string(50, ' '));
    EXPECT_EQ(qamtest::modeOf(signature), 0644);
    EXPECT_EQ(qamtest::readFile(target), "keep me\n");
}

TEST(QamconfFiles, CertificatesAreMoved) {
    QAMCONF_REQUIRE_ROOT();
    Sandbox s;
    // The key starts out readable by everyone, so the 0600 checked below has to be set by the tool
    // and cannot come from the source.
    const std::string privateCert = s.root.tree().write("media/agent.kdb", "private key\n", 0644);
    // No certificate_path is given, so the public certificate is taken from the installation's
    // utilities/default directory.
    ASSERT_EQ(s.run({s.install, s.install,
                     s.response("installCertificate=y\nServerCustomSSLCertificate=n\nprivate_certificate_path=" +
                                privateCert + "\n")})
                  .exitCode,
              0);
    EXPECT_EQ(qamtest::readFile(s.install + "keydb/cert.arm"), "-----BEGIN CERTIFICATE-----\nserver\n");
    // The certificates are moved, not copied: both sources have to be gone once the targets are in
    // place.
    EXPECT_FALSE(qamtest::exists(s.install + "utilities/default/cert.arm"));
    EXPECT_EQ(qamtest::readFile(s.install + "keydb/private/agent.kdb"), "private key\n");
    EXPECT_EQ(qamtest::modeOf(s.install + "keydb/private/agent.kdb"), 0600);
    EXPECT_FALSE(qamtest::exists(privateCert));
}

TEST(QamconfFiles, CertificateSources) {
    QAMCONF_REQUIRE_ROOT();
    struct Row {
        const char* name;
        int status;
        bool sourceKept;
    };
    // In the first row the source and the target are one file, so deleting the source after the
    // copy would destroy the certificate. In the second the link is refused with 252.
    const Row rows[] = {
        {"already its own target", 0, true},
        {"a link", 252, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sandbox s;
        std::string source;
        // The row's name selects the arrangement, so renaming the row means changing this
        // comparison too.
        if (std::string(row.name) == "a link") {
            // The content must not reach the key directory by way of the link, which is why
            // cert.arm is expected to be absent there afterwards.
            const std::string real = s.root.tree().write("secret.txt", "not a certificate\n", 0600);
            source = s.root / "/media/cert.arm";
            fs::create_directories(s.root / "/media");
            fs::create_symlink(real, source);
        } else {
            source = s.root.tree().write("opt/qam/keydb/cert.arm", "in place\n");
        }
        const qamtest::RunResult r =
            s.run({s.install, s.install, s.response("installCertificate=y\ncertificate_path=" + source + "\n")});
        EXPECT_EQ(r.exitCode, row.status);
        // Looks at the link itself, so the check does not depend on its target.
        EXPECT_EQ(fs::exists(fs::symlink_status(source)), row.sourceKept);
        if (row.status != 0) {
            EXPECT_FALSE(qamtest::exists(s.install + "keydb/cert.arm"));
        } else {
            EXPECT_EQ(qamtest::readFile(source), "in place\n");
        }
    }
}

TEST(QamconfFiles, BootScriptAndLinks) {
    QAMCONF_REQUIRE_ROOT();
    Sandbox s;
    ASSERT_EQ(s.run({s.install}).exitCode, 0);
    const std::string script = s.at("/etc/init.d/qam");
    EXPECT_EQ(qamtest::modeOf(script), 0700);
    // The script has to start the agent by its full path, since the PATH at boot cannot be
    // expected to contain the installation directory.
    EXPECT_NE(qamtest::readFile(script).find(s.install + "qamagent -g"), std::string::npos);
    // With -n the shell only parses the script, which finds syntax errors without starting
    // anything.
    EXPECT_EQ(qamtest::run({"/bin/sh", "-n", script}).exitCode, 0);
    // By the System V convention K links stop a service on entering a run level and S links start
    // it, so the agent stops in levels 0 and 1 and starts in 2.
    for (const char* link : {"/etc/rc0.d/K01qam", "/etc/rc1.d/K01qam", "/etc/rc2.d/S01qam"})
        EXPECT_TRUE(fs::is_symlink(s.at(link))) << link;
}

}  // namespace
