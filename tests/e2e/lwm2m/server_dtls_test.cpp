// Our LwM2M server peer over DTLS 1.2 with a PSK, against a wolfSSL client of
// the test's own: a registration with the right key, none with a wrong one.
#include <gtest/gtest.h>
#include <wolfssl/options.h>
#include <wolfssl/ssl.h>

#include <fcntl.h>
#include <poll.h>

#include <future>

#include "e2e/lwm2m/peer_support.h"
#include "e2e/peers/lwm2m_server/lwm2m_server.h"

namespace {

using lwm2m_peer_test::Bytes;
using lwm2m_peer_test::registration_datagram;
using namespace std::chrono_literals;

// A wolfSSL client that owns its socket, context and session. connect() opens them and runs the
// handshake, during which wolfSSL calls psk() for the identity and key; exchange() and read() then
// carry datagrams through the session. The handshake and the reads go through step(), which gives
// them a common time limit. The test first runs a client with the right key through a registration
// and a request from the server, then two clients whose handshakes must fail without changing what
// the server has counted.
struct DtlsClient {
    std::string identity;
    Bytes key;
    int fd = -1;
    WOLFSSL_CTX *ctx = nullptr;
    WOLFSSL *ssl = nullptr;

    // The slot through which the static psk() finds its client. Returning a reference lets
    // connect() assign to it. There is one slot for the process, so handshakes of two clients must
    // not overlap.
    static DtlsClient *&connecting() {
        static DtlsClient *c = nullptr;
        return c;
    }
    // Returning 0 offers no key, which makes the handshake fail. The identity needs room for its
    // closing NUL, hence >= for it and > for the key: the 7 characters of "dev1-id" need id_max of
    // at least 8.
    static unsigned psk(WOLFSSL *, const char *, char *id, unsigned id_max, unsigned char *k,
                        unsigned k_max) {
        DtlsClient *self = connecting();
        if (self->identity.size() >= id_max || self->key.size() > k_max) return 0;
        memcpy(id, self->identity.c_str(), self->identity.size() + 1);
        memcpy(k, self->key.data(), self->key.size());
        return unsigned(self->key.size());
    }
    bool connect(uint16_t port) {
        wolfSSL_Init();
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On a UDP socket this sends nothing; it fixes the peer, so datagrams from other addresses
        // are not delivered here.
        if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) return false;
        // Without this a read on a quiet socket would block inside wolfSSL and step() could not
        // keep its deadline.
        fcntl(fd, F_SETFL, O_NONBLOCK);
        ctx = wolfSSL_CTX_new(wolfDTLSv1_2_client_method());
        wolfSSL_CTX_set_cipher_list(ctx, "PSK-AES128-CCM-8");
        wolfSSL_CTX_set_psk_client_callback(ctx, psk);
        ssl = wolfSSL_new(ctx);
        // Must be set before wolfSSL_connect, which is where psk() reads it.
        connecting() = this;
        wolfSSL_dtls_set_peer(ssl, &to, sizeof to);
        wolfSSL_set_fd(ssl, fd);
        wolfSSL_dtls_set_using_nonblock(ssl, 1);
        return step([&] { return wolfSSL_connect(ssl); }) == WOLFSSL_SUCCESS;
    }
    // Runs a non-blocking call until it is done or 3 s have passed; a quiet
    // 300 ms retransmits.
    template <typename F>
    int step(F call) {
        auto deadline = std::chrono::steady_clock::now() + 3s;
        for (;;) {
            int rc = call();
            int err = wolfSSL_get_error(ssl, rc);
            // Done or failed for good: only the two WANT codes mean that the same call is worth
            // repeating.
            if (rc > 0 || (err != WOLFSSL_ERROR_WANT_READ && err != WOLFSSL_ERROR_WANT_WRITE)) return rc;
            if (std::chrono::steady_clock::now() > deadline) return -1;
            pollfd p{fd, POLLIN, 0};
            // poll returns 0 when 300 ms pass with nothing to read. The deadline is tested before
            // each wait, so a call can overrun the 3 s by about one wait.
            if (poll(&p, 1, 300) == 0) wolfSSL_dtls_got_timeout(ssl);
        }
    }
    std::optional<Bytes> read() {
        Bytes in(2048);
        int n = step([&] { return wolfSSL_read(ssl, in.data(), int(in.size())); });
        if (n <= 0) return std::nullopt;
        in.resize(size_t(n));
        return in;
    }
    std::optional<Bytes> exchange(const Bytes &datagram) {
        if (wolfSSL_write(ssl, datagram.data(), int(datagram.size())) != int(datagram.size()))
            return std::nullopt;
        return read();
    }
    // The session goes before the context it was made from, and the socket last. The checks cover
    // a client whose connect() returned before creating them.
    ~DtlsClient() {
        if (ssl != nullptr) wolfSSL_free(ssl);
        if (ctx != nullptr) wolfSSL_CTX_free(ctx);
        if (fd >= 0) close(fd);
    }
};

lwm2m_peer::Options psk_options() {
    lwm2m_peer::Options o;
    o.dtls = true;
    o.psk_identity = "dev1-id";
    o.psk_key = lwm2m_peer::from_hex("000102030405060708090a0b0c0d0e0f");
    return o;
}

TEST(ServerPeerDtls, RegistersOverPskAndRefusesAWrongKey) {
    lwm2m_peer::Server server(psk_options());
    ASSERT_TRUE(server.start());

    DtlsClient good{"dev1-id", psk_options().psk_key};
    ASSERT_TRUE(good.connect(server.port()));
    EXPECT_EQ(good.exchange(registration_datagram()).value_or(Bytes{}),
              (Bytes{0x61, 0x41, 0x12, 0x34, 0xAB, 0x82, 'r', 'd', 0x01, '1'}));
    EXPECT_EQ(server.handshakes(), 1);
    auto reg = server.received();
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0].query, "ep=dev1&lt=20&b=U&lwm2m=1.0");

    // The server's own requests go through the session as well.
    auto pending =
        std::async(std::launch::async, [&] { return server.request({.method = 1, .path = "/3/0/0"}, 3s); });
    Bytes in = good.read().value_or(Bytes{});
    ASSERT_GE(in.size(), 10u);
    // An ACK with a 6-byte token (0x66) and code 2.05 (0x45). Bytes 2 and 3 repeat the request's
    // mid, 4 to 9 its token, and 0xFF starts the payload.
    Bytes ack = {0x66, 0x45, in[2], in[3], in[4], in[5], in[6], in[7], in[8], in[9], 0xFF, 'X'};
    wolfSSL_write(good.ssl, ack.data(), int(ack.size()));
    EXPECT_EQ(pending.get().text(), "X");

    Bytes wrong = psk_options().psk_key;
    // One flipped bit keeps the length at 16 bytes, so psk() still offers the key and the refusal
    // comes from its value.
    wrong[0] ^= 1;
    DtlsClient bad{"dev1-id", wrong};
    EXPECT_FALSE(bad.connect(server.port()));
    DtlsClient stranger{"someone", psk_options().psk_key};
    EXPECT_FALSE(stranger.connect(server.port()));
    EXPECT_EQ(server.handshakes(), 1);
    EXPECT_GE(server.handshake_failures(), 1) << "the unknown identity";
    // The two are the registration and the ACK carrying "X", both from the good client.
    EXPECT_EQ(server.received().size(), 2u) << "nothing passes without a handshake";
}

}  // namespace
