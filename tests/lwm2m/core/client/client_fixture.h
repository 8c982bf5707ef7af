#pragma once

// Fixture of the client layer tests: a client of agent 0 on the in-memory
// transport and the fake clock, with the agent's server information events
// and primitives recorded, and a scripted server peer that answers the
// requests the client sent in raw CoAP bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_observation.h"
#include "lwm2m/core/client/lwm2m_registration.h"
#include "lwm2m/core/client/lwm2m_security.h"
#include "tests/lwm2m/core/client/server_records.h"
#include "lwm2m/core/client/lwm2m_server.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/client_links.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"
#include "ovra/ovra_os.h"
#include "tests/lwm2m/core/coap/coap_fakes.h"

namespace client_test {

using coap_test::Bytes;
using coap_test::FakeSocket;
using coap_test::world;

struct Recorded {
    int id;
    Bytes payload;
};

inline std::vector<std::pair<int, int>> &srv_infos() {
    static std::vector<std::pair<int, int>> v;
    return v;
}
inline std::vector<Recorded> &primitives() {
    static std::vector<Recorded> v;
    return v;
}

inline int record_srv_info(int, int event, int ssid) {
    srv_infos().push_back({event, ssid});
    return 0;
}
inline int record_primitive(int, int id, void *payload) {
    size_t n = id == Primitive_InfoInd ? 20 : 8;
    auto *p = static_cast<uint8_t *>(payload);
    primitives().push_back({id, p ? Bytes(p, p + n) : Bytes{}});
    ovra_os_free(payload);
    return 0;
}

// A datagram's bytes parsed as CoAP.
inline coap_test::Parsed parse_datagram(const Bytes &bytes) {
    coap_test::Parsed m;
    m.raw = bytes;
    m.raw.push_back(0);
    static coap_context ctx;
    EXPECT_EQ(coap_parse_message(&ctx, &m.p, m.raw.data(), uint16_t(m.raw.size() - 1)), 0);
    return m;
}

// The piggybacked answer to the last request a fake socket sent, put in its inbox.
inline void answer_last(FakeSocket *s, uint8_t code, const Bytes &options = {}) {
    coap_test::Parsed m = parse_datagram(s->sent.back().bytes);
    Bytes b = {uint8_t(0x60 | m.p.token_len), code, uint8_t(m.p.mid >> 8), uint8_t(m.p.mid)};
    b.insert(b.end(), m.p.token, m.p.token + m.p.token_len);
    b.insert(b.end(), options.begin(), options.end());
    s->inbox.push_back({s->sent.back().peer, b});
}

// Agent ticks of 500 ms of a static client until pred holds, at most ticks
// of them.
template <typename P>
bool tick_until(StaticClient *client, int ticks, P pred) {
    for (int n = 0; n < ticks && !pred(); n++) {
        world().now_ms += 500;
        EXPECT_EQ(StaticClient_Process(client, 5), 0);
    }
    return pred();
}

// The fake clock and transport, the recording agent and the client links.
inline void install_client_services() {
    lwm2m_test::log_lines().clear();
    srv_infos().clear();
    primitives().clear();
    world().now_ms = 1000000;
    Lwm2mAgentServices s = lwm2m_agent_services_defaults();
    s.log = lwm2m_test::capture_log;
    s.timestamp_ms = coap_test::fake_timestamp;
    s.send_srv_info = record_srv_info;
    s.primitive_send = record_primitive;
    lwm2m_agent_services_install(&s);
    Lwm2mCoapTransport t = {coap_test::fake_open,   coap_test::fake_close,   coap_test::fake_read,
                            coap_test::fake_send,   coap_test::fake_resolve, coap_test::fake_set_psk,
                            coap_test::fake_refresh};
    lwm2m_coap_transport_install(&t);
    Lwm2mClient_InstallLinks();
}

inline void remove_client_services() {
    lwm2m_coap_transport_install(nullptr);
    lwm2m_coap_links_install(nullptr);
    lwm2m_client_links_install(nullptr);
    lwm2m_agent_services_install(nullptr);
}

class ClientFixture : public ::testing::Test {
   protected:
    void SetUp() override {
        install_client_services();
        client = Lwm2mClient_New(0);
        ASSERT_NE(client, nullptr);
        core = client->core;
        Lwm2mCoapSocketConfig configs[2] = {{"", 0, 0, 0, 0}, {"", 1, 0, 0, 0}};
        Lwm2mClient_SetCoap(client, coap_instance_create(core, configs, 2));
        ASSERT_NE(client->coap, nullptr);
        sock = static_cast<FakeSocket *>(coap_instance_socket(client->coap, 0));
    }
    void TearDown() override {
        Lwm2mClient_Delete(client);
        remove_client_services();
    }

