/*
 * Drives wolfSSL from memory on the receiving side: feed() parks a datagram in inbox_, and the
 * accept or read it then calls pulls it back out through io_recv. Output needs no such step, since
 * io_send passes each record straight to sendto. Sessions share one context, whose callbacks find
 * their session through the I/O pointer set in the constructor. Until established_ is set, feed()
 * only advances the handshake and send() refuses.
 */
#include "e2e/peers/lwm2m_server/lwm2m_server_dtls.h"

#include <string.h>
#include <sys/socket.h>
#include <wolfssl/options.h>
#include <wolfssl/ssl.h>

#include <mutex>

namespace lwm2m_peer {

namespace {

// Built on the first call and kept for the process. A null result is kept too, so sessions made
// after it have no ssl_ and their feed() returns failed.
WOLFSSL_CTX *server_context() {
    static WOLFSSL_CTX *ctx = [] {
        wolfSSL_Init();
        WOLFSSL_CTX *c = wolfSSL_CTX_new(wolfDTLSv1_2_server_method());
        if (c == nullptr) return c;
        wolfSSL_CTX_set_cipher_list(c, "PSK-AES128-CCM-8:PSK-AES128-CBC-SHA256:PSK-AES128-CBC-SHA");
        wolfSSL_CTX_SetIORecv(c, [](WOLFSSL *, char *buf, int sz, void *session) {
            return static_cast<DtlsSession *>(session)->io_recv(buf, sz);
        });
        wolfSSL_CTX_SetIOSend(c, [](WOLFSSL *, char *buf, int sz, void *session) {
            return static_cast<DtlsSession *>(session)->io_send(buf, sz);
        });
        // This callback gets no user pointer, so the session comes from the read context, which
        // must be set before the handshake starts.
        wolfSSL_CTX_set_psk_server_callback(
            c, [](WOLFSSL *ssl, const char *id, unsigned char *key, unsigned int max) -> unsigned int {
                return static_cast<DtlsSession *>(wolfSSL_GetIOReadCtx(ssl))->psk(id, key, max);
            });
        // The cookie only has to be the same for the ClientHello's repeat.
        wolfSSL_CTX_SetGenCookie(c, [](WOLFSSL *, unsigned char *buf, int sz, void *) {
            memset(buf, 0x5A, size_t(sz));
            return sz;
        });
        return c;
    }();
    return ctx;
}

std::mutex &library_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

DtlsSession::DtlsSession(int fd, const sockaddr_in &peer, const std::string &identity,
                         const std::vector<uint8_t> &key)
    : fd_(fd), peer_(peer), identity_(identity), key_(key) {
    std::lock_guard<std::mutex> lock(library_mutex());
    WOLFSSL_CTX *ctx = server_context();
    if (ctx == nullptr) return;
    WOLFSSL *ssl = wolfSSL_new(ctx);
    if (ssl == nullptr) return;
    // wolfSSL keeps this raw pointer, so the session must stay at one address while ssl_ lives.
    wolfSSL_SetIOReadCtx(ssl, this);
    wolfSSL_SetIOWriteCtx(ssl, this);
    wolfSSL_dtls_set_using_nonblock(ssl, 1);
    ssl_ = ssl;
}

DtlsSession::~DtlsSession() {
    if (ssl_ != nullptr) wolfSSL_free(static_cast<WOLFSSL *>(ssl_));
}

int DtlsSession::io_recv(char *buffer, int size) {
    // A datagram is handed out once. The next read in the same call gets WANT_READ, which makes
    // wolfSSL return to feed() instead of waiting.
    if (!has_inbox_) return WOLFSSL_CBIO_ERR_WANT_READ;
    has_inbox_ = false;
    size_t n = inbox_.size() < size_t(size) ? inbox_.size() : size_t(size);
    memcpy(buffer, inbox_.data(), n);
    return int(n);
}

int DtlsSession::io_send(const char *buffer, int size) {
    ssize_t n =
        sendto(fd_, buffer, size_t(size), 0, reinterpret_cast<const sockaddr *>(&peer_), sizeof peer_);
    return n < 0 ? WOLFSSL_CBIO_ERR_GENERAL : int(n);
}

unsigned DtlsSession::psk(const char *identity, unsigned char *key, unsigned max) const {
    // A zero length means no key, which fails the handshake. A key longer than max is refused, not
    // cut.
    if (identity == nullptr || identity_ != identity || key_.size() > max) return 0;
    memcpy(key, key_.data(), key_.size());
    return unsigned(key_.size());
}

DtlsSession::Step DtlsSession::feed(const uint8_t *data, size_t length, std::vector<uint8_t> *out) {
    auto *ssl = static_cast<WOLFSSL *>(ssl_);
    if (ssl == nullptr) return Step::failed;
    inbox_.assign(data, data + length);
    has_inbox_ = true;
    if (!established_) {
        int rc = wolfSSL_accept(ssl);
        if (rc == WOLFSSL_SUCCESS) {
            established_ = true;
            // The datagram that completes the handshake yields no application data, so the caller
            // still sees more.
            return Step::more;
        }
        int err = wolfSSL_get_error(ssl, rc);
        return err == WOLFSSL_ERROR_WANT_READ || err == WOLFSSL_ERROR_WANT_WRITE ? Step::more : Step::failed;
    }
    // Room for the read, cut to the real length afterwards. Without data *out stays at 2048 bytes,
    // so its content counts only after plain.
    out->resize(2048);
    int n = wolfSSL_read(ssl, out->data(), int(out->size()));
    if (n <= 0) return Step::more;
    out->resize(size_t(n));
    return Step::plain;
}

bool DtlsSession::resumed() const {
    return ssl_ != nullptr && wolfSSL_session_reused(static_cast<WOLFSSL *>(ssl_)) == 1;
}

bool DtlsSession::send(const uint8_t *data, size_t length) {
    auto *ssl = static_cast<WOLFSSL *>(ssl_);
    if (ssl == nullptr || !established_) return false;
    return wolfSSL_write(ssl, data, int(length)) == int(length);
}

}  // namespace lwm2m_peer
