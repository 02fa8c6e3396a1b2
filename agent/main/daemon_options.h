// Option functions that run in the daemon.
#pragma once

// "-reload" and SIGHUP: reloads "qamagent.ini" and applies the trace level,
// trace size and message-log size again. 0, 26 (some values were replaced by
// their defaults) or 22 (the file cannot be reloaded).
int reload_configuration_file(char* parms = nullptr, int count = 0);
