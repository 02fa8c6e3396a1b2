// Feeds arbitrary files to the check of a certificate taken without a
// signature, as text (PEM or Base64) and as DER: no read outside the input,
// no crash, whatever the lengths inside claim.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "agent/net/toolkit/cert_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Copies exactly as long as the input, so that a read past it shows.
    const std::vector<char> text(data, data + size);
    isCertificateText(text.data(), text.size());
    const std::vector<unsigned char> der(data, data + size);
    isDerCertificate(der.data(), der.size());
    return 0;
}
