// External AT parser channel and the dial-up service of the simulated modem on
// the virtual serial devices.
#include "at/modem/extatp.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "at/serial/rdm.h"
#include "at/serial/vsd.h"
#include "platform/efs/efs.h"
#include "platform/modem/modem.h"
#include "platform/qmi/qmi.h"
#include "platform/qmi/qmi_service.h"
#include "platform/qmi/qmi_vendor_at.h"
#include "platform/serial/serial.h"
#include "platform/serial/smd.h"

namespace {

using namespace std::chrono_literals;

// At file scope because the callbacks are plain function pointers and cannot capture the fixture.
std::atomic<int> g_signals{0};
// A device or state arrives as an unsigned byte, so -1 can only mean that the callback has not
// run.
std::atomic<int> g_state_dev{-1}, g_state{-1};

// A module with the simulated modem up and the port map's start-up done.
class DialUp : public testing::Test {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/extatp_test_XXXXXX";
        // A fresh directory for every test, so files kept by the modem or the file system do not
        // carry over to the next one.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        ASSERT_EQ(efs_set_root((root + "/efs").c_str()), 0);
        // The virtual devices are registered as serial drivers before the modem starts and before
        // the port map issues its opens, since both work on these devices.
        m2m_vsd_driver_init(sio_register_driver);
        modem_set_state_dir((root + "/modem").c_str());
        ASSERT_EQ(modem_start(nullptr), 0);
        // Clears the port map a former test in this process may have left, before it is built and
        // its ports are opened.
        rdm_reset();
        rdm_init();
        rdm_load_config();
        rdm_issue_opens(0);
        g_signals = 0;
    }
    // The modem goes first, because its state directory lies inside the tree removed next.
    void TearDown() override {
        modem_stop();
        std::filesystem::remove_all(root);
    }
    // Writes a line into the device and collects the modem's answer.
    std::string exchange(uint8_t dev, const std::string &line, const std::string &until) {
        // Directions are named from the device's side: rx hands it the host's bytes, tx takes out
        // what the modem sent back.
        m2m_vsd_rx_usr_data(dev, reinterpret_cast<const uint8_t *>(line.data()), line.size());
        std::string got;
        auto end = std::chrono::steady_clock::now() + 3s;
        uint8_t buf[512];
        // On timeout the partial answer is returned instead of failing here, so the caller's check
        // can print it. Text behind the marker may be included when it came in the same read.
        while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
            int n = m2m_vsd_tx_usr_data(dev, buf, sizeof buf);
            if (n > 0)
                got.append(reinterpret_cast<char *>(buf), static_cast<size_t>(n));
            else
                std::this_thread::sleep_for(1ms);
        }
        return got;
    }
    std::string root;
};

TEST_F(DialUp, ModemOpensDeviceZeroAndAnswersThroughItsQueues) {
    // Must come before the exchange. The callback just counts; the bytes themselves are fetched by
    // polling in exchange().
    ASSERT_EQ(m2m_vsd_register_tx_cb(0, [](uint8_t) { g_signals++; }), 1);  // open for transmit
    std::string answer = exchange(0, "AT\r", "\r\nOK\r\n");
    EXPECT_NE(answer.find("\r\nOK\r\n"), std::string::npos) << answer;
    EXPECT_GT(g_signals.load(), 0);
    // Every device of the map is the dial-up service's.
    for (uint8_t d = 1; d < 5; d++) EXPECT_EQ(m2m_vsd_register_tx_cb(d, [](uint8_t) {}), 1) << int(d);
}

