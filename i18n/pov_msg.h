// Message catalogues: numbered messages in numbered sets, texts in UTF-8,
// found through the NLSPATH search template and the locale, kept open in a
// process-wide cache and converted to the code set the caller asks for.
//
// File layout (every integer a signed 32-bit big-endian value, offsets
// absolute): a 28-byte header, a chain of 28-byte set records, each set's
// 12-byte message records and its text data (NUL-terminated UTF-8 texts).
// tools/mkcatalog writes such files from a text source.
#pragma once

#include <cstdint>

#include "pov_cs.h"

// The eight bytes at the start of every catalogue file (no terminator).
#define POV_CAT_MAGIC "*nazgul*"
enum { POV_CAT_MAJOR = 1 };

// Header at offset 0.
struct MCHeaderT {
    char magic[8];
    int32_t majorVer;  // must be 1
    int32_t minorVer;
    int32_t flags;
    int32_t numSets;   // valid sets in the chain, > 0
    int32_t firstSet;  // offset of the first set record
};

// One set record of the chain.
struct MCSetTDisk {
    int32_t setId;    // >= 0, strictly ascending along the valid sets
    int32_t nextSet;  // offset of the next set record
    int32_t msgs;     // offset of this set's message records
    int32_t data;     // offset of this set's text data
    int32_t dataLen;  // bytes of text data
    int32_t numMsgs;
    int32_t invalid;  // non-zero: skipped, not counted
};

// One message record.
struct MCMsgTDisk {
    int32_t msgId;   // >= 1, strictly ascending within the set
    int32_t offset;  // of the text within the set's text data
    int32_t invalid;
};

static_assert(sizeof(MCHeaderT) == 28 && sizeof(MCSetTDisk) == 28 && sizeof(MCMsgTDisk) == 12,
              "catalogue records must match the file layout");

// Byte order of the records, converted in place; each returns its argument.
MCHeaderT* ntoh_MCHeaderT(MCHeaderT* h);
MCHeaderT* hton_MCHeaderT(MCHeaderT* h);
MCSetTDisk* ntoh_MCSetTDisk(MCSetTDisk* s);
MCSetTDisk* hton_MCSetTDisk(MCSetTDisk* s);
MCMsgTDisk* ntoh_MCMsgTDisk(MCMsgTDisk* m);
MCMsgTDisk* hton_MCMsgTDisk(MCMsgTDisk* m);

// Open flags of pov_catopen.
enum {
    POV_NL_CAT_LOCALE = 1,    // take the locale from LC_ALL, then LC_MESSAGES, before LANG
    POV_CAT_NO_LANG = 2,      // skip the two-letter language form
    POV_CAT_NO_CANON = 4,     // skip the canonical-language form
    POV_CAT_NO_C = 8,         // skip the "C" form
};

// A catalogue handle; owned by the library.
typedef struct pov_catalog* pov_cat_t;

// Opens the catalogue name (a path when it holds '/' or '\', else searched
// for through NLSPATH, "%N.cat" when that is empty) for the locale (NULL:
// from the environment). Opening a path that is already open returns the
// same handle and counts one more user. NULL when none is found or the file
// is not a sound catalogue.
pov_cat_t pov_catopen(const char* name, int flags, const char* locale);

// The text of message id of set setId converted to cs: NULL = the default
// code set (converted once at load), utf8_cs = the stored UTF-8 text, any
// other handle = converted into the message's own area, overwritten by the
// next such request. The default text itself when the catalogue, set or
// message is missing.
const char* pov_catgets(pov_cat_t cat, int setId, int id, const char* defaultText, pov_cs_t* cs);

// Releases one use of the catalogue; it stays cached and open for reuse.
// 0, or -1 for NULL or a catalogue not in use.
int pov_catclose(pov_cat_t cat);

// Releases the caller's use and empties the whole cache, so the next open
// reads the file again. Catalogues nobody else uses are closed now; one that
// another holder still uses is closed at that holder's last pov_catclose.
// 0; -1 for NULL or an unknown handle.
int pov_catclose_fully(pov_cat_t cat);
