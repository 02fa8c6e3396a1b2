// Fuzzes the four converters of kind 10 over patched tables (fuzz_conv_driver.h).
#include "fuzz_conv_driver.h"

FUZZ_TABLE_CONVERTERS(10, ascii_gb18030)
