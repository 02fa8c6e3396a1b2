// EBCDIC single-byte and shift-out/shift-in double-byte code sets to and from
// UCS-2; every UCS-2 unit, a surrogate too, is looked up as one character.
#include "pov_table.h"

POV_TABLE_TO_UCS2(ebcdic_sbcs, EbcdicSbcs)
POV_TABLE_FROM_UCS2(ebcdic_sbcs, EbcdicSbcs, Ucs2UnitIn)
POV_TABLE_TO_UCS2(ebcdic_dbcs, EbcdicDbcs)
POV_TABLE_FROM_UCS2(ebcdic_dbcs, EbcdicDbcs, Ucs2UnitIn)
