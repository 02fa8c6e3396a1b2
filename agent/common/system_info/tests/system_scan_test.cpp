/*
 * Checks which text zor_get_hostname gives for a machine, its name or else an address outside
 * loopback, and which addresses is_ip_ok accepts. The fixture installs a fake source whose two
 * functions answer from the variables below, so each table row sets those variables before it
 * calls. The last test runs without the fixture and compares the answer with the real gethostname.
 */
#include "agent/common/system_info/system_scan.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What the fake system answers.
std::string fakeName;
int fakeNameErrno = 0;
std::vector<std::string> fakeAddresses;
bool fakeAddressesFail = false;

int fakeHostName(char* buffer, size_t size) {
    if (fakeNameErrno != 0) {
        errno = fakeNameErrno;
        return -1;
    }
    // As glibc: a name that does not fit is cut and reported.
    std::strncpy(buffer, fakeName.c_str(), size);
    // Equality counts as too long, because strncpy then fills the whole buffer and leaves no
    // terminator.
    if (fakeName.size() >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

int fakeInterfaces(std::vector<std::string>& dotted) {
    if (fakeAddressesFail) return -1;
    dotted = fakeAddresses;
    return 0;
}

const zor::HostNameSource kFake{fakeHostName, fakeInterfaces};

class HostName : public ::testing::Test {
protected:
    void SetUp() override { zor::setHostNameSource(&kFake); }
    // Without this the fake would stay installed for HostNameSystem, which needs the machine's own
    // answer.
    void TearDown() override { zor::setHostNameSource(nullptr); }
};

TEST_F(HostName, NameOrFirstAddressOutsideLoopback) {
    struct Row {
        const char* name;
        int nameErrno;
        std::vector<std::string> addresses;
        size_t size;
        int result;
        const char* text;
    };
    const Row rows[] = {
        {"host1", 0, {"10.1.2.3"}, 64, 0, "host1"},
        {"", 0, {"127.0.0.1", "10.1.2.3"}, 64, 0, "10.1.2.3"},
        {"", 0, {"127.0.0.10", "127.5.6.7", "192.168.1.4", "10.0.0.1"}, 64, 0, "192.168.1.4"},
        {"", 0, {"127.0.0.1"}, 64, 0, ""},                   // a name-less host without an address
        {"", EFAULT, {"10.1.2.3"}, 64, 0, "10.1.2.3"},        // failed, but an address was found
        {"", EFAULT, {"127.0.0.1"}, 64, -1, ""},
        {"", 0, {"192.168.1.10", "10.1.2.3"}, 9, 0, "10.1.2.3"},  // only what fits whole
        {"", 0, {"192.168.1.10"}, 8, 0, ""},
        {"a-very-long-host-name", 0, {"10.1.2.3"}, 8, -1, ""},  // cut names are refused
    };
    for (const Row& row : rows) {
        fakeName = row.name;
        fakeNameErrno = row.nameErrno;
        fakeAddresses = row.addresses;
        char buffer[64];
        // Filled with 'x' so that the rows expecting an empty text, failures included, prove that
        // the function terminated the buffer.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(zor_get_hostname(buffer, row.size), row.result) << row.name << " " << row.size;
        EXPECT_STREQ(buffer, row.text) << row.name << " " << row.size;
    }
    fakeNameErrno = 0;
}

TEST_F(HostName, AddressCheck) {
    char dest[8];
    EXPECT_EQ(is_ip_ok(dest, sizeof dest, "10.1.2.3"), -1);  // eight characters do not fit with the NUL
    EXPECT_EQ(dest[0], '\0');
    EXPECT_EQ(is_ip_ok(dest, sizeof dest, "1.2.3.4"), 0);
    EXPECT_STREQ(dest, "1.2.3.4");
    char wide[16];
    // The whole 127 network counts as loopback, not just 127.0.0.1.
    for (const char* loop : {"127.0.0.1", "127.0.0.10", "127.255.255.254"})
        EXPECT_EQ(is_ip_ok(wide, sizeof wide, loop), -1) << loop;
    EXPECT_EQ(is_ip_ok(wide, sizeof wide, "128.0.0.1"), 0);
    EXPECT_STREQ(wide, "128.0.0.1");
}

// The machine's own answer agrees with gethostname.
TEST(HostNameSystem, MatchesGethostname) {
    char want[256] = {};
    ASSERT_EQ(::gethostname(want, sizeof want - 1), 0);
    char got[256];
    ASSERT_EQ(zor_get_hostname(got, sizeof got), 0);
    // An unnamed machine is skipped, since zor_get_hostname may then answer with an address.
    if (want[0] != '\0') {
        EXPECT_STREQ(got, want);
    }
}

}  // namespace
