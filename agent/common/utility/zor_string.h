// ASCII white-space trimming and whole-text numbers.
#pragma once

// Removes leading and trailing space, tab, newline, vertical tab, form feed
// and carriage return in place. Always 0.
int zor_trim(char* text);

// Whether text is wholly one base-10 integer as strtol reads it (leading
// white space and a sign allowed, nothing after the digits; the empty text
// reads as 0 and passes). The value, saturated to the long range, in *value.
bool zor_whole_long(const char* text, long* value);

#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace zor {

// Joins the parts into a fixed buffer of size bytes (with the terminator):
// false, and the buffer left empty, when they do not fit; a path is refused,
// never cut.
bool joinText(char* buffer, size_t size, std::initializer_list<std::string_view> parts);
// The same after the text the buffer already holds; false leaves that text
// as it was.
bool appendText(char* buffer, size_t size, std::initializer_list<std::string_view> parts);

}  // namespace zor
