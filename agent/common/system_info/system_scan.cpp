#include "agent/common/system_info/system_scan.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "agent/common/trace/logger.h"

namespace {

int systemHostName(char* buffer, size_t size) { return ::gethostname(buffer, size); }

// The IPv4 addresses of the interfaces, in the order the system lists them.
int systemInterfaceAddresses(std::vector<std::string>& dotted) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return -1;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) dotted.emplace_back(text);
    }
    ::freeifaddrs(list);
    return 0;
}

const zor::HostNameSource kSystemSource{systemHostName, systemInterfaceAddresses};
std::atomic<const zor::HostNameSource*> source{&kSystemSource};

// 127/8 is the loopback network whatever its last three bytes.
bool isLoopback(const char* dotted) {
    in_addr addr{};
    return ::inet_pton(AF_INET, dotted, &addr) == 1 && (ntohl(addr.s_addr) >> 24) == 127;
}

}  // namespace

namespace zor {

void setHostNameSource(const HostNameSource* s) { source.store(s != nullptr ? s : &kSystemSource); }

}  // namespace zor

int is_ip_ok(char* dest, size_t size, const char* dotted) {
    if (dest == nullptr || size == 0) return -1;
    std::memset(dest, 0, size);
    if (dotted == nullptr || isLoopback(dotted)) return -1;
    const size_t n = std::strlen(dotted);
    // An address cut short would name another machine.
    if (n >= size) return -1;
    std::memcpy(dest, dotted, n);
    return 0;
}

int zor_get_hostname(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return -1;
    const zor::HostNameSource* from = source.load();
    std::memset(buffer, 0, size);
    int rc = from->hostName(buffer, size);
    int err = rc != 0 ? errno : 0;
    // glibc cuts a name that does not fit and says so; a cut name is no name.
    if (rc == 0 && std::memchr(buffer, '\0', size) == nullptr) {
        rc = -1;
        err = ENAMETOOLONG;
    }
    if (rc != 0) std::memset(buffer, 0, size);
    if (buffer[0] == '\0' && err != ENAMETOOLONG) {
        std::vector<std::string> addresses;
        if (from->interfaceAddresses(addresses) == 0) {
            for (const auto& address : addresses)
                if (is_ip_ok(buffer, size, address.c_str()) == 0) return 0;
        }
    }
    if (rc == 0) return 0;
    ZOR_ERROR(ZOR_COMP_SYSTEM, "ERROR calling gethostname(), errno %d", err);
    return -1;
}
