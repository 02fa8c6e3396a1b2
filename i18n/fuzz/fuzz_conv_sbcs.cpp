// Fuzzes the four ASCII single-byte converters (kind 1) over patched tables (fuzz_conv_driver.h).
#include "fuzz_conv_driver.h"

FUZZ_TABLE_CONVERTERS(1, ascii_sbcs)
