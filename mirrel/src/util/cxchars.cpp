// Character tests of the utility layer and the result helpers.
#include <cerrno>

#include "cxplatform.h"

CxResult cxResultErrno() { return cxResultError(errno); }

int CxIsASCIIDigit(int ch) {
    const int c = ch & 0xff;
    return c >= '0' && c <= '9' ? 1 : 0;
}

int CxIsLocalDigit(int ch) { return CxIsASCIIDigit(ch); }

int CxIsASCIIAlpha(int ch) {
    const int c = ch & 0xff;
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? 1 : 0;
}

size_t CxETOA(char* /*buf*/, size_t count) { return count; }
