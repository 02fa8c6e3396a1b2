/*
 * Tests signature verification on files signed by openssl, the set-up of the crypto context behind
 * it, Base64 decoding, and the check of certificates taken without a signature. The verify calls
 * receive neither context nor key: both are process-wide state (ctx, pubKey, hYrmsLibInst) that
 * initZorRSAContext fills and disposeZorRSAContext clears. A setting file therefore has to be
 * written before the set-up, and the fixtures that make a context release it in TearDown. Refusal
 * cases start from an input that would pass, change it and expect -1.
 */
#include "agent/net/toolkit/signature.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/net/toolkit/brelok_bind.h"
#include "agent/net/toolkit/crypto_context.h"
#include "certs.h"
#include "qamtest.h"
#include "toolkit_test_util.h"

namespace {

using toolkit_test::randomBytes;
using toolkit_test::signingKey;
using toolkit_test::toolkitDir;

// The verification setting of the sandbox.
void writeSetting(const qamtest::QamRoot& root, const std::string& text, unsigned mode = 0600) {
    qamtest::writeFile(root / ZOR_VERIFY_SETTINGS_FILE, text, mode);
}

// An RSA key of that size in dir and its public half as an RSA PUBLIC KEY PEM file.
struct TestKey {
    std::string key, pub;
};
TestKey makeKey(const std::string& dir, const std::string& name, int bits) {
    TestKey k{dir + "/" + name + ".pem", dir + "/" + name + ".pub"};
    qamtest::makeRsaKey(k.key, bits);
    // -RSAPublicKey_out writes the PKCS#1 form, which YRM_d2i_PublicKey reads for RSA. The more
    // usual -pubout writes SubjectPublicKeyInfo, a form the setting tests expect to be refused.
    qamtest::openssl({"rsa", "-in", k.key, "-RSAPublicKey_out", "-out", k.pub});
    return k;
}

// Gives -2 when the file cannot be opened, so that a missing file is not taken for the -1 of a
// refused signature. No length travels with the signature pointer, so the string must hold a full
// signature of the key in use.
int verifyOpen(const std::string& file, const std::string& signature, bool seekToEnd = false) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) return -2;
    // At the end of the file a digest taken from the current position would cover no bytes, so
    // success here shows that the position is ignored.
    if (seekToEnd) std::fseek(f, 0, SEEK_END);
    const int r = verifySignature(f, reinterpret_cast<const unsigned char*>(signature.data()));
    std::fclose(f);
    return r;
}

class Signatures : public toolkit_test::CryptoContext {
protected:
    void SetUp() override {
        // The skip leaves SetUp before the context is made. GoogleTest still runs TearDown, so
        // disposeZorRSAContext is then called with nothing set up.
        if (signingKey().empty()) GTEST_SKIP() << "the build was given a release key; its private half is not here";
        CryptoContext::SetUp();
    }
};

// Files of 0 B, 1 B and 1 MiB signed by openssl with the build's key verify,
// from the path or from an open file wherever its position; a byte changed
// first, in the middle or last does not; nor a signature a byte short or long.
TEST_F(Signatures, TheBuildsKeyVerifiesWhatOpensslSignedAndNothingChanged) {
    // A 3072-bit modulus gives 3072 / 8 = 384 bytes; the sizes used below rest on it.
    ASSERT_EQ(signatureLength(), 384);
    EXPECT_STREQ(verificationDigest(), "SHA256");
    for (const size_t size : {size_t{0}, size_t{1}, size_t{1} << 20}) {
        SCOPED_TRACE(size);
        const std::string bytes = randomBytes(size, static_cast<unsigned>(size));
        const std::string file = root.tree().write("f" + std::to_string(size), bytes);
        const std::string sigFile = file + ZOR_SIGNATURE_SUFFIX;
        qamtest::signFile(file, signingKey());
        const std::string signature = qamtest::readFile(sigFile);
        ASSERT_EQ(signature.size(), 384u);

        EXPECT_EQ(verifySignedFile(file.c_str(), sigFile.c_str()), 0);
        EXPECT_EQ(verifyOpen(file, signature), 0);
        EXPECT_EQ(verifyOpen(file, signature, true), 0);

        // For 1 MiB the positions are 0, 524288 and 1048575; for one byte all three are 0. With
        // size 0 the last one wraps around to the largest size_t, and the break leaves before any
        // position is used.
        for (const size_t at : {size_t{0}, size / 2, size - 1}) {
            if (size == 0) break;
            std::string changed = bytes;
            changed[at] = static_cast<char>(changed[at] ^ 0x01);
            qamtest::writeFile(file, changed);
            EXPECT_EQ(verifySignedFile(file.c_str(), sigFile.c_str()), -1) << "byte " << at;
        }
        // The signed content goes back first, so that the 383-byte and 385-byte signatures are
        // refused for their length alone.
        qamtest::writeFile(file, bytes);
        qamtest::writeFile(sigFile, signature.substr(0, 383));
        EXPECT_EQ(verifySignedFile(file.c_str(), sigFile.c_str()), -1);
        qamtest::writeFile(sigFile, signature + "x");
        EXPECT_EQ(verifySignedFile(file.c_str(), sigFile.c_str()), -1);
        // The right length with one bit changed. It goes through verifyOpen because the signature
        // file still holds the 385-byte version.
        std::string flipped = signature;
        flipped[200] = static_cast<char>(flipped[200] ^ 0x80);
        EXPECT_EQ(verifyOpen(file, flipped), -1);
    }
}

