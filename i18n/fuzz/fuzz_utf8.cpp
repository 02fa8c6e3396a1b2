// Fuzzes the UTF-8 decoder through both of its paths (to UCS-2 and UTF-8 to
// UTF-8), whole and in pieces, and checks what must hold for any input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pov_cs.h"
#include "pov_internal.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// True when every character of the text decodes.
bool wellFormed(const char* s, size_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* end = p + n;
    while (p < end) {
        uint32_t v;
        int len;
        if (pov_utf8_decode(p, end, &v, &len) != POV_U8_OK) return false;
        p += len;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    const char* in = reinterpret_cast<const char*>(data);
    const int n = static_cast<int>(size);

    // UTF-8 to UTF-8 repairs: the output is well formed and stable.
    std::vector<char> repaired(size * 3 + 1);
    int rn = pov_from_utf8(utf8_cs, in, n, repaired.data(), static_cast<int>(repaired.size()));
    check(rn >= 0 && rn <= static_cast<int>(repaired.size()));
    check(wellFormed(repaired.data(), rn));
    std::vector<char> again(rn * 3 + 1);
    int an = pov_from_utf8(utf8_cs, repaired.data(), rn, again.data(), static_cast<int>(again.size()));
    check(an == rn && std::memcmp(again.data(), repaired.data(), rn) == 0);

    // To UCS-2 and back gives the repaired text.
    std::vector<pov_wchar_t> units(size + 1);
    int un = pov_to_ucs2(utf8_cs, in, n, units.data(), static_cast<int>(units.size()));
    check(un >= 0 && un <= n);
    std::vector<char> back(un * 3 + 1);
    int bn = pov_from_ucs2(utf8_cs, units.data(), un, back.data(), static_cast<int>(back.size()));
    check(bn == rn && std::memcmp(back.data(), repaired.data(), rn) == 0);

    // Tight output never overruns: every size from 0 to a few units.
    for (int room = 0; room < 6; room++) {
        std::vector<pov_wchar_t> small(room);
        check(pov_to_ucs2(utf8_cs, in, n, small.data(), room) <= room);
        std::vector<char> tiny(room);
        check(pov_from_utf8(utf8_cs, in, n, tiny.data(), room) <= room);
    }

    // The terminated form stops at the first NUL.
    std::vector<char> terminated(data, data + size);
    terminated.push_back(0);
    std::vector<pov_wchar_t> tu(size + 1);
    int tn = pov_to_ucs2(utf8_cs, terminated.data(), -1, tu.data(), static_cast<int>(tu.size()));
    check(tn >= 1 && tu[tn - 1] == 0);

    // Restartable in pieces of 3 bytes gives the whole conversion.
    std::vector<pov_wchar_t> whole(size + 1), pieces;
    {
        const char* p = in;
        int left = n;
        pov_wchar_t* o = whole.data();
        int ol = static_cast<int>(whole.size());
        pov_to_ucs2_r(utf8_cs, &p, &left, &o, &ol);
        whole.resize(o - whole.data());
    }
    size_t pos = 0, avail = 0;
    while (true) {
        avail = std::min(size, avail + 3);
        const char* p = in + pos;
        int left = static_cast<int>(avail - pos);
        pov_wchar_t buf[2];
        int r;
        do {
            pov_wchar_t* o = buf;
            int ol = 2;
            r = pov_to_ucs2_r(utf8_cs, &p, &left, &o, &ol);
            pieces.insert(pieces.end(), buf, o);
        } while (r == 1);
        pos = p - in;
        if (avail == size) break;
    }
    check(pieces == whole);
    return 0;
}
