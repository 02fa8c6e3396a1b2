// EBCDIC single-byte and shift-out/shift-in double-byte code sets to and from
// UTF-8.
#include "pov_table.h"

POV_TABLE_TO_UTF8(ebcdic_sbcs, EbcdicSbcs)
POV_TABLE_FROM_UTF8(ebcdic_sbcs, EbcdicSbcs, Utf8NarrowIn)
POV_TABLE_TO_UTF8(ebcdic_dbcs, EbcdicDbcs)
POV_TABLE_FROM_UTF8(ebcdic_dbcs, EbcdicDbcs, Utf8NarrowIn)
