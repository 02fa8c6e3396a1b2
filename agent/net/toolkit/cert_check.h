// Recognising one X.509 certificate without a crypto library: the DER
// structure of a Certificate (tbsCertificate, signature algorithm, signature
// value) with definite lengths that use the bytes exactly, as PEM or Base64.
#pragma once

#include <cstddef>

// 1 when der is exactly one DER Certificate, else 0.
int isDerCertificate(const unsigned char* der, size_t length);

// 1 when text is exactly one certificate: one "-----BEGIN CERTIFICATE-----"
// ... "-----END CERTIFICATE-----" block, or bare Base64 of its DER, with
// nothing but white space around it; else 0.
int isCertificateText(const char* text, size_t length);
