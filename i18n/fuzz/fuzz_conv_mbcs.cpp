// Fuzzes the four converters of kind 3 over patched tables (fuzz_conv_driver.h).
#include "fuzz_conv_driver.h"

FUZZ_TABLE_CONVERTERS(3, ascii_mbcs)