    // A management server: Security instance 1 and Server instance 0.
    void add_server(int ssid, const std::string &uri, int lifetime) {
        lwm2m_test_add_server(core, ssid, uri, lifetime, &server);
    }
    // One step of the agent: the CoAP layer, then the core.
    void step() {
        coap_instance_process(client->coap, 5);
        Lwm2mCore_Process(core);
    }
    // Steps of one second up to a number of seconds, or until pred holds.
    template <typename P>
    bool run_until(uint32_t seconds, P pred) {
        for (uint32_t i = 0; i < seconds; i++) {
            if (pred()) return true;
            world().now_ms += 1000;
            step();
        }
        return pred();
    }
    void run_for(uint32_t seconds) {
        run_until(seconds, [] { return false; });
    }
    coap_test::Parsed sent(size_t n) {
        EXPECT_LT(n, sock->sent.size());
        if (n >= sock->sent.size()) return coap_test::Parsed{};
        return parse_datagram(sock->sent[n].bytes);
    }
    coap_test::Parsed last() { return sent(sock->sent.size() - 1); }
    static std::string query(const coap_test::Parsed &m) {
        return m.p.uri_query ? std::string(m.p.uri_query, m.p.uri_query_len) : "";
    }
    // The piggybacked answer to the last request.
    void answer(uint8_t code, const Bytes &options = {}) {
        answer_last(sock, code, options);
        step();
    }
    static Bytes text(const char *t) { return Bytes(t, t + strlen(t)); }
    // Location-Path "rd", "abc".
    static Bytes location() {
        return coap_test::cat({coap_test::option(8, text("rd")), coap_test::option(0, text("abc"))});
    }
    // Object 3 with resources 0..count-1 of one type (read and write) and
    // its instance 0, on the core's own store.
    void define_device(int count, int type) {
        ASSERT_EQ(StaticClient_SetEndPointName(client, "dev1"), 0);
        ASSERT_EQ(Lwm2mCore_DefineObjectType(core, "Device", 3, 1, 1, &core->default_object_handlers), 0);
        for (int r = 0; r < count; r++)
            ASSERT_EQ(Lwm2mCore_DefineResourceType(core, "value", 3, r, type, 1, 1, Operations_RW,
                                                   &core->default_resource_handlers),
                      0);
        ASSERT_GE(Lwm2mCore_AddObjectInstance(core, 3, 0), 0);
    }
    // Server 101 registered, observing each of /3/0/0..count-1 with a token.
    void observe_device(int count, uint8_t token) {
        add_server(101, "coap://127.0.0.1:5683", 86400);
        core->bootstrap_state = 5;
        register_ok();
        Lwm2mAddress peer = coap_test::make_address("127.0.0.1", 5683);
        for (int r = 0; r < count; r++) ASSERT_EQ(Lwm2m_Observe(core, &peer, &token, 1, 3, 0, r, 0), 0);
    }
    // Registers against the scripted server: after this the server is REG OK.
    void register_ok() {
        step();
        ASSERT_EQ(server->state, Reg_Ongoing);
        answer(0x41, location());
        ASSERT_EQ(server->state, Reg_Ok);
    }

    Lwm2mClient *client = nullptr;
    Lwm2mCoreContext *core = nullptr;
    Lwm2mServerRecord *server = nullptr;
    FakeSocket *sock = nullptr;
};

}  // namespace client_test
