#include "toolkit_test_util.h"

#include <fstream>
#include <random>

#include "agent/net/toolkit/brelok_bind.h"
#include "agent/net/toolkit/crypto_context.h"

namespace toolkit_test {

std::string signingKey() {
    const std::string key = QAM_BUILD_DIR "/signing/qam_sign_key.pem";
    return qamtest::exists(key) ? key : "";
}

std::vector<std::string> mappedToolkitLibraries() {
    std::vector<std::string> found;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        for (const char* name : {HVT_SSL_LIB_NAME, HVT_KM_LIB_NAME, HVT_KJNI_LIB_NAME, YRM_LIB_NAME})
            if (line.size() > std::string(name).size() && line.ends_with(std::string("/") + name)) found.push_back(line);
    return found;
}

bool mapped(const std::string& fileName) {
    for (const std::string& line : mappedToolkitLibraries())
        if (line.ends_with("/" + fileName)) return true;
    return false;
}

std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(gen() & 0xff);
    return bytes;
}

void CryptoContext::SetUp() { ASSERT_EQ(initZorRSAContext(toolkitDir().c_str(), 0), 0); }

void CryptoContext::TearDown() { disposeZorRSAContext(); }

}  // namespace toolkit_test
