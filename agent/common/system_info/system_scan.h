// The machine's name for the agent's identity data: the host name, or, when
// none is set, the first IPv4 address of an interface outside 127/8.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// 0 with the name (or address) in buffer, -1 when gethostname failed or the
// name does not fit, and no address was found.
int zor_get_hostname(char* buffer, size_t size);
// Copies the dotted IPv4 text into dest: 0, or -1 (dest zeroed) for a
// loopback address (127/8) or a text that does not fit.
int is_ip_ok(char* dest, size_t size, const char* dotted);

namespace zor {

// Where the host name and the interface addresses come from; tests put in
// their own. hostName behaves as gethostname; interfaceAddresses fills the
// dotted IPv4 addresses in interface order and returns 0, or -1.
struct HostNameSource {
    int (*hostName)(char* buffer, size_t size);
    int (*interfaceAddresses)(std::vector<std::string>& dotted);
};
// nullptr puts the system's back.
void setHostNameSource(const HostNameSource* source);

}  // namespace zor
