// The simulated modem as the firmware meets it: its dial-up service on the
// virtual serial devices and its vendor AT service over QMI.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <mutex>
#include <string>
#include <vector>

#include "at/serial/vsd.h"
#include "platform/kernel/kernel.h"
#include "platform/modem/modem.h"
#include "platform/qmi/qmi.h"
#include "platform/qmi/qmi_service.h"
#include "platform/qmi/qmi_vendor_at.h"
#include "platform/serial/smd.h"

namespace {

// Runs the simulated modem inside the test process and talks to it from both sides the firmware
// uses. AT text goes into a virtual serial device and the answer is read back from it; vendor
// commands go through a QMI client. Indications come in through a callback that stores them in
// lists under a mutex, and the tests call qmi_callbacks_drain() before they look at those lists.
// The scenario test at the end uses no fixture and works on files of its own.
struct indications {
    std::mutex mtx;
    std::vector<qmi_vat_state_ind> states;
    std::vector<qmi_vat_low_power_ind> low_power;

    // A static function, because the QMI client takes a plain function pointer; data carries the
    // address of the fixture's ind. The raw buffer is decoded into a struct and kept only if that
    // succeeds, and other message ids are dropped.
    static void cb(qmi_client_type c, unsigned int msg_id, void *buf, unsigned int len, void *data) {
        auto *self = static_cast<indications *>(data);
        std::lock_guard lk(self->mtx);
        if (msg_id == QMI_VAT_IND_STATE) {
            qmi_vat_state_ind ind{};
            if (qmi_client_message_decode(c, QMI_IDL_INDICATION, msg_id, buf, len, &ind, sizeof ind) ==
                QMI_NO_ERR)
                self->states.push_back(ind);
        } else if (msg_id == QMI_VAT_IND_LOW_POWER) {
            qmi_vat_low_power_ind ind{};
            if (qmi_client_message_decode(c, QMI_IDL_INDICATION, msg_id, buf, len, &ind, sizeof ind) ==
                QMI_NO_ERR)
                self->low_power.push_back(ind);
        }
    }
};

// Gives each test a started modem and a connected vendor AT client. Serial devices are not opened
// here: a test opens the ones it needs with smd_dun_open.
class ModemService : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_EQ(1, m2m_vsd_driver_init(nullptr));
        ASSERT_EQ(0, modem_start(nullptr));
        obj = qmi_idl_get_service_object(QMI_SVC_VENDOR_AT, 1, 0, QMI_IDL_TOOL_VERSION);
        ASSERT_NE(nullptr, obj);
        qmi_service_info info{};
        ASSERT_EQ(QMI_NO_ERR, qmi_client_get_any_service(obj, QMI_ANY_INSTANCE, &info));
        qmi_client_os_params os{};
        // Hooking up the callback is not enough to get state indications; the register message has
        // to be sent as well.
        ASSERT_EQ(QMI_NO_ERR, qmi_client_init(&info, obj, indications::cb, &ind, &os, &client));
    }
    void TearDown() override {
        // The client goes before the modem it is connected to. The ind member lives until after
        // TearDown, so the callback has a valid target as long as the client exists.
        if (client) qmi_client_release(client);
        modem_stop();
    }

    // Opens device n as the port map would and writes text into it as the AT engine does.
    std::string exchange(int dev, const std::string &text) {
        // Only writes and reads; the device has to be open already.
        EXPECT_EQ(int(text.size()),
                  m2m_vsd_rx_usr_data(uint8_t(dev), (const uint8_t *)text.data(), text.size()));
        std::string out;
        uint8_t buf[512];
        int n;
        // Reads until the device has nothing more and does not wait, so the answer must be ready
        // when the write returns. With an empty text the call just collects what is pending.
        while ((n = m2m_vsd_tx_usr_data(uint8_t(dev), buf, sizeof buf)) > 0)
            out.append((char *)buf, size_t(n));
        return out;
    }

    // Asks with the value 8, which the answer is expected to repeat. The result is returned so
    // that callers can check it.
    qmi_vat_register_resp register_for_indications() {
        qmi_vat_register_req req{8};
        qmi_vat_register_resp resp{};
        EXPECT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(client, QMI_VAT_MSG_REGISTER, &req, sizeof req, &resp,
                                                       sizeof resp, 1000));
        return resp;
    }

    // Checks only that the message got through. Whether the command itself worked is in the
    // returned result, because several callers expect a refusal.
    qmi_vat_cmd_resp command(uint32_t id, const char *param) {
        qmi_vat_cmd_req req{};
        req.command_id = id;
        snprintf(req.parameter, sizeof req.parameter, "%s", param);
        qmi_vat_cmd_resp resp{};
        EXPECT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(client, QMI_VAT_MSG_CMD, &req, sizeof req, &resp,
                                                       sizeof resp, 1000));
        return resp;
    }

    qmi_idl_service_object_type obj = nullptr;
    qmi_client_type client = nullptr;
    indications ind;
};

}  // namespace