// Signatures of another key, or in the old form (512-bit key, SHA-1), or
// made over SHA-1 with the right key, are refused.
TEST_F(Signatures, OtherKeysAndDigestsAreRefused) {
    const std::string file = root.tree().write("agent.tar", randomBytes(5000, 7));
    const std::string sigFile = file + ZOR_SIGNATURE_SUFFIX;
    // Every row signs the unchanged file but departs from the build's key, its SHA-256 digest or
    // both. The 512-bit key makes 64-byte signatures, so that row is also wrong in length; the
    // other three give the expected 384 bytes and can be told apart only by the RSA check.
    const struct {
        const char* what;
        std::string key;
        const char* digest;
    } cases[] = {
        {"another 3072-bit key", makeKey(root.path(), "other", 3072).key, "sha256"},
        {"the old form", makeKey(root.path(), "old", 512).key, "sha1"},
        {"the build's key over SHA-1", signingKey(), "sha1"},
        {"the build's key over SHA-512", signingKey(), "sha512"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qamtest::signFile(file, c.key, c.digest);
        EXPECT_EQ(verifySignedFile(file.c_str(), sigFile.c_str()), -1);
    }
    // Neither file is followed through a link.
    qamtest::signFile(file, signingKey());
    ASSERT_EQ(::symlink(file.c_str(), (root.path() + "/link").c_str()), 0);
    // The signature file is valid again at this point, so the link is the sole reason for the
    // refusal; the next call confirms it by verifying the target under its own name.
    EXPECT_EQ(verifySignedFile((root.path() + "/link").c_str(), sigFile.c_str()), -1);
    EXPECT_EQ(verifySignedFile(file.c_str(), sigFile.c_str()), 0);
}

TEST_F(Signatures, ReadFileTakesTheWholeFileFromItsStart) {
    const std::string bytes = randomBytes(3000, 3);
    FILE* f = std::fopen(root.tree().write("r", bytes).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Reading on from here would give only 3000 - 1234 = 1766 bytes. The buffer readFile returns
    // belongs to the caller, outlives the closed file and is released with std::free.
    std::fseek(f, 1234, SEEK_SET);
    size_t size = 0;
    unsigned char* data = readFile(f, &size);
    std::fclose(f);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), bytes);
    std::free(data);
}

// Without a crypto context nothing verifies.
TEST(SignaturesWithoutContext, NothingVerifies) {
    // No fixture makes a context here, and the test relies on earlier ones having released theirs,
    // since a context left in the process would change these results.
    qamtest::TempTree tree;
    const std::string file = tree.write("f", "x");
    const std::string signature(384, 'x');
    EXPECT_EQ(signatureLength(), -1);
    EXPECT_EQ(verifyOpen(file, signature), -1);
    EXPECT_EQ(verifySignedFile(file.c_str(), tree.write("f.sign2", signature).c_str()), -1);
}

class VerificationSetting : public ::testing::Test {
protected:
    // The set-up is left to each test because the setting must exist before it. Disposing here
    // also covers a test that stops at a failed assertion.
    void TearDown() override { disposeZorRSAContext(); }
    qamtest::QamRoot root;
};

