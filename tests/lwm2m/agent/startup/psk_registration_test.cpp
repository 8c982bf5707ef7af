// The chosen bootstrap PSK at work on the booted firmware: a carrier agent
// registers over DTLS with our server holding the keys of its mode, and the
// maker's objects its registration lists while the reserved range is shown
// or hidden.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/peers/lwm2m_server/lwm2m_server.h"
#include "lwm2m/agent/agent_bench.h"
#include "lwm2m/agent/startup/psk_settings.h"
#include "lwm2m/core/client/lwm2m_dtls_psk.h"
#include "lwm2m/objects/object_server_fixture.h"
#include "ovra/ovra_trace.h"
#include "platform/devinfo/devinfo_board.h"
#include "security/secure_store/secure_ms.h"
#include "tests/lwm2m/agent/startup/psk_test_support.h"
#include "tests/security/crypto/crypto_test_support.h"

namespace {

using psk_test::hmac;
using psk_test::kImei;
using psk_test::kSecretHex;

using namespace std::chrono_literals;

struct DtlsCase {
    const char *what;
    const char *op;
    std::string identity, key_hex;
    std::string injected_key = "";  // the application's key, used as its own bytes
};

// Boots, starts the carrier agent of the operator against a DTLS server that
// knows only the case's keys, and waits for its registration.
void registers_over_dtls(const DtlsCase &c) {
    SCOPED_TRACE(c.what);
    secure_ms_reset_for_restart();
    devinfo::reset();  // no operator-credential flag left by an earlier test
    lwm2m_peer::Server server(lwm2m_peer::Options{.port = 0,
                                                  .dtls = true,
                                                  .psk_identity = c.identity,
                                                  .psk_key = c.injected_key.empty()
                                                                 ? lwm2m_peer::from_hex(c.key_hex)
                                                                 : lwm2m_peer::to_bytes(c.injected_key)});
    ASSERT_TRUE(server.start());
    FirmwareBench fw;
    std::ofstream(fw.root() + "/scenario.ini") << "[identity]\nimei = " << kImei << "\n";
    fw.set_modem_file(fw.root() + "/scenario.ini");
    carrier_files(fw, server.port(), std::string("[GENERAL]\nOPERATOR=") + c.op + "\n");
    fw.put_file("lwm2m/VZW/0_0_STS", "0_0=coaps://127.0.0.1:" + std::to_string(server.port()) + "\n1_0=0\n");
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop());
    ovra_trace_enable_all(1);
    crypto_test::bytes secret = crypto_test::unhex(kSecretHex);
    ASSERT_EQ(Lwm2mCore_ProvisionPskSecret(secret.data(), secret.size()), 0);
    // A module without the operator-credential flag; the client's name is an
    // injected one.
    fw.put_file("lwm2m/VZW/config/conp1", "psk-device");
    if (!c.injected_key.empty()) {
        fw.put_file("lwm2m/VZW/config/conp2", c.identity);
        fw.put_file("lwm2m/VZW/config/conp3", c.injected_key);
    }
    start_agent(fw);
    auto reg =
        server.wait_for([](const lwm2m_peer::Message &m) { return m.path == "/rd" && m.code == 2; }, 20s);
    EXPECT_TRUE(reg) << agent_lines(fw);
    zavel_lwm2m_main_stop_agents(10000);
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!agent_bench_ended && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(agent_bench_ended);
    EXPECT_EQ(fw.diag_log().find(c.injected_key.empty() ? c.key_hex : c.injected_key), std::string::npos)
        << "the key in the log";
    secure_ms_reset_for_restart();
}

TEST(PskRegistration, RegistersOverDtlsWithTheKeysOfItsMode) {
    const DtlsCase cases[] = {
        {"mode 4: the default pair", "DOCOMO", zavel_psk_setting_row(ZAVEL_PSK_DEFAULT_IDENTITY)->seed,
         zavel_psk_setting_row(ZAVEL_PSK_DEFAULT_KEY)->seed},
        {"mode 3: the core's derivations", "ZAVEL", hmac(std::string("psk-identity:") + kImei).substr(0, 32),
         hmac(std::string("psk-key:") + kImei)},
        {"mode 4: an injected pair", "DOCOMO", "app-identity", "", "k3y-0f-the-app"},
    };
    for (const DtlsCase &c : cases) registers_over_dtls(c);
}

class MakerRange : public objects_test::ObjectServer {};

// Shown in mode 3 without injected keys; hidden with them, where the
// services management object stays.
TEST_F(MakerRange, RegistrationListsTheMakersObjectsOnlyWhileShown) {
    const int range[] = {33205, 33206, 33207, 33212};
    start(3);
    for (int object : range) EXPECT_TRUE(registered(object)) << object << " " << registration;
    EXPECT_TRUE(registered(33211)) << registration;
}

TEST_F(MakerRange, InjectedKeysHideTheRange) {
    fw.put_file("lwm2m/VZW/config/conp2", "inj-id");
    fw.put_file("lwm2m/VZW/config/conp3", "00aa11bb22cc");
    start(3);
    for (int object : {33205, 33206, 33207, 33212})
        EXPECT_FALSE(registered(object)) << object << " " << registration;
    EXPECT_TRUE(registered(33211)) << registration;
    EXPECT_TRUE(registered(3)) << registration;
}

}  // namespace