TEST_F(ModemService, DialUpServiceAnswersAtThroughTheDevice) {
    ASSERT_EQ(0, smd_dun_open(SMD_VSD_PORT(0)));
    // The echo "AT\r" comes first, then "\r\nOK\r\n". ATE0 is still echoed itself; the lines after
    // it are not.
    EXPECT_EQ("AT\r\r\nOK\r\n", exchange(0, "AT\r"));
    EXPECT_EQ("ATE0\r\r\nOK\r\n", exchange(0, "ATE0\r"));
    EXPECT_EQ("\r\nOK\r\n", exchange(0, "AT\r"));
    EXPECT_EQ("\r\nERROR\r\n", exchange(0, "AT+XYZ\r"));
    EXPECT_EQ("\r\nOK\r\n", exchange(0, "AT+CMEE=2\r"));
    // AT+CMEE=2 asks for error texts, so this refusal is spelled out where the one for AT+XYZ was
    // a bare ERROR.
    EXPECT_EQ("\r\n+CME ERROR: operation not supported\r\n", exchange(0, "AT+CFUN=7\r"));
    // The record has each line in order and without its carriage return, refused ones included.
    EXPECT_EQ((std::vector<std::string>{"AT", "ATE0", "AT", "AT+XYZ", "AT+CMEE=2", "AT+CFUN=7"}),
              modem_ctl_received(0));
    // Each device has its own parser settings.
    ASSERT_EQ(0, smd_dun_open(SMD_VSD_PORT(3)));
    // Echo is still on here although ATE0 turned it off on device 0.
    EXPECT_EQ("AT\r\r\nOK\r\n", exchange(3, "AT\r"));
    EXPECT_EQ(-1, smd_dun_open(SMD_VSD_PORT(3)));  // opened once
}

TEST_F(ModemService, StateIndicationsFollowTheParser) {
    ASSERT_EQ(0, smd_dun_open(SMD_VSD_PORT(1)));
    exchange(1, "AT\r");  // not registered yet: nothing arrives
    // Waits for the callbacks, so that an indication sent too early would be in the list by now.
    qmi_callbacks_drain();
    EXPECT_TRUE(ind.states.empty());
    qmi_vat_register_resp r = register_for_indications();
    EXPECT_EQ(QMI_VAT_RESULT_SUCCESS, r.result);
    EXPECT_EQ(8u, r.value);
    exchange(1, "AT+CFUN=9\r");
    qmi_callbacks_drain();
    // One command gives two indications: running when it starts, idle when it ends. Only the
    // second is checked for an outcome; its CME error 4 is "operation not supported".
    ASSERT_EQ(2u, ind.states.size());
    // Indications name the modem's side of the port, not the device number that was opened.
    EXPECT_EQ(SMD_MODEM_PORT(1), ind.states[0].modem_port);
    EXPECT_EQ(uint32_t(QMI_VAT_STATE_RUNNING), ind.states[0].state);
    EXPECT_EQ(uint32_t(QMI_VAT_STATE_IDLE), ind.states[1].state);
    EXPECT_EQ(2u, ind.states[1].result);
    EXPECT_EQ(4u, ind.states[1].cme_error);
}

TEST_F(ModemService, PortStateMessageEchoesThePort) {
    ASSERT_EQ(0, smd_dun_open(SMD_VSD_PORT(2)));
    qmi_vat_port_state_req req{SMD_MODEM_PORT(2), QMI_VAT_PORT_READ};
    qmi_vat_port_state_resp resp{};
    ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(client, QMI_VAT_MSG_PORT_STATE, &req, sizeof req, &resp,
                                                   sizeof resp, 1000));
    EXPECT_EQ(SMD_MODEM_PORT(2), resp.modem_port);
    EXPECT_EQ(0u, resp.state);
    req = {SMD_MODEM_PORT(4), QMI_VAT_PORT_READ};  // not open
    ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(client, QMI_VAT_MSG_PORT_STATE, &req, sizeof req, &resp,
                                                   sizeof resp, 1000));
    // The send itself succeeds for a closed port; the refusal shows only in the port number not
    // being repeated.
    EXPECT_NE(SMD_MODEM_PORT(4), resp.modem_port);
}