// The setting names another key and digest: the files it signed verify, the
// build's key no longer counts.
TEST_F(VerificationSetting, NamesTheKeyAndDigest) {
    const TestKey k = makeKey(root.path(), "release", 2048);
    writeSetting(root, std::string(ZOR_VERIFY_KEY_FILE_KEY) + " = " + k.pub + "\n" + ZOR_VERIFY_DIGEST_KEY +
                           " = SHA384\n");
    ASSERT_EQ(initZorRSAContext(toolkitDir().c_str(), 0), 0);
    EXPECT_EQ(signatureLength(), 256);
    EXPECT_STREQ(verificationDigest(), "SHA384");
    const std::string file = root.tree().write("installagent", randomBytes(10000, 11));
    const std::string sigFile = file + ZOR_SIGNATURE_SUFFIX;
    qamtest::signFile(file, k.key, "sha384");
    EXPECT_EQ(verifySignedFile(file.c_str(), sigFile.c_str()), 0);
    // SHA-256 is the digest used without a setting, so this shows that the setting replaces it and
    // does not add a second accepted digest. The build's key is then tried with the right digest,
    // leaving the key as the only difference.
    qamtest::signFile(file, k.key, "sha256");
    EXPECT_EQ(verifySignedFile(file.c_str(), sigFile.c_str()), -1);
    if (!signingKey().empty()) {
        qamtest::signFile(file, signingKey(), "sha384");
        EXPECT_EQ(verifySignedFile(file.c_str(), sigFile.c_str()), -1);
    }
}

