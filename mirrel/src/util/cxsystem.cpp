// Time stamp, host name and the internal trace.
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cxplatform.h"

// Reads the wall clock, works out the host's full name and writes an indented call trace to
// stderr. The three trace functions share this indent and one line writer, so an Enter needs a
// matching Leave for the columns to line up again. No newline is added: the format strings must
// bring their own.
int CX_INTERNAL_TRACE_INDENT = 0;

int64_t CxSystemGetTimestamp() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Milliseconds since the epoch, with the nanoseconds cut rather than rounded: 12 s and
    // 345999999 ns give 12345.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

CxResult CxSystemGetFQHostname(char* buf, size_t size) {
    if (buf == nullptr || size == 0) return cxResultError(EINVAL);
    buf[0] = '\0';
    // gethostname need not terminate a name that fills the buffer.
    if (gethostname(buf, size) != 0) {
        buf[0] = '\0';
        return cxResultError(ENOSYS);
    }
    buf[size - 1] = '\0';
    if (std::strchr(buf, '.') != nullptr) return cxResultOk();

    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo* entry = nullptr;
    if (getaddrinfo(buf, nullptr, &hints, &entry) != 0) return cxResultError(ENOSYS);
    const char* official = entry->ai_canonname;
    // Only a dotted canonical name replaces the short one, cut to size - 1 characters if need be;
    // otherwise the gethostname result stays and the call still succeeds. The copy must come
    // before freeaddrinfo, which releases the string.
    if (official != nullptr && std::strchr(official, '.') != nullptr) std::snprintf(buf, size, "%s", official);
    freeaddrinfo(entry);
    return cxResultOk();
}

namespace {

// Enter indents after its own prefix, Leave before it.
void traceLine(const char* mark, int indentChange, const char* format, va_list ap) {
    if (indentChange < 0) CX_INTERNAL_TRACE_INDENT += indentChange;
    std::fprintf(stderr, "%*s%s", CX_INTERNAL_TRACE_INDENT > 0 ? CX_INTERNAL_TRACE_INDENT : 0, "", mark);
    if (indentChange > 0) CX_INTERNAL_TRACE_INDENT += indentChange;
    std::vfprintf(stderr, format, ap);
    std::fflush(stderr);
}

constexpr int kTraceStep = 3;

}  // namespace

void cxIntlTraceEnter(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    traceLine("ENTER ", kTraceStep, format, ap);
    va_end(ap);
}

void cxIntlTraceLeave(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    traceLine("LEAVE ", -kTraceStep, format, ap);
    va_end(ap);
}

void cxIntlTracePoint(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    traceLine("... ", 0, format, ap);
    va_end(ap);
}