TEST_F(ModemService, CfunLevelMessageAndLowPowerIndication) {
    register_for_indications();
    qmi_vat_set_req req{QMI_VAT_SET_CFUN, 5};
    qmi_vat_set_resp resp{};
    ASSERT_EQ(QMI_NO_ERR,
              qmi_client_send_msg_sync(client, QMI_VAT_MSG_SET, &req, sizeof req, &resp, sizeof resp, 1000));
    EXPECT_EQ(0u, resp.result);
    EXPECT_EQ(QMI_VAT_SET_CFUN, resp.selector);
    EXPECT_EQ(5, modem_ctl_cfun());
    req.value = 3;  // no such level
    ASSERT_EQ(QMI_NO_ERR,
              qmi_client_send_msg_sync(client, QMI_VAT_MSG_SET, &req, sizeof req, &resp, sizeof resp, 1000));
    EXPECT_NE(0u, resp.result);
    modem_ctl_set_cfun(1);
    qmi_callbacks_drain();
    // One indication for going to level 5 and one for returning to 1. The refused level 3 caused
    // none.
    ASSERT_EQ(2u, ind.low_power.size());
    EXPECT_EQ(1u, ind.low_power[0].low_power);
    EXPECT_EQ(0u, ind.low_power[1].low_power);
}

TEST_F(ModemService, BridgeCommandsAnswerInTheFormsTheirUsersParse) {
    struct row {
        uint32_t id;
        const char *param;
        uint32_t result;
        const char *reply;
    } rows[] = {
        {31, "?", 0, "0\r\nOK"},
        {31, "=1", 0, "OK"},
        {31, "?", 0, "1\r\nOK"},
        {31, "=2", 1, "ERROR"},
        {32, "?", 0, "0\r\nOK"},
        {23, "", 0, "#GETDEFCID: 1\r\nOK"},
        {29, "0,6300", 0, "#EARFCNBAND: 20\r\nOK"},
        {29, "1,3,20", 0, "#EARFCNBAND: 1200,6449\r\nOK"},
        {30, "=1,1f7", 0, "OK"},
        {30, "?", 0, "#EARFCNLOCK: 1,1f7\r\nOK"},
        {33, "1", 0, "N/A"},
        {33, "0,900", 0, "OK"},
        {33, "1", 0, "#BSRCFG: 900\r\nOK"},
        {33, "0,1801", 1, "ERROR"},
        {26, "1,1", 0, "OK"},
        {7, "", 1, "ERROR"},   // modem-side FTP is not modelled
        {99, "", 1, "ERROR"},  // no such command
    };
    // The rows run in order against one modem and build on each other: command 31 answers 0, is
    // set to 1 and then answers 1. For command 29, channel 6300 lies in band 20, and "1,3,20"
    // gives 1200, the lowest channel of band 3, and 6449, the highest of band 20.
    for (const auto &r : rows) {
        qmi_vat_cmd_resp resp = command(r.id, r.param);
        EXPECT_EQ(r.result, resp.result) << r.id << " " << r.param;
        EXPECT_STREQ(r.reply, resp.reply) << r.id << " " << r.param;
    }
    qmi_vat_cmd_resp bnd = command(27, "?");
    unsigned long long a, b, c;
    // Only the form is checked: three numbers must be readable, whatever their values are.
    EXPECT_EQ(3, sscanf(bnd.reply, "#BND: %llu,%llu,%llu", &a, &b, &c));
}

TEST_F(ModemService, SyncSendTimesOutAgainstMutedService) {
    modem_ctl_mute_service(QMI_SVC_VENDOR_AT, true);
    qmi_vat_register_req req{8};
    qmi_vat_register_resp resp{};
    // The time scale is changed only around the send that has to run into its timeout, and set
    // back before anything else is sent.
    kernel_set_time_scale(20);
    EXPECT_EQ(QMI_TIMEOUT_ERR, qmi_client_send_msg_sync(client, QMI_VAT_MSG_REGISTER, &req, sizeof req, &resp,
                                                        sizeof resp, 1000));
    kernel_set_time_scale(1);
    modem_ctl_mute_service(QMI_SVC_VENDOR_AT, false);
    // The same client works again once the service answers, so a timeout does not use it up.
    EXPECT_EQ(QMI_VAT_RESULT_SUCCESS, register_for_indications().result);
}

