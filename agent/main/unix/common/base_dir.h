// The agent's built-in directories, under the QAM_ROOT prefix like every
// fixed absolute path of the system.
#pragma once

// Clears size bytes of buf and copies the configuration directory ("/etc")
// into it. 0, or -1 (buf left empty) when the path does not fit in size - 1.
int getConfDir(char* buf, int size);
// The same for the default temporary directory "/tmp/varq".
int defaultTempDir(char* buf, int size);
// Copies the root directory "/" into the global baseDir. 0, or -1 as above.
int getBaseDir();
