// Fuzzes the four converters of kind 2 over patched tables (fuzz_conv_driver.h).
#include "fuzz_conv_driver.h"

FUZZ_TABLE_CONVERTERS(2, ascii_dbcs)
