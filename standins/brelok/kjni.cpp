// Stand-in of the Brelok kjni library "libhvt7kjni.so": only the toolkit's
// identification text. Built with HVTKJNI_STANDIN_WITHOUT_VERSION, the text
// lacks its version line (a toolkit the agent must refuse).
#include "agent/net/toolkit/hvt_kjni.h"

#ifndef BRELOK_STANDIN_VERSION
#define BRELOK_STANDIN_VERSION "0.0.0.0"
#endif

extern "C" {

extern const char hvtkjni_SCCSInfo[] =
    "@(#)ProductName: Brelok\n"
#ifndef HVTKJNI_STANDIN_WITHOUT_VERSION
    "@(#)ProductVersion:\t " BRELOK_STANDIN_VERSION "\r\n"
#endif
    "@(#)ProductInfo: stand-in over OpenSSL\n";

}  // extern "C"