TEST_F(DialUp, ChannelsBindOncePerDeviceAndRefuseBadRequests) {
    // The devices are 0 to 4, so 5 is the first number out of range.
    EXPECT_EQ(ovra_extatp_channel_open(5), EXTATP_INVALID_CHANNEL);
    ExtAtpChannel *ch = ovra_extatp_channel_open(2);
    ASSERT_NE(ch, EXTATP_INVALID_CHANNEL);
    // The first channel still holds device 2, so a second open is refused.
    EXPECT_EQ(ovra_extatp_channel_open(2), EXTATP_INVALID_CHANNEL);
    // The test does not set up the QMI client itself; opening a channel does it.
    EXPECT_EQ(m2m_qmi_at_clnt.ready, 1);

    ExtAtpChannel stranger{};
    // Refused in turn: a channel that open did not return, an unknown request, a missing argument
    // where one is needed, and another request that is not served.
    EXPECT_EQ(ovra_extatp_ioctl(&stranger, 3, &stranger, 0), -1);
    EXPECT_EQ(ovra_extatp_ioctl(ch, 23, &stranger, 0), -1);
    EXPECT_EQ(ovra_extatp_ioctl(ch, 3, nullptr, 0), -1);
    EXPECT_EQ(ovra_extatp_ioctl(ch, 19, &stranger, 0), -1);
    uint8_t type = 9;
    EXPECT_EQ(ovra_extatp_ioctl(ch, 6, &type, 0), -1);    // no such port: link to port 0 fails
    EXPECT_EQ(ovra_extatp_ioctl(ch, 13, nullptr, 0), 0);  // served without an argument
    // Starts at 77 so that the 0 checked below must have been written by the call.
    uint32_t state = 77;
    EXPECT_EQ(ovra_extatp_ioctl(ch, 12, &state, 0), 0);
    EXPECT_EQ(state, 0u);  // idle

    // Data callback and settings round trip.
    auto data_cb = [](uint8_t) { g_signals++; };
    // The unary plus turns the lambda into a plain function pointer, which can then travel through
    // the void pointer argument and be compared later.
    EXPECT_EQ(ovra_extatp_ioctl(ch, 2, reinterpret_cast<void *>(+data_cb), 0), 0);
    extatp_data_cb back = nullptr;
    EXPECT_EQ(ovra_extatp_ioctl(ch, 3, &back, 0), 0);
    EXPECT_EQ(back, +data_cb);
    unsigned char block[EXTATP_SETTINGS_SIZE];
    EXPECT_EQ(ovra_extatp_ioctl(ch, 1, block, 0), 0);
    // Request 1 copies the settings as one block starting at data_cb. The fields from there on
    // must stay together in the channel, with EXTATP_SETTINGS_SIZE covering them.
    EXPECT_EQ(memcmp(block, &ch->data_cb, sizeof block), 0);
    EXPECT_EQ(ovra_extatp_channel_close(ch), 1);
}

TEST_F(DialUp, StateIndicationsReachTheDevicesStateCallback) {
    ExtAtpChannel *ch = ovra_extatp_channel_open(1);
    ASSERT_NE(ch, EXTATP_INVALID_CHANNEL);
    // Captures nothing, so it converts to the function pointer the request expects, and it reports
    // through the file's atomics.
    auto state_cb = [](uint8_t dev, uint8_t state, uint32_t) {
        g_state_dev = dev;
        g_state = state;
    };
    ASSERT_EQ(ovra_extatp_ioctl(ch, 4, reinterpret_cast<void *>(+state_cb), 0), 0);
    ASSERT_EQ(ovra_extatp_ioctl(ch, 2, reinterpret_cast<void *>(+[](uint8_t) {}), 0), 0);
    exchange(1, "AT\r", "OK\r\n");
    // State indications are delivered through the QMI callback queue. Without waiting for it to
    // empty, the checks could run before the callback has.
    qmi_callbacks_drain();
    EXPECT_EQ(g_state_dev.load(), 1);
    EXPECT_EQ(g_state.load(), QMI_VAT_STATE_IDLE);
}

TEST_F(DialUp, CfunLevelGoesToTheModemAndTimesOutWhenMuted) {
    ASSERT_EQ(qmi_at_client_setup(), 1);
    EXPECT_EQ(qmi_at_set_cfun_level(4), 0);
    EXPECT_EQ(modem_ctl_cfun(), 4);
    // With the service muted the request gets no answer and must end in -3 instead of waiting
    // forever.
    modem_ctl_mute_service(QMI_SVC_VENDOR_AT, true);
    EXPECT_EQ(qmi_at_set_cfun_level(1), -3);
    modem_ctl_mute_service(QMI_SVC_VENDOR_AT, false);
}

