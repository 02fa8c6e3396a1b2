// ASCII-family code sets (single-byte, double-byte, multi-byte, GB18030) to
// and from UTF-8.
#include "pov_table.h"

POV_TABLE_TO_UTF8(ascii_sbcs, AsciiSbcs)
POV_TABLE_FROM_UTF8(ascii_sbcs, AsciiSbcs, Utf8NarrowIn)
POV_TABLE_TO_UTF8(ascii_dbcs, AsciiDbcs)
POV_TABLE_FROM_UTF8(ascii_dbcs, AsciiDbcs, Utf8NarrowIn)
POV_TABLE_TO_UTF8(ascii_mbcs, AsciiMbcs)
POV_TABLE_FROM_UTF8(ascii_mbcs, AsciiMbcs, Utf8NarrowIn)
POV_TABLE_TO_UTF8(ascii_gb18030, AsciiGb18030)
POV_TABLE_FROM_UTF8(ascii_gb18030, AsciiGb18030, Utf8FullIn)
