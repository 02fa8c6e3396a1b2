// Character classes of UCS-2 units, from the Unicode 3.0 categories; the
// system's locale plays no part.
#include "pov_wchar.h"

#define POV_CLASS_TABLES
#include "unicode_tables.inc"

// At most three table reads: the direct table below U+0200, else the block
// table and, for a mixed block, its page.
const UniCharType* uniQueryCharType(pov_wchar_t unit) {
    if (unit < 0x200) return &uni_records[uni_low[unit]];
    unsigned v = uni_blocks[unit >> 8];
    if (v < 256) return &uni_records[v];
    return &uni_records[uni_pages[v - sizeof uni_blocks + (unit & 0xFF)]];
}

int uniQueryChar(pov_wchar_t unit, unsigned mask) {
    return (uniQueryCharType(unit)->classes & mask) == mask ? 1 : 0;
}

#define POV_CLASS_QUERY(name, bit) \
    int name(int ch) { return uniQueryChar(static_cast<pov_wchar_t>(ch), bit); }
POV_CLASS_QUERY(pov_iswalnum, POV_ALNUM)
POV_CLASS_QUERY(pov_iswalpha, POV_ALPHA)
POV_CLASS_QUERY(pov_iswblank, POV_BLANK)
POV_CLASS_QUERY(pov_iswcntrl, POV_CNTRL)
POV_CLASS_QUERY(pov_iswdigit, POV_DIGIT)
POV_CLASS_QUERY(pov_iswgraph, POV_GRAPH)
POV_CLASS_QUERY(pov_iswlower, POV_LOWER)
POV_CLASS_QUERY(pov_iswprint, POV_PRINT)
POV_CLASS_QUERY(pov_iswpunct, POV_PUNCT)
POV_CLASS_QUERY(pov_iswspace, POV_SPACE)
POV_CLASS_QUERY(pov_iswupper, POV_UPPER)
POV_CLASS_QUERY(pov_iswxdigit, POV_XDIGIT)
#undef POV_CLASS_QUERY
