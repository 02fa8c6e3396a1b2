// Portable string layer of the logging toolkit: the C string functions with
// fixed results for NULL arguments. a and b name the first and second string.
#pragma once

#include <cstddef>
#include <cstdint>

// Comparisons: 1 when a is NULL (whatever b is), -1 when only b is NULL,
// otherwise the C function's result. Note that two NULLs are not "equal".
int KubStringCmp(const char* a, const char* b);
int KubStringNCmp(const char* a, const char* b, size_t n);
int KubStringICmp(const char* a, const char* b);
int KubStringNICmp(const char* a, const char* b, size_t n);

// Copies: NULL for a NULL dst; a NULL src makes dst the empty string. NCpy has
// strncpy's rule: no terminator when src has n or more bytes. Both return dst.
char* KubStringCpy(char* dst, const char* src);
char* KubStringNCpy(char* dst, const char* src, size_t n);

// Appends: NULL for a NULL dst; dst is unchanged for a NULL src. NCat appends at
// most n bytes of src and then a NUL. Both return dst.
char* KubStringCat(char* dst, const char* src);
char* KubStringNCat(char* dst, const char* src, size_t n);

// A copy in memory from KubMemoryMalloc; NULL for NULL or when memory runs out.
char* KubStringDup(const char* s);

// 0 for NULL, else strlen.
size_t KubStringLen(const char* s);
// NULL for a NULL s, else strchr / strrchr.
char* KubStringChr(const char* s, int c);
char* KubStringRChr(const char* s, int c);
// NULL when either argument is NULL, else strstr / strpbrk.
char* KubStringStr(const char* s, const char* pattern);
char* KubStringStrpbrk(const char* s, const char* set);
// -1 for a NULL s; the length of s for a NULL set; else strcspn.
int64_t KubStringStrcspn(const char* s, const char* set);
// -1 for a NULL s; 0 for a NULL set; else strspn.
int64_t KubStringStrspn(const char* s, const char* set);

// vsnprintf into a buffer of size bytes: the result is always terminated (when
// size > 0) and never overruns; returns the length the full text would have,
// or -1 for a NULL buffer or format.
int KubStringSprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
