/*
 * Runs TLS through the toolkit over a socket that another stream has already connected, and
 * presents it as a Stream. newSecureSocketStream ties a SecureSocketHandle to the zor_ss
 * functions; zor_ssopen then gets a connection from the SSL manager, gives it the descriptor and
 * time-out, does the handshake and caches the peer id. Reads and writes use that connection until
 * zor_ssclose drops it. The time-out travels two ways: as decimal text in the connection's user
 * data for receive_callback, and as the socket's SO_SNDTIMEO for send_callback, which is given no
 * user data.
 */
#include "agent/net/toolkit/secure_socket.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/common/trace/logger.h"
#include "agent/common/utility/socket_if.h"
#include "agent/common/utility/stream.h"
#include "agent/net/toolkit/brelok_bind.h"
#include "agent/net/toolkit/ssl_manager.h"

namespace {

SecureSocketHandle* handleOf(void* handle) { return static_cast<SecureSocketHandle*>(handle); }

// Falls back to fixed text when the toolkit's function is not bound, so that error paths can trace
// without calling through a null pointer.
const char* errorText(int rc) { return brelok::hvt_strerror != nullptr ? brelok::hvt_strerror(rc) : "no toolkit"; }

// The handshake failures over a certificate: the server's one refused here,
// or ours refused by the server.
bool certificateFailure(int rc) {
    // zor_ssopen turns these codes into ZOR_SS_CERT_REFUSED and every other handshake error into
    // ZOR_SS_OPEN_FAILED, so its caller can tell the two apart.
    return rc == HVT_ERR_BAD_PEER_CERTIFICATE || rc == HVT_ERR_UNKNOWN_CA || rc == HVT_ERR_CLIENT_CERT_REFUSED;
}

// Frees the peer id copy whatever way zor_ssopen is left.
struct PeerIdCopy {
    char* text = nullptr;
    int length = 0;
    // The text is released with free, so getNewSslConnectionHandle must hand over a malloc'ed copy
    // or leave it null.
    ~PeerIdCopy() { std::free(text); }
};

// Closes the connection after a failed step of the open.
int failOpen(SecureSocketHandle* handle, int result) {
    // With the connection null afterwards, a later zor_ssclose has nothing to close, and
    // zor_ssread and zor_sswrite refuse the handle.
    if (handle->connection != nullptr) brelok::hvt_secure_soc_close(&handle->connection);
    handle->connection = nullptr;
    return result;
}

bool attributeSet(int rc, const char* what) {
    if (rc == HVT_OK) return true;
    ZOR_ERROR(ZOR_COMP_NETWORK, "%s failed: %s", what, errorText(rc));
    return false;
}

// The connection's peer id after the handshake: traced, and cached when it
// is new.
bool notePeerId(SecureSocketHandle* handle, const PeerIdCopy& cached) {
    const char* current = nullptr;
    int length = 0;
    if (!attributeSet(brelok::hvt_attribute_get_buffer(handle->connection, HVT_PEER_ID, &current, &length),
                      "Reading the peer id"))
        return false;
    if (current != nullptr && length > 0)
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "CurrentPeerID=(%s)", current);
    else
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "CurrentPeerID is NULL");
    if (cached.text != nullptr)
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "CachedPeerID=(%s)", static_cast<const char*>(cached.text));
    else
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "CachedPeerID is NULL");
    // The lengths are compared before the bytes, so memcmp cannot run past the cached copy: a
    // cached id of 32 bytes against a current one of 28 counts as changed at once.
    const bool changed = cached.text == nullptr || cached.length != length ||
                         std::memcmp(cached.text, current, static_cast<size_t>(length)) != 0;
    // An empty or unchanged id leaves the cache alone. A failed update fails the whole open, and
    // zor_ssopen then closes a connection whose handshake had succeeded.
    if (current != nullptr && length > 0 && changed && updatePeerId(current, length) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error during updating of cached peer id");
        return false;
    }
    return true;
}

