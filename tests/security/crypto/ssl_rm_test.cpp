// Applications reach the SSL API through request family 6: handles are the
// caller's own and of the right kind, a TLS connection runs on the
// application's socket, store items belong to the application that stored
// them, and whatever it leaves goes when it stops.
#include <gtest/gtest.h>

#include "../ssl_test_support.h"
#include "bench/firmware_bench.h"
#include "ovra/ovra_rm.h"
#include "ovra/ovra_socket.h"
#include "ovra/ovra_ssl.h"
#include "security/ssl/ssl_internal.h"
#include "bench/rm_client.h"

namespace {

// Runs a TLS exchange as an application would, through resource manager requests, while a second
// application tries to use the first one's handles and store items. The order matters: store the
// CA, create context and config, load the CA into the context, connect a socket, join the three
// into a connection, then handshake and transfer. As elsewhere in request handling, the status
// tells whether the handle and request were accepted, and the result is the SSL API's own answer.
struct App {
    ovra_rm_reply_ctx ctx{OVRA_RM_REPLY_MAGIC, [](void *, const ovra_rm_reply_record *) { return 0; }, this};
    ovra_rm_client *client = nullptr;
    bool register_client() {
        client = rm_test_register(&ctx);
        return client != nullptr;
    }
    uint32_t call(uint16_t family, uint16_t sub, std::vector<uintptr_t> params, ovra_rm_response &resp) {
        return rm_test_call(client, &ctx, family, sub, params, resp);
    }
    uintptr_t make(uint16_t sub, std::vector<uintptr_t> params) {
        ovra_rm_response resp{};
        EXPECT_EQ(call(OVRA_RM_FAM_SSL, sub, params, resp), 0u);
        EXPECT_EQ(resp.result, 0);
        // Creation requests report success as result 0 and put the new handle in the first output
        // value.
        return resp.out[0];
    }
    intptr_t op(uint16_t sub, std::vector<uintptr_t> params, uint32_t status = OVRA_RM_OK) {
        ovra_rm_response resp{};
        EXPECT_EQ(call(OVRA_RM_FAM_SSL, sub, params, resp), status);
        return resp.result;
    }
    void stop() {
        // The check lets TearDown call this again after a test has stopped the application. The
        // pointer is kept, because the test still asks about it afterwards.
        if (client && ovra_rm_client_valid(client)) ovra_rm_client_release(client);
    }
};

// Turns an address into the integer form that request parameters use. What it points to must stay
// alive until the call returns.
template <class T>
uintptr_t P(T *p) {
    return reinterpret_cast<uintptr_t>(p);
}

class SslRm : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(ctx.up());
        ASSERT_TRUE(app.register_client());
        ASSERT_TRUE(other.register_client());
    }
    void TearDown() override {
        app.stop();
        other.stop();
    }
    FirmwareBench fw;
    ssl_test::Context ctx;
    App app, other;
};

TEST_F(SslRm, ApplicationRunsTlsOnItsSocketWithItsOwnStoreItems) {
    ssl_test::Pki pki(fw.root());
    ssl_test::SServer srv(fw.root(),
                          {"-cert", pki.path("server.pem"), "-key", pki.path("server.key"), "-rev"});
    ASSERT_TRUE(srv.ready());

    std::string ca = pki.bytes("ca.pem");
    OVRA_SSL_CERT_DESC desc{reinterpret_cast<const uint8_t *>(ca.data()), uint32_t(ca.size())};
    OVRA_SSL_CERT_DATA data = ssl_test::ca_data({&desc});
    EXPECT_EQ(app.op(OVRA_SSL_SUB_CERT_STORE, {OVRA_SSL_CERT_CA, P(&data), P("trust")}), 0);

    uintptr_t c = app.make(OVRA_SSL_SUB_CREATE_CTXT, {});
    uint8_t ids[] = {49, 50, 36};
    OVRA_SSL_CONFIG_PARAMS params{OVRA_SSL_TLS_1_3, 1, ids, 3};
    // Starts at 1 so that a 0 afterwards proves the request wrote it.
    int32_t err = 1;
    uintptr_t cfg = app.make(OVRA_SSL_SUB_CREATE_CONFIG, {P(&params), P(&err)});
    EXPECT_EQ(err, 0);

    // Another application neither finds nor deletes the item, nor uses the handles.
    uintptr_t oc = other.make(OVRA_SSL_SUB_CREATE_CTXT, {});
    // The second application uses a context of its own, so the load fails on the item's owner and
    // not on the handle.
    EXPECT_EQ(other.op(OVRA_SSL_SUB_CERT_LOAD, {oc, OVRA_SSL_CERT_CA, P("trust")}), OVRA_SSL_ENOITEM);
    EXPECT_EQ(other.op(OVRA_SSL_SUB_CERT_DELETE, {OVRA_SSL_CERT_CA, P("trust")}), OVRA_SSL_ERROR);
    other.op(OVRA_SSL_SUB_CONNECT, {c}, OVRA_RM_INVALID);
    EXPECT_EQ(ovra_ssl_cert_item_delete(OVRA_SSL_CERT_CA, "trust"), OVRA_SSL_ERROR) << "not the firmware's";
    // A handle of the wrong kind is refused.
    app.op(OVRA_SSL_SUB_CONNECT, {cfg}, OVRA_RM_WRONG_KIND);

    EXPECT_EQ(app.op(OVRA_SSL_SUB_CERT_LOAD, {c, OVRA_SSL_CERT_CA, P("trust")}), 0);
    EXPECT_EQ(app.op(OVRA_SSL_SUB_CONFIG, {cfg, OVRA_SSL_CFG_DOMAIN_NAME, P("server.test")}), 0);

    ovra_rm_response resp{};
    ASSERT_EQ(app.call(OVRA_RM_FAM_SOCKET, 0, {OVRA_AF_INET, OVRA_SOCK_STREAM, 0}, resp), 0u);
    uintptr_t sock = resp.out[0];
    ASSERT_EQ(app.call(OVRA_RM_FAM_SOCKET, 22, {sock, 1}, resp), 0u);
    auto to = ssl_test::loop4(srv.port());
    // The TCP connection to the server must stand before the socket is wrapped, since the
    // handshake runs over it.
    ASSERT_EQ(app.call(OVRA_RM_FAM_SOCKET, 2, {sock, P(&to), 16}, resp), 0u);
    ASSERT_EQ(resp.result, 0);

    uintptr_t conn = app.make(OVRA_SSL_SUB_SECURE_SOCKET, {cfg, c, sock, P(&err)});
    ASSERT_NE(conn, 0u);
    ASSERT_EQ(app.op(OVRA_SSL_SUB_CONNECT, {conn}), 0);
    EXPECT_EQ(app.op(OVRA_SSL_SUB_WRITE, {conn, P("abc\n"), 4}), 4);
    char buf[16] = {};
    EXPECT_EQ(app.op(OVRA_SSL_SUB_READ, {conn, P(buf), sizeof buf}), 4);
    EXPECT_STREQ(buf, "cba\n");
    app.op(99, {}, OVRA_RM_UNKNOWN);

    // Left open: the stop releases the connection, the objects and the item.
    app.stop();
    EXPECT_EQ(ovra_rm_client_valid(app.client), 0);
    // Deleting in the stopped application's name finds nothing, the same answer the other
    // application got for an item that was not its own.
    EXPECT_EQ(ssl_cert_delete_owned(OVRA_SSL_CERT_CA, "trust", app.client), OVRA_SSL_ERROR) << "item kept";
}

}  // namespace
