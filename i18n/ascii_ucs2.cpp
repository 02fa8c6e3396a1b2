// ASCII-family code sets (single-byte, double-byte, multi-byte, GB18030) to
// and from UCS-2. Only GB18030 reaches beyond the BMP, through surrogate pairs.
#include "pov_table.h"

POV_TABLE_TO_UCS2(ascii_sbcs, AsciiSbcs)
POV_TABLE_FROM_UCS2(ascii_sbcs, AsciiSbcs, Ucs2UnitIn)
POV_TABLE_TO_UCS2(ascii_dbcs, AsciiDbcs)
POV_TABLE_FROM_UCS2(ascii_dbcs, AsciiDbcs, Ucs2UnitIn)
POV_TABLE_TO_UCS2(ascii_mbcs, AsciiMbcs)
POV_TABLE_FROM_UCS2(ascii_mbcs, AsciiMbcs, Ucs2UnitIn)
POV_TABLE_TO_UCS2(ascii_gb18030, AsciiGb18030)
POV_TABLE_FROM_UCS2(ascii_gb18030, AsciiGb18030, Ucs2PairIn)
