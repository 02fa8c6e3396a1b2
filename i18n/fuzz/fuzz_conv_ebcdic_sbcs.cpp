// Fuzzes the four converters of kind 8 over patched tables (fuzz_conv_driver.h).
#include "fuzz_conv_driver.h"

FUZZ_TABLE_CONVERTERS(8, ebcdic_sbcs)