// A setting that anyone but root could have changed, or that is not sound,
// fails the set-up instead of falling back to the built-in key.
TEST_F(VerificationSetting, AnUntrustedOrBrokenSettingFailsTheSetUp) {
    const TestKey good = makeKey(root.path(), "good", 2048);
    const TestKey small = makeKey(root.path(), "small", 1024);
    const std::string spki = root.path() + "/spki.pub";
    qamtest::openssl({"pkey", "-in", good.key, "-pubout", "-out", spki});
    const std::string keyLine = std::string(ZOR_VERIFY_KEY_FILE_KEY) + "=" + good.pub + "\n";
    const std::string writable = root.tree().write("writable.pub", qamtest::readFile(good.pub), 0622);
    // Rows that use keyLine alone have sound text, so their mode or owner must cause the refusal:
    // 0620 adds write access for the group, 0602 for others. The remaining rows keep mode 0600 and
    // owner 0, which leaves the text or the key file it names as the cause.
    const struct {
        const char* what;
        std::string setting;
        unsigned mode;
        uid_t owner;
    } cases[] = {
        {"setting writable by its group", keyLine, 0620, 0},
        {"setting writable by others", keyLine, 0602, 0},
        {"setting of another user", keyLine, 0600, 4321},
        {"key file writable by others", std::string(ZOR_VERIFY_KEY_FILE_KEY) + "=" + writable + "\n", 0600, 0},
        {"key of 1024 bits", std::string(ZOR_VERIFY_KEY_FILE_KEY) + "=" + small.pub + "\n", 0600, 0},
        {"key as SubjectPublicKeyInfo", std::string(ZOR_VERIFY_KEY_FILE_KEY) + "=" + spki + "\n", 0600, 0},
        {"missing key file", std::string(ZOR_VERIFY_KEY_FILE_KEY) + "=" + root.path() + "/none\n", 0600, 0},
        {"relative key file", std::string(ZOR_VERIFY_KEY_FILE_KEY) + "=good.pub\n", 0600, 0},
        {"digest SHA1", keyLine + ZOR_VERIFY_DIGEST_KEY + "=SHA1\n", 0600, 0},
        {"digest MD5", std::string(ZOR_VERIFY_DIGEST_KEY) + "=MD5\n", 0600, 0},
        {"unknown name", "verification_key=" + good.pub + "\n", 0600, 0},
        {"not a properties line", "verification_key_file\n", 0600, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeSetting(root, c.setting, c.mode);
        // Runs for each row, so the row after the one owned by 4321 gets a file of root again.
        // Changing the owner needs root rights.
        ASSERT_EQ(::chown((root / ZOR_VERIFY_SETTINGS_FILE).c_str(), c.owner, 0), 0);
        EXPECT_EQ(initZorRSAContext(toolkitDir().c_str(), 0), -1);
        // A failed set-up must leave nothing behind: a second set-up keeps an existing context and
        // returns 0, so a leftover would make the next row pass without reading its setting.
        EXPECT_EQ(ctx, nullptr);
        EXPECT_EQ(pubKey, nullptr);
        EXPECT_EQ(hYrmsLibInst, nullptr);
    }
    // The same file, sound, is taken.
    writeSetting(root, keyLine, 0600);
    ASSERT_EQ(::chown((root / ZOR_VERIFY_SETTINGS_FILE).c_str(), 0, 0), 0);
    EXPECT_EQ(initZorRSAContext(toolkitDir().c_str(), 0), 0);
    EXPECT_EQ(signatureLength(), 256);
}

// A linked setting file is never followed.
TEST_F(VerificationSetting, ALinkedSettingFileIsRefused) {
    const TestKey k = makeKey(root.path(), "k", 2048);
    const std::string real = root.tree().write("real.properties", std::string(ZOR_VERIFY_KEY_FILE_KEY) + "=" + k.pub + "\n",
                                               0600);
    // Gives the sandbox its /etc directory, since symlink does not create missing parents.
    qamtest::writeFile(root / "/etc/placeholder", "");
    ASSERT_EQ(::symlink(real.c_str(), (root / ZOR_VERIFY_SETTINGS_FILE).c_str()), 0);
    EXPECT_EQ(initZorRSAContext(toolkitDir().c_str(), 0), -1);
}

// Every step of the set-up that fails leaves no context, key or library.
TEST_F(VerificationSetting, AFailingStepOfTheSetUpLeavesNothing) {
    for (const char* call : {"YRM_Init", "YRM_SetValue", "YRM_Attach", "YRM_GetValue", "YRM_EVP_PKEY_new",
                             "YRM_d2i_PublicKey", "YRM_EVP_ENCODE_CTX_new", "YRM_EVP_DecodeUpdate"}) {
        SCOPED_TRACE(call);
        // Names the one library call that is to fail. The variable lasts for a single pass, so
        // each step is tested with the others working.
        const qamtest::ScopedEnv fail("YRM_STANDIN_FAIL", call);
        EXPECT_EQ(initZorRSAContext(toolkitDir().c_str(), 0), -1);
        EXPECT_EQ(ctx, nullptr);
        EXPECT_EQ(hYrmsLibInst, nullptr);
    }
}

// In FIPS mode the library's self-test runs and its failure fails the
// set-up; outside FIPS mode it does not run at all.
TEST_F(VerificationSetting, TheSelfTestRunsInFipsModeOnly) {
    {
        const qamtest::ScopedEnv fail("YRM_STANDIN_FAIL", "YRM_SelfTest");
        EXPECT_EQ(initZorRSAContext(toolkitDir().c_str(), 1), -1);
        EXPECT_EQ(ctx, nullptr);
        // The fault is still in force, so success with FIPS off shows that the self-test was not
        // called.
        EXPECT_EQ(initZorRSAContext(toolkitDir().c_str(), 0), 0);
        // Without this the set-up after the block would keep the context made with FIPS off, and
        // the mode read back would not be "on".
        disposeZorRSAContext();
    }
    ASSERT_EQ(initZorRSAContext(toolkitDir().c_str(), 1), 0);
    char mode[8] = {};
    YrmStatus status{};
    yrm::YRM_GetValue(ctx, &status, YRM_ATTR_FIPS_MODE, mode, sizeof mode - 1);
    EXPECT_STREQ(mode, "on");
    // A second set-up keeps the context and key.
    YRM_CTX* const first = ctx;
    YRM_EVP_PKEY* const key = pubKey;
    // Asks for FIPS off although the context was made with it on; the unchanged pointers show that
    // the argument has no effect on an existing context.
    EXPECT_EQ(initZorRSAContext(toolkitDir().c_str(), 0), 0);
    EXPECT_EQ(ctx, first);
    EXPECT_EQ(pubKey, key);
    disposeZorRSAContext();
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(pubKey, nullptr);
    EXPECT_EQ(hYrmsLibInst, nullptr);
    EXPECT_EQ(disposePublicKey(), -1);
}

TEST_F(VerificationSetting, Base64DecodingThroughTheLibrary) {
    ASSERT_EQ(initZorRSAContext(toolkitDir().c_str(), 0), 0);
    // A null *out makes the decoder allocate the result, which the caller frees; a non-null one,
    // as with into below, is written in place.
    unsigned char* out = nullptr;
    // Ten characters with the line breaks, which are skipped: two groups of four remain and give 2
    // * 3 = 6 bytes.
    const char text[] = "YWJj\nZGVm\n";
    ASSERT_EQ(varq_do_b64decode_string(ctx, text, sizeof text - 1, &out), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "abcdef");
    std::free(out);
    unsigned char given[16];
    unsigned char* into = given;
    EXPECT_EQ(varq_do_b64decode_string(ctx, "QQ==", 4, &into), 1);
    EXPECT_EQ(given[0], 'A');
    out = nullptr;
    // '*' is outside the Base64 alphabet. out was reset to null beforehand, so its staying null
    // shows that a failure hands nothing over to free.
    EXPECT_EQ(varq_do_b64decode_string(ctx, "QU*=", 4, &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(varq_do_b64decode_string(nullptr, "QQ==", 4, &out), -1);
}

// ---- Certificates taken without a signature ----

class UnsignedCertificate : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string key = tree / "c.key";
        // -nodes leaves the private key unencrypted, so the file can serve as the key content that
        // must be refused.
        qamtest::openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                          "-keyout", key, "-out", tree / "c.pem", "-subj", "/CN=qam test CA", "-days", "2"});
        pem = qamtest::readFile(tree / "c.pem");
        der = qamtest::openssl({"x509", "-in", tree / "c.pem", "-outform", "DER"});
        keyPem = qamtest::readFile(key);
        std::string body;
        // Reduces the PEM text to its Base64 lines: the search starts after the BEGIN line and
        // drops any other line starting with dashes. It relies on the newline that ends the last
        // line, which brings at to pem.size() and stops the loop.
        for (size_t at = pem.find('\n') + 1; at < pem.size();) {
            const size_t end = pem.find('\n', at);
            const std::string line = pem.substr(at, end - at);
            if (line.rfind("-----", 0) != 0) body += line + "\n";
            at = end + 1;
        }
        base64 = body;
    }
    int check(const std::string& name, const std::string& content, std::vector<const char*> signedNames = {}) {
        // Written with execute bits, so that an accepted certificate can be seen to lose them:
        // 0755 becomes 0644.
        const std::string path = tree.write("download", content, 0755);
        return checkUnsignedCertificate(name.c_str(), path.c_str(), signedNames.data(), signedNames.size());
    }
    qamtest::TempTree tree;
    std::string pem, der, keyPem, base64;
};

