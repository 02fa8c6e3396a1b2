// Lists of directories in environment variables (PATH and its kind).
#pragma once

// Makes dir the first entry of the ':'-separated variable name unless it is
// one of its entries already. 0, or 1.
int env_var_prepend(const char* name, const char* dir);
// Makes dir the first entry of the variable whatever it holds: "dir", or
// "dir:" and the old value when that is not empty (no empty entry is ever
// added). 0, or 1.
int env_var_put_first(const char* name, const char* dir);

// 1 when item equals one of the tokens of list split at any of delimiters,
// else 0. list is cut up in place.
int s1_contains_s2(char* list, const char* item, const char* delimiters);