TEST(ExtAtpTranslation, SerialCommandsToLineRequests) {
    struct Row {
        uint32_t cmd;
        uint32_t request;
        uintptr_t value;
    };
    // The commands come in pairs that set and clear one line request: 0 gives 0x1D with value 1,
    // and 1 gives 0x1D with value 0.
    const Row rows[] = {{0, 0x1D, 1}, {1, 0x1D, 0}, {3, 0x1E, 1}, {4, 0x1E, 0}, {10, 0x1C, 1}, {11, 0x1C, 0}};
    for (const auto &r : rows) {
        uint32_t req = 0;
        // Neither 0 nor 1, so a value the call failed to write shows up.
        uintptr_t val = 99;
        EXPECT_EQ(ovra_extatp_get_vsd_ioctl_req(r.cmd, nullptr, &req, &val), 1) << r.cmd;
        EXPECT_EQ(req, r.request);
        EXPECT_EQ(val, r.value);
    }
    uint32_t req;
    uintptr_t val;
    for (uint32_t refused : {2u, 5u, 9u, 13u, 200u})
        EXPECT_EQ(ovra_extatp_get_vsd_ioctl_req(refused, nullptr, &req, &val), 0);
    // Command 12 needs somewhere to put its answer, so both a null parameter and a parameter
    // holding a null pointer are refused.
    void *zero = nullptr;
    EXPECT_EQ(ovra_extatp_get_vsd_ioctl_req(12, &zero, &req, &val), 0);
    EXPECT_EQ(ovra_extatp_get_vsd_ioctl_req(12, nullptr, &req, &val), 0);
    EXPECT_EQ(ovra_extatp_get_vsd_ioctl_req(0, nullptr, nullptr, &val), 0);
    uint8_t answer;
    void *param = &answer;
    EXPECT_EQ(ovra_extatp_get_vsd_ioctl_req(12, &param, &req, &val), 1);
    EXPECT_EQ(req, 0x1Au);
    // The value is the address of the caller's own byte, not a copy, so that byte must outlive the
    // request.
    EXPECT_EQ(val, reinterpret_cast<uintptr_t>(&answer));
    // The result step for command 12 refuses a zero value and accepts the pointer from above.
    // Command 0 returns no data, so a null parameter is fine there.
    EXPECT_EQ(ovra_extatp_set_sio_ioctl_res(12, 0, &param), 0);
    EXPECT_EQ(ovra_extatp_set_sio_ioctl_res(12, val, &param), 1);
    EXPECT_EQ(ovra_extatp_set_sio_ioctl_res(0, 0, nullptr), 1);
}

}  // namespace

// The vendor service's indications as the QMI callback hands them over.
#include "at/modem/extatp_ind.h"

namespace {

TEST(ExtAtpIndications, DecodeStateAndLowPowerAndRefuseTheRest) {
    const qmi_vat_state_ind state{0x1C02, QMI_VAT_STATE_IDLE, 2, 10};
    ExtAtpInd d = extatp_ind_decode(QMI_VAT_IND_STATE, &state, sizeof state);
    EXPECT_EQ(d.kind, ExtAtpIndKind::State);
    EXPECT_EQ(d.modem_port, 0x1C02);
    // The last two fields share one code, low byte first: 2 and 10 give 0x0A02.
    EXPECT_EQ(d.code, 2u | (10u << 8));
    EXPECT_FALSE(d.changed);

    // A port of all ones addresses every port, and a nonzero level such as 7 is reduced to 1.
    const qmi_vat_low_power_ind every{0xFFFFFFFFu, 7};
    d = extatp_ind_decode(QMI_VAT_IND_LOW_POWER, &every, sizeof every);
    EXPECT_EQ(d.kind, ExtAtpIndKind::LowPower);
    EXPECT_TRUE(d.all_ports);
    EXPECT_EQ(d.low_power, 1);

    // Cut to 16 bits, 0x11C02 would become 0x1C02, the valid port used above, and the indication
    // would reach the wrong device. It has to be refused instead.
    const qmi_vat_state_ind wide{0x11C02, QMI_VAT_STATE_CHANGED, 0, 0};
    const qmi_vat_low_power_ind wide_lp{0x11C02, 1};
    struct Case {
        unsigned id;
        const void *buf;
        unsigned len;
    } refused[] = {
        {QMI_VAT_IND_STATE, &state, sizeof state - 1},  // short
        {QMI_VAT_IND_STATE, &wide, sizeof wide},        // port beyond 16 bits
        {QMI_VAT_IND_LOW_POWER, &wide_lp, sizeof wide_lp},
        {QMI_VAT_IND_STATE, nullptr, 16},
        {3, &state, sizeof state},  // another message
    };
    for (const Case &c : refused) EXPECT_EQ(extatp_ind_decode(c.id, c.buf, c.len).kind, ExtAtpIndKind::None);
}

}  // namespace
