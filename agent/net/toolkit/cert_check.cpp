/*
 * Decides whether some bytes or text have the shape of one X.509 certificate. Text is stripped of
 * its PEM markers and white space, decoded from Base64 and passed on as DER, where a Reader walks
 * the nested elements in their fixed order. Each level must be used up exactly, so extra bytes at
 * any checked depth lead to a refusal. Only structure is judged: dates, names and the signature
 * are not evaluated.
 */
#include "agent/net/toolkit/cert_check.h"

#include <string>
#include <string_view>
#include <vector>

#include "agent/net/toolkit/base64.h"

namespace {

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kBitString = 0x03;
constexpr unsigned char kUtcTime = 0x17;
constexpr unsigned char kGeneralizedTime = 0x18;
constexpr unsigned char kVersionTag = 0xA0;     // [0] EXPLICIT
constexpr unsigned char kExtensionTags[] = {0xA1, 0xA2, 0xA3};  // issuer and subject unique ids, extensions
constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kPemEnd = "-----END CERTIFICATE-----";
constexpr std::string_view kBlanks = " \t\r\n";

// The bytes of one DER element with definite length.
struct Element {
    unsigned char tag = 0;
    const unsigned char* content = nullptr;
    size_t length = 0;
};

// A run of DER elements read front to back.
class Reader {
public:
    Reader(const unsigned char* p, size_t n) : p_(p), end_(p + n) {}
    explicit Reader(const Element& e) : Reader(e.content, e.length) {}

    bool atEnd() const { return p_ == end_; }
    bool nextIs(unsigned char tag) const { return p_ != end_ && *p_ == tag; }

    // Reads the next element, which must carry tag.
    bool read(unsigned char tag, Element& e) {
        // A tag and a length byte are the least an element can have. On failure neither e nor the
        // position changes, so a caller can try another tag at the same place, as isValidity does.
        if (!nextIs(tag) || end_ - p_ < 2) return false;
        const unsigned char* q = p_ + 1;
        size_t length = *q++;
        // With the top bit set, the low seven bits count the length bytes that follow. For 82 01
        // 0A that is two bytes, giving 1 * 256 + 10 = 266.
        if (length & 0x80) {
            const size_t octets = length & 0x7f;
            // No indefinite lengths; four octets cover any certificate.
            if (octets == 0 || octets > 4 || static_cast<size_t>(end_ - q) < octets) return false;
            length = 0;
            for (size_t i = 0; i < octets; ++i) length = (length << 8) | *q++;
        }
        // Compared with what is left rather than added to q, so a huge length cannot carry the
        // pointer past the end.
        if (length > static_cast<size_t>(end_ - q)) return false;
        e = {tag, q, length};
        p_ = q + length;
        return true;
    }
    bool skip(unsigned char tag) {
        Element e;
        return read(tag, e);
    }

private:
    const unsigned char* p_;
    const unsigned char* end_;
};

// The first content byte tells how many bits of the last byte are unused, hence 0 to 7; an empty
// bit string lacks even that byte.
bool isBitString(const Element& e) { return e.length >= 1 && e.content[0] <= 7; }

bool isValidity(const Element& e) {
    Reader r(e);
    // Start and end may each use either time form, so the two can differ.
    for (int i = 0; i < 2; ++i)
        if (!r.skip(kUtcTime) && !r.skip(kGeneralizedTime)) return false;
    return r.atEnd();
}

bool isPublicKeyInfo(const Element& e) {
    Reader r(e);
    Element key;
    return r.skip(kSequence) && r.read(kBitString, key) && isBitString(key) && r.atEnd();
}

bool isTbsCertificate(const Element& e) {
    Reader r(e);
    Element validity, keyInfo;
    // The version is optional: when absent the reader stays put, but one that is present and
    // malformed is refused.
    if (r.nextIs(kVersionTag) && !r.skip(kVersionTag)) return false;
    if (!r.skip(kInteger) || !r.skip(kSequence) || !r.skip(kSequence) || !r.read(kSequence, validity) ||
        !r.skip(kSequence) || !r.read(kSequence, keyInfo))
        return false;
    if (!isValidity(validity) || !isPublicKeyInfo(keyInfo)) return false;
    // The optional parts are tried once each in rising order. A3 alone passes, while A3 followed
    // by A1 leaves A1 unread and fails the end check.
    for (unsigned char tag : kExtensionTags)
        if (r.nextIs(tag) && !r.skip(tag)) return false;
    return r.atEnd();
}

bool isBlank(char c) { return kBlanks.find(c) != std::string_view::npos; }

std::string_view trimmed(std::string_view s) {
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

int isDerCertificate(const unsigned char* der, size_t length) {
    if (der == nullptr) return 0;
    Reader outer(der, length);
    Element certificate, tbs, signature;
    if (!outer.read(kSequence, certificate) || !outer.atEnd()) return 0;
    Reader r(certificate);
    if (!r.read(kSequence, tbs) || !r.skip(kSequence) || !r.read(kBitString, signature) || !r.atEnd()) return 0;
    return isTbsCertificate(tbs) && isBitString(signature) ? 1 : 0;
}

int isCertificateText(const char* text, size_t length) {
    if (text == nullptr) return 0;
    std::string_view body = trimmed(std::string_view(text, length));
    if (body.substr(0, kPemBegin.size()) == kPemBegin) {
        // The markers take 27 and 25 characters. Text shorter than 52 could have them share
        // dashes, and the length computed below would then wrap around.
        if (body.size() < kPemBegin.size() + kPemEnd.size() ||
            body.substr(body.size() - kPemEnd.size()) != kPemEnd)
            return 0;
        body = body.substr(kPemBegin.size(), body.size() - kPemBegin.size() - kPemEnd.size());
    }
    std::string base64;
    base64.reserve(body.size());
    for (char c : body)
        if (!isBlank(c)) base64 += c;
    // A second block, or anything but Base64, shows as a character outside the alphabet.
    std::vector<unsigned char> der(base64.size() / 4 * 3 + 1);
    size_t count = 0;
    if (decodeBase64(base64.data(), base64.size(), der.data(), der.size(), &count) != ZOR_B64_OK) return 0;
    return isDerCertificate(der.data(), count);
}