// Reads attributes for the trace only, yet a failed read gives false and makes zor_ssopen drop the
// connection. A session without an id is not a failure.
bool traceSession(SecureSocketHandle* handle) {
    const char* sid = nullptr;
    int length = 0;
    if (!attributeSet(brelok::hvt_attribute_get_buffer(handle->connection, HVT_SID_VALUE, &sid, &length),
                      "Reading the session id"))
        return false;
    if (sid == nullptr || length == 0) return true;
    hvt_enum_value first = HVT_ENUM_INVALID;
    if (!attributeSet(brelok::hvt_attribute_get_enum(handle->connection, HVT_SID_FIRST, &first),
                      "Reading the handshake kind"))
        return false;
    if (first == HVT_SID_IS_FIRST)
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Session ID value: %s - This is the first occurrence", sid);
    else
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Session ID value: %s - This is NOT the first occurrence", sid);
    return true;
}

}  // namespace

Stream* newSecureSocketStream(Stream* socketStream) {
    // Both blocks come from calloc because closeSecureSocketStream releases them with free. The
    // zeroed handle starts with a null connection, by which the read, write and close functions
    // recognise a stream that is not open.
    auto* handle = static_cast<SecureSocketHandle*>(std::calloc(1, sizeof(SecureSocketHandle)));
    auto* stream = static_cast<Stream*>(std::calloc(1, sizeof(Stream)));
    if (handle == nullptr || stream == nullptr) {
        std::free(handle);
        std::free(stream);
        return nullptr;
    }
    // The socket stream is borrowed: it must stay alive while this stream is in use, and its owner
    // frees it.
    handle->socket = socketStream;
    *stream = Stream{handle, zor_ssopen, zor_ssread, zor_sswrite, zor_ssclose, nullptr};
    return stream;
}

void closeSecureSocketStream(Stream* stream) {
    if (stream == nullptr) return;
    // Call zor_ssclose first: the handle holds the pointer to the TLS connection, and once it is
    // freed the connection can no longer be closed through it.
    std::free(stream->handle);
    std::free(stream);
}

int zor_ssopen(void* opaque) {
    SecureSocketHandle* handle = handleOf(opaque);
    if (handle == nullptr || handle->socket == nullptr || handle->socket->handle == nullptr) return ZOR_SS_OPEN_FAILED;
    // The cast relies on the lower stream being a plain socket stream, whose handle is a
    // SocketHandle; nothing here can detect another kind.
    const SocketHandle* socket = static_cast<const SocketHandle*>(handle->socket->handle);
    const std::string timeoutText = std::to_string(socket->timeoutSec);
    // The socket's send time-out bounds each wait of send_callback.
    const timeval sendTimeout{socket->timeoutSec > 0 ? socket->timeoutSec : 0, 0};
    ::setsockopt(socket->fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

    // Lives until the function returns, since the cached id is used twice: offered before the
    // handshake and compared by notePeerId after it.
    PeerIdCopy cached;
    if (getNewSslConnectionHandle(&handle->connection, &cached.text, &cached.length) != 0) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error during getting of new SSL connection handle");
        return ZOR_SS_OPEN_FAILED;
    }
    // A successful call that leaves the connection null is taken to mean that no TLS environment
    // is set up; there is nothing to close, so failOpen is not needed.
    if (handle->connection == nullptr) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "The SSL environement is not initialized...");
        return ZOR_SS_OPEN_FAILED;
    }
    // The size counts the NUL, because receive_callback runs atoi on this text: a time-out of 30
    // is stored as three bytes. Both attributes must be set before hvt_secure_soc_init, whose
    // handshake already uses the socket.
    if (!attributeSet(brelok::hvt_attribute_set_buffer(handle->connection, HVT_USER_DATA, timeoutText.c_str(),
                                                       static_cast<int>(timeoutText.size() + 1)),
                      "Setting the callback user data") ||
        !attributeSet(brelok::hvt_attribute_set_numeric_value(handle->connection, HVT_FD, socket->fd),
                      "Setting the socket descriptor"))
        return failOpen(handle, ZOR_SS_OPEN_FAILED);
    if (cached.text != nullptr) {
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "Setting peer id with cached value=(%s)...", static_cast<const char*>(cached.text));
        if (!attributeSet(brelok::hvt_attribute_set_buffer(handle->connection, HVT_PEER_ID, cached.text, cached.length),
                          "Setting the peer id"))
            return failOpen(handle, ZOR_SS_OPEN_FAILED);
    }
    if (const int rc = brelok::hvt_secure_soc_init(handle->connection); rc != HVT_OK) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error during hvt_sec_soc_init function - rc=%s", errorText(rc));
        return failOpen(handle, certificateFailure(rc) ? ZOR_SS_CERT_REFUSED : ZOR_SS_OPEN_FAILED);
    }
    if (!notePeerId(handle, cached) || !traceSession(handle)) return failOpen(handle, ZOR_SS_OPEN_FAILED);
    return 0;
}