TEST_F(ModemService, ControlLines) {
    std::string reply;
    EXPECT_TRUE(modem_ctl_line("reg 0", reply));
    EXPECT_TRUE(modem_ctl_line("signal -95", reply));
    EXPECT_FALSE(modem_ctl_line("signal 5", reply));
    EXPECT_FALSE(modem_ctl_line("reboot now", reply));
    ASSERT_EQ(0, smd_dun_open(SMD_VSD_PORT(0)));
    // The 0 set by the control line shows up as the second number; the first is the reporting
    // mode, still off.
    EXPECT_EQ("AT+CREG?\r\r\n+CREG: 0,0\r\n\r\nOK\r\n", exchange(0, "AT+CREG?\r"));
    EXPECT_EQ("AT+CREG=1\r\r\nOK\r\n", exchange(0, "AT+CREG=1\r"));
    modem_ctl_set_registration(1);
    // Nothing is sent here. The report was caused by the change of registration, after AT+CREG=1
    // switched reports on, and it carries the state alone without the mode.
    EXPECT_EQ("\r\n+CREG: 1\r\n", exchange(0, ""));
}

TEST(ModemScenario, FileOverridesDefaultsAndBadFilesAreRefused) {
    char path[] = "/tmp/modem_scenario_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The tac is read as hex, so 2A is 42. The number in [pdp.3] becomes the context id.
    const char *text =
        "[identity]\nimei=490154203237518\nmodel=TestModel\n[network]\nreg=5\n"
        "[cell.1]\ntac=2A\nci=1234567\n[pdp.3]\napn=iot.test\n[sim]\nstate=pin\n";
    ASSERT_EQ(ssize_t(strlen(text)), write(fd, text, strlen(text)));
    close(fd);
    modem_scenario sc;
    std::string err;
    ASSERT_TRUE(modem_scenario_load(path, sc, err)) << err;
    EXPECT_EQ("490154203237518", sc.imei);
    EXPECT_EQ("TestModel", sc.model);
    EXPECT_EQ(5, sc.reg);
    ASSERT_EQ(1u, sc.cells.size());
    EXPECT_EQ(0x2Au, sc.cells[0].tac);
    ASSERT_EQ(1u, sc.pdp.size());
    EXPECT_EQ(3, sc.pdp[0].cid);
    EXPECT_EQ("iot.test", sc.pdp[0].apn);
    EXPECT_EQ(modem_sim_state::pin, sc.sim);
    EXPECT_EQ("Zavel", sc.manufacturer);  // untouched default

    // In turn: letters in the IMEI, a key that belongs to another section, a quote inside a value,
    // an unknown SIM state, and a line that is neither a section nor a key with a value.
    const char *bad[] = {"[identity]\nimei=12AB\n", "[network]\nmodel=x\n", "[identity]\nmodel=a\"b\n",
                         "[sim]\nstate=maybe\n", "garbage line\n"};
    for (const char *b : bad) {
        // O_TRUNC matters because the same file is reused: the rest of a longer text would
        // otherwise stay behind a shorter one.
        fd = open(path, O_WRONLY | O_TRUNC);
        ASSERT_EQ(ssize_t(strlen(b)), write(fd, b, strlen(b)));
        close(fd);
        EXPECT_FALSE(modem_scenario_load(path, sc, err)) << b;
        EXPECT_FALSE(err.empty());
    }
    unlink(path);
    EXPECT_FALSE(modem_scenario_load("/nonexistent/scenario.ini", sc, err));
    EXPECT_FALSE(modem_scenario_load("/tmp", sc, err));  // a folder reads as no lines, it is no scenario
    EXPECT_EQ("cannot read /tmp: it is a directory", err);
    // A scenario that cannot be read stops the start; the modem does not fall back to the defaults
    // it uses for a null path.
    EXPECT_EQ(-1, modem_start("/nonexistent/scenario.ini"));
    EXPECT_EQ(0, modem_is_started());
}
