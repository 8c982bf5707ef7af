// Registration over DTLS with the Security record's pre-shared key, on real
// sockets against libcoap's DTLS server on loopback: the key that the record
// holds is the one the handshake uses, and it never reaches the log.
#include <gtest/gtest.h>

#include <string>

#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_registration.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/coap/coap_dtls.h"
#include "lwm2m/core/coap/coap_links.h"
#include "lwm2m/core/model/client_links.h"
#include "tests/lwm2m/core/coap/coap_net_fixture.h"

namespace {

using namespace std::chrono_literals;

class CoapsRegistrationTest : public coap_test::NetworkTest {
   protected:
    void SetUp() override {
        NetworkTest::SetUp();
        Lwm2mAgentServices s = lwm2m_agent_services_defaults();
        s.log = lwm2m_test::capture_log;
        lwm2m_agent_services_install(&s);
        Lwm2mClient_InstallLinks();
        client = Lwm2mClient_New(0);
        ASSERT_NE(client, nullptr);
        Lwm2mCoapSocketConfig config = {"", 0, 0, 0, 1};
        Lwm2mClient_SetCoap(client, coap_instance_create(client->core, &config, 1));
        ASSERT_NE(client->coap, nullptr);
        ASSERT_EQ(StaticClient_SetEndPointName(client, "dev1"), 0);
    }
    void TearDown() override {
        Lwm2mClient_Delete(client);
        lwm2m_coap_links_install(nullptr);
        lwm2m_client_links_install(nullptr);
        NetworkTest::TearDown();
    }
    Lwm2mServerRecord *add_server(uint16_t port, const char *key) {
        Lwm2mCoreContext *core = client->core;
        Lwm2mSecurity_Create(core, 1);
        std::string uri = "coaps://127.0.0.1:" + std::to_string(port);
        Lwm2mSecurity_Write(core, 1, SecurityServerUri, uri.data(), int(uri.size()), false);
        int32_t id = 101;
        Lwm2mSecurity_Write(core, 1, SecurityShortServerId, &id, 4, false);
        Lwm2mSecurity_Write(core, 1, SecurityPublicKeyOrIdentity, "dev1", 4, false);
        Lwm2mSecurity_Write(core, 1, SecuritySecretKey, key, int(strlen(key)), false);
        Lwm2mServerRecord *s = Lwm2mServer_CreateInstance(core, 0);
        Lwm2mServer_Write(core, 0, ServerShortServerId, &id, 4);
        s->state = Reg_ToDo;
        client->core->bootstrap_state = 5;
        return s;
    }
    // Steps the client until done() or the deadline.
    template <typename Done>
    bool run(Done done, std::chrono::milliseconds limit = 20s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            coap_instance_process(client->coap, 10);
            Lwm2mCore_Process(client->core);
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    Lwm2mClient *client = nullptr;
};

TEST_F(CoapsRegistrationTest, RegistrationGoesOverDtlsWithTheRecordsKey) {
    const char *key = "secret-psk-key";
    uint16_t port = net_test::free_port(SOCK_DGRAM);
    net_test::Peer server(
        {"coap-server-openssl", "-A", "127.0.0.1", "-p", std::to_string(port - 1), "-k", key});
    ASSERT_TRUE(coap_test::wait_udp_taken(port)) << "no DTLS port";
    Lwm2mServerRecord *s = add_server(port, key);
    // Any answer means the handshake with the record's key went through (a
    // wrong key gets none): the plain libcoap server may refuse /rd.
    ASSERT_TRUE(
        run([&] { return s->state != Reg_ToDo && s->state != Reg_Ongoing && s->state != Reg_Retry; }));
    EXPECT_TRUE(s->state == Reg_Ok || s->state == Reg_Rejected) << s->state;
    for (auto &l : lwm2m_test::log_lines()) EXPECT_EQ(l.find(key), std::string::npos) << l;
}

}  // namespace