TEST_F(UnsignedCertificate, OnlyOneCertificateUnderAPlainFreeNameIsTaken) {
    std::string crlf;
    for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Names carry a leading S that the list of signed names lacks: "Sinstallagent" without it is
    // "installagent", which is listed, so even a sound certificate is refused. "Scert.arm" stands
    // for "cert.arm", which is in no list here.
    const struct {
        const char* what;
        std::string name;
        std::string content;
        std::vector<const char*> signedNames;
        int result;
    } cases[] = {
        {"PEM", "Scert.arm", pem, {"installagent", "agent.tar"}, 0},
        {"bare Base64", "Scert.arm", base64, {}, 0},
        {"PEM with CR LF and blanks around", "Scert.arm", "\n  " + crlf + "\n\n", {}, 0},
        {"DER", "Scert.arm", der, {}, -1},
        {"two certificates", "Scert.arm", pem + pem, {}, -1},
        {"a private key", "Scert.arm", keyPem, {}, -1},
        {"a certificate and its key", "Scert.arm", pem + keyPem, {}, -1},
        {"text after the certificate", "Scert.arm", pem + "echo hello\n", {}, -1},
        {"a script", "Sinstall.sh", "#!/bin/sh\nrm -rf /\n", {}, -1},
        {"a cut certificate", "Scert.arm", base64.substr(0, base64.size() / 2 / 4 * 4), {}, -1},
        {"empty", "Scert.arm", "", {}, -1},
        {"the name of a signed file", "Sinstallagent", pem, {"agent.tar", "installagent"}, -1},
        {"no S", "cert.arm", pem, {}, -1},
        {"S alone", "S", pem, {}, -1},
        {"climbs out", "S..", pem, {}, -1},
        {"a sub-path", "Sa/cert.arm", pem, {}, -1},
        {"a control character", "Scert\n.arm", pem, {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(check(c.name, c.content, c.signedNames), c.result);
        // A certificate taken can no longer be run.
        if (c.result == 0) {
            EXPECT_EQ(qamtest::modeOf(tree / "download"), 0644);
        }
    }
    EXPECT_EQ(checkUnsignedCertificate("Scert.arm", (tree / "none").c_str(), nullptr, 0), -1);
    EXPECT_EQ(checkUnsignedCertificate(nullptr, (tree / "download").c_str(), nullptr, 0), -1);
}

}  // namespace
