// What the toolkit binding's tests share: the stand-ins' trees made by the
// build, the build's signing key, a look at what the process has mapped, and
// a fixture holding a crypto context in a QAM_ROOT sandbox.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qamtest.h"

namespace toolkit_test {

// The stand-ins' toolkit directory (its lib/ holds the four libraries).
inline std::string toolkitDir() { return QAM_BUILD_DIR "/brelok"; }
// A tree with one faulty library: "no-free-epki" or "no-version".
inline std::string variantDir(const std::string& name) { return QAM_BUILD_DIR "/brelok-variants/" + name; }
// The private half of the build's signing key, or "" when a release key was named.
std::string signingKey();

// Whether a library of that file name is mapped into this process.
bool mapped(const std::string& fileName);
// The toolkit libraries among those mapped.
std::vector<std::string> mappedToolkitLibraries();

// A file of bytes from a fixed pseudo-random sequence.
std::string randomBytes(size_t size, unsigned seed);

// A crypto context from the stand-ins, made in SetUp (FIPS off) inside a
// QAM_ROOT sandbox and released in TearDown.
class CryptoContext : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    qamtest::QamRoot root;
};

}  // namespace toolkit_test
