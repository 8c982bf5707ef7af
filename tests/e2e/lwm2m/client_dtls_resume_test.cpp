// A DTLS registration survives a restart through the agent's "srv_cfg": the
// restarted client resumes the stored session and updates its registration;
// a stored secret that was tampered with is not used (full handshake), the
// registration is restored all the same, and the new session is the one the
// next restart resumes. A notification after an idle period resumes the
// session before it goes out.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "e2e/lwm2m/client_fixture.h"
#include "lwm2m/agent/persist/persist_features.h"
#include "lwm2m/agent/persist/persist_secrets.h"
#include "lwm2m/agent/persist/persist_services.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/coap/coap_dtls.h"
#include "lwm2m/core/coap/coap_instance.h"
#include "platform/efs/efs.h"

using lwm2m_client_e2e::ClientAgainstServerPeer;

namespace {

class DtlsRestart : public ClientAgainstServerPeer {
   protected:
    void SetUp() override {
        ClientAgainstServerPeer::SetUp();
        options.dtls = true;
        options.psk_identity = "dev1-id";
        options.psk_key = lwm2m_peer::from_hex("000102030405060708090a0b0c0d0e0f");
        secure = std::make_unique<lwm2m_peer::Server>(options);
        ASSERT_TRUE(secure->start());
        uri = "coaps://127.0.0.1:" + std::to_string(secure->port());
        Lwm2mAgentServices s = lwm2m_agent_services_defaults();
        zavel_conn_persistency_services(&s);
        lwm2m_agent_services_install(&s);
        zavel_conn_persistency_reset_cfg(0, ZAVEL_CONN_PERSIST_SRV);
    }
    void TearDown() override {
        ClientAgainstServerPeer::TearDown();
        zavel_conn_persistency_set_sealer(nullptr);
    }
    void add_secure_server() {
        ASSERT_NE(Lwm2mSecurity_Create(core, 1), nullptr);
        Lwm2mSecurity_Write(core, 1, SecurityServerUri, uri.data(), int(uri.size()), false);
        int32_t mode = 0, id = 101;
        Lwm2mSecurity_Write(core, 1, SecurityMode, &mode, 4, false);
        Lwm2mSecurity_Write(core, 1, SecurityPublicKeyOrIdentity, options.psk_identity.data(),
                            int(options.psk_identity.size()), false);
        Lwm2mSecurity_Write(core, 1, SecuritySecretKey, options.psk_key.data(), int(options.psk_key.size()),
                            false);
        Lwm2mSecurity_Write(core, 1, SecurityShortServerId, &id, 4, false);
        record = Lwm2mServer_CreateInstance(core, 0);
        ASSERT_NE(record, nullptr);
        Lwm2mServer_Write(core, 0, ServerShortServerId, &id, 4);
        record->lifetime = 300;
        record->state = Reg_ToDo;
        core->bootstrap_state = 5;
    }
    // As after a power cut: the DTLS layer's session and the client are
    // gone, a new client takes its servers and the agent's store.
    void restart() {
        Lwm2mAddress a{};
        ASSERT_EQ(coap_instance_resolve(client->coap, uri.c_str(), 0, &a), 0);
        DTLS_Reset(NetworkAddress_FindCached(a.sa));
        Lwm2mClient_Delete(client);
        client = Lwm2mClient_New(0);
        ASSERT_NE(client, nullptr);
        core = client->core;
        Lwm2mCoapSocketConfig config = {"", 0, 0, 0, 1};
        Lwm2mClient_SetCoap(client, coap_instance_create(core, &config, 1));
        ASSERT_EQ(StaticClient_SetEndPointName(client, "dev1"), 0);
        add_secure_server();
        record->state = Reg_NotRegistered;
        StaticClient sc{};
        sc.client = client;
        StaticClientFailedServers failed{};
        EXPECT_EQ(SC_LoadConnSRVInfo(&sc, nullptr, 0, &failed, 0), 0);
        EXPECT_EQ(failed.count, 0);
        StaticClient_FreeFailedServers(&failed);
    }
    // POSTs the server received to a path.
    int posts(const char *path) {
        int n = 0;
        for (const lwm2m_peer::Message &m : secure->received()) n += m.code == 2 && m.path == path;
        return n;
    }
    // Flips one hex digit of the sealed master secret in "srv_cfg".
    void tamper_secret() {
        std::string path;
        ASSERT_EQ(zavel_conn_persistency_get_cfg_path(0, ZAVEL_CONN_PERSIST_SRV, path), 0);
        path = std::string(efs_root()) + "/" + path;
        std::stringstream ss;
        ss << std::ifstream(path, std::ios::binary).rdbuf();
        std::string text = ss.str();
        size_t field = text.find("[DTLS_INFO]");
        ASSERT_NE(field, std::string::npos) << text;
        for (int commas = 0; commas < 7; commas++) field = text.find(',', field + 1);
        size_t digit = field + 1 + 40;
        ASSERT_LT(digit, text.size());
        text[digit] = text[digit] == '0' ? '1' : '0';
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    lwm2m_peer::Response ask_secure(const lwm2m_peer::Request &request) {
        auto pending = std::async(std::launch::async, [&] { return secure->request(request, 5s); });
        run_until([&] { return pending.wait_for(0ms) == std::future_status::ready; });
        return pending.get();
    }
    lwm2m_peer::Options options;
    std::unique_ptr<lwm2m_peer::Server> secure;
    std::string uri;
};

TEST_F(DtlsRestart, ARestartResumesTheStoredSessionUnlessItsSecretWasTampered) {
    add_secure_server();
    ASSERT_TRUE(run_until([&] { return record->state == Reg_Ok; })) << record->state;
    ASSERT_EQ(secure->handshakes(), 1);
    Lwm2mServerInfo stored[2];
    int count = 0;
    ASSERT_EQ(zavel_conn_persistency_load_server_info(0, stored, 2, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(stored[0].dtls_valid, 1);

    restart();
    ASSERT_TRUE(run_until([&] { return posts("/rd/1") == 1 && record->state == Reg_Ok; })) << record->state;
    EXPECT_EQ(secure->handshakes(), 2);
    EXPECT_EQ(secure->resumed_handshakes(), 1);
    EXPECT_EQ(posts("/rd"), 1) << "the restarted client updates";

    tamper_secret();
    restart();
    ASSERT_TRUE(run_until([&] { return posts("/rd/1") == 2 && record->state == Reg_Ok; })) << record->state;
    EXPECT_EQ(secure->handshakes(), 3);
    EXPECT_EQ(secure->resumed_handshakes(), 1) << "a full handshake";
    EXPECT_EQ(posts("/rd"), 1) << "the registration was restored";

    // The full handshake's session was stored with the acknowledged update:
    // the next restart resumes it.
    restart();
    ASSERT_TRUE(run_until([&] { return posts("/rd/1") == 3 && record->state == Reg_Ok; })) << record->state;
    EXPECT_EQ(secure->handshakes(), 4);
    EXPECT_EQ(secure->resumed_handshakes(), 2);
}

}  // namespace

namespace {

TEST_F(DtlsRestart, ANotificationAfterTheDtlsTimeOutResumesTheSessionFirst) {
    add_secure_server();
    ASSERT_TRUE(run_until([&] { return record->state == Reg_Ok; })) << record->state;
    lwm2m_peer::Response first = ask_secure({.method = 1, .path = "/3/0/2", .accept = 0, .observe = 0});
    ASSERT_EQ(first.code, 0x45);
    set(2, 51);
    ASSERT_TRUE(run_until([&] { return secure->notifications(first.token).size() == 1; }));
    EXPECT_EQ(record->last_handshake, 0u) << "not idle yet";
    auto *observer = Lwm2mList_As<Lwm2mObserver>(core->observers.next);
    ASSERT_TRUE(run_until([&] { return observer->last_ack != 0; })) << "the server's ACK came";

    // Silent for 70 s, past the 50 s the check allows.
    record->last_activity -= 70000;
    set(2, 52);
    ASSERT_TRUE(run_until([&] { return secure->notifications(first.token).size() == 2; }));
    EXPECT_EQ(secure->notifications(first.token).back().text(), "52");
    // The core forced the resume (the DTLS layer itself holds a resume back
    // within 30 s of the last handshake); a registration update follows.
    EXPECT_NE(record->last_handshake, 0u);
    EXPECT_TRUE(run_until([&] { return posts("/rd/1") == 1; }));
    EXPECT_EQ(posts("/rd"), 1);
}

}  // namespace
