// ASCII white-space trimming.
#pragma once

// Removes leading and trailing space, tab, newline, vertical tab, form feed
// and carriage return in place. Always 0.
int zor_trim(char* text);