int zor_ssread(void* opaque, void* buffer, int size, int /*flag*/) {
    SecureSocketHandle* handle = handleOf(opaque);
    if (handle == nullptr || handle->connection == nullptr || buffer == nullptr) return ZOR_SS_IO_ERROR;
    int n = 0;
    const int rc = brelok::hvt_secure_soc_read(handle->connection, static_cast<char*>(buffer), size, &n);
    // Success with no bytes is given as ZOR_SS_END. The function never returns 0, so a positive
    // result is the only one that carries data.
    if (rc == HVT_OK) return n > 0 ? n : n == 0 ? ZOR_SS_END : ZOR_SS_IO_ERROR;
    if (rc == HVT_ERR_SOCKET_CLOSED) {
        ZOR_TRACE_MAX(ZOR_COMP_NETWORK, "hvt_sec_soc_read function returned: rc=%s, rd_bytes=%d, stream ended correctly",
                      errorText(rc), n);
        return ZOR_SS_END;
    }
    ZOR_ERROR(ZOR_COMP_NETWORK, "hvt_sec_soc_read function returned: rc=%s, rd_bytes=%d", errorText(rc), n);
    return ZOR_SS_IO_ERROR;
}

int zor_sswrite(void* opaque, const void* data, int length, int /*flag*/) {
    SecureSocketHandle* handle = handleOf(opaque);
    if (handle == nullptr || handle->connection == nullptr || data == nullptr || length < 0) return ZOR_SS_IO_ERROR;
    int n = 0;
    const int rc = brelok::hvt_secure_soc_write(handle->connection, static_cast<const char*>(data), length, &n);
    // A partial write is a failure, not a count to resume from: 100 of 200 bytes gives -10, and
    // the caller does not learn how many were sent.
    if (rc != HVT_OK || n != length) {
        ZOR_ERROR(ZOR_COMP_NETWORK, "Error during hvt_sec_soc_write function - rc=%s", errorText(rc));
        return ZOR_SS_IO_ERROR;
    }
    return n;
}

int zor_ssclose(void* opaque) {
    SecureSocketHandle* handle = handleOf(opaque);
    // A second close, or a close after a failed open, returns 0 without calling the toolkit.
    if (handle == nullptr || handle->connection == nullptr) return 0;
    const int rc = brelok::hvt_secure_soc_close(&handle->connection);
    // Cleared even when the close failed, so the close is not tried again on the same connection.
    handle->connection = nullptr;
    return rc == HVT_OK ? 0 : -1;
}

int receive_callback(int socket, void* buffer, int size, char* userData) {
    int timeoutSec = 0;
    // Missing user data, like text that does not start with a number, leaves a time-out of 0.
    if (userData != nullptr) timeoutSec = std::atoi(userData);
    const int n = receive_non_blocking(socket, buffer, size, 0, timeoutSec);
    return n < 0 ? -1 : n;
}

int send_callback(int socket, const void* data, int length) {
    timeval timeout{};
    socklen_t size = sizeof timeout;
    if (::getsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, &size) != 0) timeout = {};
    // A fraction of a second is rounded up, so that a short time-out does not become 0: 2 s and
    // 500000 µs give 3, and 0 s and 200000 µs give 1.
    const int timeoutSec = static_cast<int>(timeout.tv_sec + (timeout.tv_usec > 0 ? 1 : 0));
    return send_non_blocking(socket, data, length, timeoutSec);
}
