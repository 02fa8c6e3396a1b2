/*
 * Runs the client side of TLS with OpenSSL over a socket stream handed in, and registers it with
 * the HTTP client while a TestTls object lives. The constructor builds the shared context before
 * it registers create and dispose; a stream is then created, opened, read and written, closed and
 * disposed of. The context is file-wide, so only one TestTls may exist at a time.
 */
#include "test_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "agent/common/utility/socket_if.h"
#include "agent/common/utility/stream.h"
#include "agent/net/http/http_client.h"

namespace nettest {

namespace {

SSL_CTX* context = nullptr;
std::atomic<int> completed{0};

struct TlsHandle {
    // Its handle points back at the enclosing TlsHandle, so freeing the handle in dispose releases
    // this stream too; tlsClose must have freed ssl before that.
    Stream stream;
    Stream* socket;
    SSL* ssl;
};

TlsHandle* of(void* h) { return static_cast<TlsHandle*>(h); }

int tlsOpen(void* h) {
    TlsHandle* t = of(h);
    t->ssl = SSL_new(context);
    if (t->ssl == nullptr) return -11;
    SSL_set_fd(t->ssl, static_cast<SocketHandle*>(t->socket->handle)->fd);
    // Checking the chain alone would accept any certificate from the test CA; this also requires
    // it to name 127.0.0.1.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(t->ssl), "127.0.0.1");
    if (SSL_connect(t->ssl) != 1) {
        SSL_free(t->ssl);
        t->ssl = nullptr;
        return -11;
    }
    ++completed;
    return 0;
}

int tlsRead(void* h, void* buffer, int length, int) {
    const int n = SSL_read(of(h)->ssl, buffer, length);
    if (n > 0) return n;
    // Only an orderly TLS close counts as the end of the stream; a connection that merely breaks
    // off is an error.
    return SSL_get_error(of(h)->ssl, n) == SSL_ERROR_ZERO_RETURN ? ZOR_STREAM_END : -10;
}

int tlsWrite(void* h, const void* data, int length, int) {
    const int n = SSL_write(of(h)->ssl, data, length);
    return n > 0 ? n : -10;
}

int tlsClose(void* h) {
    if (of(h)->ssl != nullptr) {
        SSL_shutdown(of(h)->ssl);
        SSL_free(of(h)->ssl);
        of(h)->ssl = nullptr;
    }
    return 0;
}

Stream* create(Stream* socket) {
    auto* t = static_cast<TlsHandle*>(std::calloc(1, sizeof(TlsHandle)));
    if (t == nullptr) return nullptr;
    t->socket = socket;
    t->stream = Stream{t, tlsOpen, tlsRead, tlsWrite, tlsClose, nullptr};
    return &t->stream;
}

void dispose(Stream* stream) { std::free(stream->handle); }

}  // namespace

TestTls::TestTls(const std::string& caFile) {
    context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr || SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr) != 1)
        throw std::runtime_error("cannot set up the test TLS context");
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    const HttpSecureStreamOps ops{create, dispose};
    setHttpSecureStreamOps(&ops);
}

TestTls::~TestTls() {
    setHttpSecureStreamOps(nullptr);
    SSL_CTX_free(context);
    context = nullptr;
}

int TestTls::handshakes() { return completed.load(); }

}  // namespace nettest
