// A secure stream over OpenSSL for the tests of https exchanges, put in the
// HTTP client's place of the toolkit's secure stream for the life of the
// object: it checks the server's certificate against the test CA and runs
// TLS over the socket stream the client hands it.
#pragma once

#include <string>

namespace nettest {

class TestTls {
public:
    explicit TestTls(const std::string& caFile);
    ~TestTls();
    TestTls(const TestTls&) = delete;
    TestTls& operator=(const TestTls&) = delete;

    // Handshakes completed so far.
    static int handshakes();
};

}  // namespace nettest
