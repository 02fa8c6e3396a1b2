// Fuzzes the four converters of kind 4 over patched tables (fuzz_conv_driver.h).
#include "fuzz_conv_driver.h"

FUZZ_TABLE_CONVERTERS(4, ebcdic_dbcs)
