// A C++ front end to the logging calls that writes the typed list itself:
// each argument's tag follows from its type, unsupported types fail to
// compile, the closing 0 is never forgotten, and a call below the logger's
// threshold costs an inlined test and nothing else.
//
//   dmrLogInfo(logger, "qammsg", 1, 42, "%1$s has %2$d files", name, count);
//   dmrLogDebugMin(logger, __FILE__, __func__, __LINE__, "took %1$ld ms",
//                  DmrLong32{ms}, DmrNamed{"phase", "scan"}, DMR_LEVEL_INFO);
//
// Arguments: bool (501), int (502), DmrLong32 (503), float (504), double
// (505), char (506), const char* (507), DmrNamed{name, value} (a named event
// property, 201), and a DmrLevel (overrides the call's level).
#pragma once

#include <tuple>
#include <type_traits>

#include "dmr.h"

// A 32-bit long parameter (tag 503).
struct DmrLong32 {
    int32_t value;
};

// A named event property with a typed value.
template <class T>
struct DmrNamed {
    const char* name;
    T value;
};
template <class T>
DmrNamed(const char*, T) -> DmrNamed<T>;

namespace dmrargs {

// The list words of one argument.
inline std::tuple<int, int> tagged(bool v) { return {DMR_PARM_BOOL, v ? 1 : 0}; }
inline std::tuple<int, int> tagged(int v) { return {DMR_PARM_INT, v}; }
inline std::tuple<int, int> tagged(DmrLong32 v) { return {DMR_PARM_LONG, v.value}; }
inline std::tuple<int, double> tagged(float v) { return {DMR_PARM_FLOAT, static_cast<double>(v)}; }
inline std::tuple<int, double> tagged(double v) { return {DMR_PARM_DOUBLE, v}; }
inline std::tuple<int, int> tagged(char v) { return {DMR_PARM_CHAR, static_cast<unsigned char>(v)}; }
inline std::tuple<int, const char*> tagged(const char* v) { return {DMR_PARM_STRING, v}; }
inline std::tuple<int> tagged(DmrLevel level) { return {static_cast<int>(level)}; }
template <class T>
auto tagged(const DmrNamed<T>& named) {
    static_assert(!std::is_same_v<std::decay_t<T>, DmrLevel>, "a named property takes a value, not a level");
    return std::tuple_cat(std::tuple<int, const char*>{DMR_PARM_NAMED, named.name}, tagged(named.value));
}
// Anything else (long, unsigned, pointers other than text...) is refused here.
template <class T>
std::tuple<> tagged(const T&) = delete;

// Whether a type can be an argument of the logging calls.
template <class T>
concept Taggable = requires(const T& v) { tagged(v); };

template <class Call, class... A>
void send(Call call, const A&... args) {
    static_assert((Taggable<A> && ...), "an argument of a logging call has a type without a DmrParmType tag");
    std::apply([&](auto... words) { call(words..., 0); }, std::tuple_cat(tagged(args)...));
}

}  // namespace dmrargs

#define DMR_ARGS_MESSAGE_CALL(NAME, CALL, LEVEL)                                                               \
    template <class... A>                                                                                      \
    void NAME(DmrObject* logger, const char* catalog, int set, int key, const char* text, const A&... args) { \
        if (dmrIsLoggableInline(logger, LEVEL) == 0) return;                                                         \
        dmrargs::send([&](auto... words) { (CALL)(logger, catalog, set, key, text, words...); }, args...);      \
    }
#define DMR_ARGS_TRACE_CALL(NAME, CALL, LEVEL)                                                                 \
    template <class... A>                                                                                      \
    void NAME(DmrObject* logger, const char* file, const char* function, int line, const char* format,         \
              const A&... args) {                                                                              \
        if (dmrIsLoggableInline(logger, LEVEL) == 0) return;                                                         \
        dmrargs::send([&](auto... words) { (CALL)(logger, file, function, line, format, words...); }, args...); \
    }

DMR_ARGS_MESSAGE_CALL(dmrLogMsg, DmrLogMsg, DMR_LEVEL_NONE)
DMR_ARGS_MESSAGE_CALL(dmrLogInfo, DmrLogInfo, DMR_LEVEL_INFO)
DMR_ARGS_MESSAGE_CALL(dmrLogWarn, DmrLogWarn, DMR_LEVEL_WARN)
DMR_ARGS_MESSAGE_CALL(dmrLogError, DmrLogError, DMR_LEVEL_ERROR)
DMR_ARGS_MESSAGE_CALL(dmrLogFatal, DmrLogFatal, DMR_LEVEL_FATAL)
DMR_ARGS_TRACE_CALL(dmrLogDebugMin, DmrLogDebugMin, DMR_LEVEL_DEBUG_MIN)
DMR_ARGS_TRACE_CALL(dmrLogDebugMid, DmrLogDebugMid, DMR_LEVEL_DEBUG_MID)
DMR_ARGS_TRACE_CALL(dmrLogDebugMax, DmrLogDebugMax, DMR_LEVEL_DEBUG_MAX)

#undef DMR_ARGS_MESSAGE_CALL
#undef DMR_ARGS_TRACE_CALL

template <class... A>
void dmrLogText(DmrObject* logger, const char* format, const A&... args) {
    if (dmrIsLoggableInline(logger, DMR_LEVEL_NONE) == 0) return;
    dmrargs::send([&](auto... words) { (DmrLogText)(logger, format, words...); }, args...);
}
