// The agent's message table: the English default texts of its message
// catalogue "qamagt", set 2. Entry 0 is the catalogue's name; entry k is the
// default text of message k. The table is generated at build time from
// agent/common/trace/qamagt.msg, the same source from which the compiled
// catalogue is made.
//
// Messages are printed through zorPrintMessage, which takes the catalogue's
// text in the default code set (the table's when the catalogue has none)
// and formats it with the printf engine. A text is only formatted when its
// conversions are exactly what the engine knows and the arguments given can
// fill them; any other text (entry 73 holds "%WINDIR%") is printed as it
// stands, so a message never reads an argument that was not passed.
//
//   zorPrintMessage(catalogue, 7, "qamagent");   // "VIVAR007W - qamagent is not running..."
#pragma once

#include <cstdint>
#include <type_traits>

#include "agent/common/localisation/localisation.h"
#include "pov_msg.h"
#include "pov_print.h"

inline constexpr int QAMAGT_SET = 2;
inline constexpr int QAMAGT_LAST = 134;  // the highest message number
inline constexpr int QAMAGT_ENTRIES = QAMAGT_LAST + 1;

extern const char* const qamagt[QAMAGT_ENTRIES];

// The text of message k (1 to 134) in the default code set: the catalogue's
// (catalogue may be null) or the table's. Null for any other k.
const char* zorMessageText(pov_cat_t catalogue, int k);

// Whether text is a format that the printf engine prints with arguments of
// these kinds ('i' int, 'l' long, 'j' long long, 'f' double, 's' text, one
// letter per argument): every '%' begins a conversion the engine knows, and each
// position it reads has an argument of a kind it can take.
bool zorMessageFormatFits(const char* text, const char* kinds);

namespace zormsg {

// The kind letter of an argument type and the type it is passed as.
template <class T>
struct Arg;  // no definition: any other type is refused at compile time
template <>
struct Arg<int> {
    static constexpr char kind = 'i';
    static int pass(int v) { return v; }
};
template <>
struct Arg<long> {
    static constexpr char kind = 'l';
    static long pass(long v) { return v; }
};
template <>
struct Arg<long long> {
    static constexpr char kind = 'j';
    static long long pass(long long v) { return v; }
};
template <>
struct Arg<double> {
    static constexpr char kind = 'f';
    static double pass(double v) { return v; }
};
template <>
struct Arg<const char*> {
    static constexpr char kind = 's';
    static const char* pass(const char* v) { return v; }
};
template <>
struct Arg<char*> : Arg<const char*> {};

}  // namespace zormsg

// Prints message k on standard output (see above). The number of bytes
// printed, or -1 for a k outside 1 to 134 or a failed write.
template <class... A>
int zorPrintMessage(pov_cat_t catalogue, int k, A... args) {
    const char* text = zorMessageText(catalogue, k);
    if (text == nullptr) return -1;
    static constexpr char kinds[] = {zormsg::Arg<std::decay_t<A>>::kind..., '\0'};
    if (!zorMessageFormatFits(text, kinds)) return pov_printf(default_codeset, nullptr, "%s", text);
    return pov_printf(default_codeset, nullptr, text, zormsg::Arg<std::decay_t<A>>::pass(args)...);
}
