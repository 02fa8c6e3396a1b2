#include "agent/net/toolkit/cert_check.h"

#include <gtest/gtest.h>

#include <string>

#include "certs.h"
#include "qamtest.h"

namespace {

// Certificates of openssl's in DER: the whole is one, every shorter prefix,
// a longer run and a changed outer length are not.
TEST(CertificateCheck, TheDerStructureMustUseTheBytesExactly) {
    qamtest::TempTree tree;
    qamtest::TestPki pki(tree / "pki");
    // The CA (with extensions, version 3) and the server certificate.
    for (const std::string& path : {pki.caCert(), pki.server().cert}) {
        const std::string pem = qamtest::readFile(path);
        const std::string der = qamtest::openssl({"x509", "-in", path, "-outform", "DER"});
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        EXPECT_EQ(isDerCertificate(bytes, der.size()), 1);
        for (size_t n = 0; n < der.size(); ++n) ASSERT_EQ(isDerCertificate(bytes, n), 0) << n;
        const std::string longer = der + std::string(1, '\0');
        EXPECT_EQ(isDerCertificate(reinterpret_cast<const unsigned char*>(longer.data()), longer.size()), 0);
        std::string changed = der;
        changed[0] = 0x31;  // a SET, not a SEQUENCE
        EXPECT_EQ(isDerCertificate(reinterpret_cast<const unsigned char*>(changed.data()), changed.size()), 0);
        EXPECT_EQ(isCertificateText(pem.data(), pem.size()), 1);
        const std::string requestLike = "-----BEGIN CERTIFICATE REQUEST-----" + pem.substr(27);
        EXPECT_EQ(isCertificateText(requestLike.data(), requestLike.size()), 0);
    }
    EXPECT_EQ(isDerCertificate(nullptr, 0), 0);
    EXPECT_EQ(isCertificateText(nullptr, 0), 0);
}

}  // namespace
