// Plain properties files ("name=value" lines) read whole into a List of
// PropEntry pairs, looked up by name, changed in memory and written back; the
// validators of the installation response file's keys.
#pragma once

#include <cstddef>

struct List;

// Element of a properties list; the list owns both strings.
struct PropEntry {
    char* name;
    char* value;  // may be empty, never NULL in lists built here
};

// Result codes of the list functions.
inline constexpr int PROP_OK = 0;
inline constexpr int PROP_INVALID_LINE = 1;  // reader; also not found / not removed (rmPropEntry)
inline constexpr int PROP_CANNOT_OPEN = 2;
inline constexpr int PROP_NOT_STRICT = 3;    // parselnStrict
inline constexpr int PROP_NULL_ARG = 4;
inline constexpr int PROP_NO_MEMORY = 5;
inline constexpr int PROP_IO_ERROR = 6;      // cannot write the file, or a read failed

// Reads path into a new list (possibly empty) in *list. 0; on a failure after
// the list was made it is deleted and *list is NULL: 1 invalid line, 2 cannot
// open, 5 no memory, 6 read failure; 4 for a NULL path. Every line read is
// traced with its value at DEBUG_MAX.
int createPropList(const char* path, List** list);
// The same, but the trace names the keys only: for files whose values may be
// secrets (the response file) while the trace is readable by others.
int createPropListNoValueTrace(const char* path, List** list);
// Appends copies of name and value to *list, creating the list when *list is
// NULL. 0, 4, 5.
int addPropToList(List** list, const char* name, const char* value);
// The value of the first entry named exactly name (a pointer into the list),
// or NULL (traced as an error).
char* getPropValue(List* list, const char* name);
// The same without the message for a missing name.
char* getPropValueNoTrace(List* list, const char* name);
// The value as getPropValue gives it and, in *valid, validateProp's verdict.
// A boolean value is normalised in the entry itself (its storage replaced
// when the token is longer); the pointer returned is the entry's value after
// that.
char* getAndValidatePropValue(List* list, const char* name, int* valid);
// Removes the first entry named name and frees its strings. 0, or 1.
int rmPropEntry(List* list, const char* name);
// Frees every entry and the list; NULL is ignored.
void deletePropList(List* list);
// Writes an empty line, then "name=value\n" per entry. truncate != 0 replaces
// the file atomically (a new file gets mode 0600; an existing one keeps its
// owner and mode); 0 appends. 0, 4, or 6 when the file cannot be written.
int writeProps(const char* path, List* list, int truncate);
// A line of the reader's syntax: comment cut, trimmed, split at the first "=",
// quotes checked and stripped. 0 and the pair (pointers into line), 3 for no
// pair (empty or comment line), 1 for an invalid line.
int parseln(char* line, char** name, char** value);
// A strict line: no "#", an "=". 0 and the pair, else 3.
int parselnStrict(char* line, char** name, char** value);

// Response-file validation: 1 valid, 0 not. A boolean value is normalised in
// value when the token fits in its storage (strlen(value) bytes);
// getAndValidatePropValue normalises in the list whatever the length.
int validateProp(const char* name, char* value);
// 0 and trueToken or falseToken copied into out (which must hold the longer
// token), or 1 when text is no boolean word.
int get_bool_value(char* out, const char* text, const char* trueToken, const char* falseToken);
// 1 when every character is printable ASCII and every "%" is followed by two
// upper-case hexadecimal digits.
int decodable(const char* text);
// 1 for a scan group name of 1-120 bytes without any of "#&;<>".
int isValidScanGroup(const char* text);
// Removes the characters of set from both ends of text in place.
void trim_any_of(char* text, const char* set);
