// State the modem keeps across a restart under its state directory: PDP
// contexts, the PDC selection and the NAS preferences; damaged files give the
// defaults.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>

#include "at/serial/vsd.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_at.h"
#include "platform/modem/modem_nas.h"
#include "platform/modem/modem_wds.h"
#include "platform/qmi/qmi.h"
#include "platform/qmi/qmi_nas.h"
#include "platform/qmi/qmi_pdc.h"

namespace {

// Changes modem settings through AT commands, QMI messages and control calls, restarts the modem
// and reads them back. Each test works in a temporary directory of its own, and the modem's files
// go into its "modem" subfolder. start() names that folder before it starts the modem and then
// opens the NAS and PDC clients; stop() releases them before the modem goes down, so a test has to
// use the handles that the latest start() made.
class ModemPersist : public ::testing::Test {
   protected:
    std::string dir;
    // Null while the modem is stopped. stop() skips null handles, so it can also run after a setup
    // that failed halfway.
    qmi_client_type nas = nullptr, pdc = nullptr;

    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array.
        char tmpl[] = "/tmp/modem_persist_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        // This call reports success with 1, unlike the modem calls, which return 0.
        ASSERT_EQ(1, m2m_vsd_driver_init(nullptr));
        start();
    }
    void TearDown() override {
        stop();
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    }
    // A failed ASSERT returns from this helper only; start() goes on with its next line, and the
    // handle stays null.
    static void client(uint32_t service, qmi_client_type &c) {
        auto obj = qmi_idl_get_service_object(service, 1, 0, QMI_IDL_TOOL_VERSION);
        ASSERT_NE(nullptr, obj);
        qmi_service_info info{};
        ASSERT_EQ(QMI_NO_ERR, qmi_client_get_any_service(obj, QMI_ANY_INSTANCE, &info));
        qmi_client_os_params os{};
        ASSERT_EQ(QMI_NO_ERR, qmi_client_init(&info, obj, nullptr, nullptr, &os, &c));
    }
    void start() {
        modem_set_state_dir((dir + "/modem").c_str());
        ASSERT_EQ(0, modem_start(nullptr));
        client(QMI_SVC_NAS, nas);
        client(QMI_SVC_PDC, pdc);
    }
    void stop() {
        // Goes over the addresses of the members, so that the handles themselves are reset and not
        // copies of them.
        for (auto *c : {&nas, &pdc}) {
            if (*c) qmi_client_release(*c);
            *c = nullptr;
        }
        modem_stop();
    }
    void restart() {
        stop();
        start();
    }
    void write_file(const char *name, const std::string &text) {
        // The temporary stream is flushed and closed at the end of the statement, so the text is
        // on disk before the next start().
        std::ofstream(dir + "/modem/" + name, std::ios::trunc) << text;
    }

    // Feeds one command line to a port object made for this call and returns everything it put
    // out. Callers search the text for a part instead of comparing the whole.
    static std::string at(const std::string &line) {
        modem_at_port p(0);
        std::string out;
        p.feed(line + "\r", out);
        return out;
    }

    // Clears the response first, so fields that the modem does not fill read as zero. The structs
    // are cleared and sent as plain bytes, so Req and Resp must stay simple C structs.
    template <typename Req, typename Resp>
    void send(qmi_client_type c, unsigned msg, const Req &req, Resp &resp) {
        memset(&resp, 0, sizeof resp);
        ASSERT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(c, msg, const_cast<Req *>(&req), sizeof req, &resp,
                                                       sizeof resp, 1000));
    }
    void select_config(const char *id) {
        qmi_pdc_set_selected_config_req req{};
        req.id.config_type = QMI_PDC_CONFIG_TYPE_SW;
        // The id travels with its length and without a terminating zero.
        req.id.config_id_len = uint32_t(strlen(id));
        memcpy(req.id.config_id, id, strlen(id));
        qmi_pdc_resp_hdr resp;
        send(pdc, QMI_PDC_MSG_SET_SELECTED_CONFIG, req, resp);
        ASSERT_EQ(QMI_PDC_RESULT_SUCCESS, resp.result);
    }
    // The order must fit the fixed array in the request, since its length is copied unchecked.
    void set_pref(uint16_t mode, std::vector<uint8_t> order) {
        qmi_nas_set_sys_sel_pref_req req{};
        req.pref.mode_pref_valid = 1;
        req.pref.mode_pref = mode;
        req.pref.ciot_acq_order_valid = 1;
        req.pref.ciot_acq_order_len = uint8_t(order.size());
        memcpy(req.pref.ciot_acq_order, order.data(), order.size());
        qmi_nas_resp_hdr resp;
        send(nas, QMI_NAS_MSG_SET_SYS_SEL_PREF, req, resp);
        ASSERT_EQ(QMI_NAS_RESULT_SUCCESS, resp.result);
    }
    static qmi_nas_edrx_rat lte(uint32_t sub) { return qmi_nas_edrx_rat{1, QMI_NAS_RADIO_IF_LTE, 1, sub}; }
    void set_edrx(qmi_nas_edrx_rat rat, uint8_t enabled, uint8_t cycle, uint8_t ptw) {
        qmi_nas_set_edrx_params_req req{1, enabled, 1, cycle, 1, ptw, rat};
        qmi_nas_resp_hdr resp;
        send(nas, QMI_NAS_MSG_SET_EDRX_PARAMS, req, resp);
        ASSERT_EQ(QMI_NAS_RESULT_SUCCESS, resp.result);
    }
    // "enabled,cycle,ptw" as the modem answers it.
    std::string edrx(qmi_nas_edrx_rat rat) {
        qmi_nas_get_edrx_params_req req{rat};
        qmi_nas_get_edrx_params_resp resp;
        send(nas, QMI_NAS_MSG_GET_EDRX_PARAMS, req, resp);
        return std::to_string(resp.edrx_enabled) + "," + std::to_string(resp.cycle_length) + "," +
               std::to_string(resp.paging_time_window);
    }
};

const std::string _default_cid1 = "+CGDCONT: 1,\"IP\",\"internet\",\"\",0,0";

TEST_F(ModemPersist, PdpContextsSurviveARestart) {
    EXPECT_NE(std::string::npos, at("AT+CGDCONT?").find(_default_cid1));
    EXPECT_NE(std::string::npos, at("AT+CGDCONT=3,\"IPV6\",\"persist.apn\"").find("OK"));
    EXPECT_NE(std::string::npos, at("AT+CGDCONT=1").find("OK"));  // the scenario's context goes
    // Space, percent sign and tab are the characters that would upset a file with one context per
    // line and spaces between its fields, so they have to come back unchanged.
    ASSERT_TRUE(modem_wds_ctl_define(7, "IPV4V6", "odd apn%20\t", "10.1.2.3"));
    restart();
    std::string r = at("AT+CGDCONT?");
    EXPECT_NE(std::string::npos, r.find("+CGDCONT: 3,\"IPV6\",\"persist.apn\",\"\",0,0")) << r;
    // A context that was deleted stays deleted: the restart does not bring back the one from the
    // scenario.
    EXPECT_EQ(std::string::npos, r.find("+CGDCONT: 1,")) << r;
    modem_wds_context c = modem_wds_get(7);
    EXPECT_TRUE(c.defined);
    EXPECT_EQ("odd apn%20\t", c.apn);
    EXPECT_EQ("10.1.2.3", c.v4);
    EXPECT_EQ("::1", c.v6);
    // The definition is kept, the connection is not.
    EXPECT_FALSE(c.active);
}

TEST_F(ModemPersist, PdcSelectionSurvivesARestart) {
    select_config("cfg.operator.b");
    restart();
    // Selecting alone does not switch over. No activation was sent, so the old configuration is
    // still active and the new one is still waiting.
    EXPECT_EQ("cfg.default.01", modem_pdc_ctl_active());
    EXPECT_EQ("cfg.operator.b", modem_pdc_ctl_pending());
}

TEST_F(ModemPersist, NasPreferenceAndEdrxSurviveARestart) {
    // The order is the reverse of the default one, so a lost file could not pass unnoticed.
    set_pref(QMI_NAS_MODE_PREF_GSM | QMI_NAS_MODE_PREF_LTE,
             {QMI_NAS_RADIO_IF_NB_IOT, QMI_NAS_RADIO_IF_LTE_M});
    set_edrx(lte(2), 1, 9, 3);
    restart();
    modem_nas_sys_sel s = modem_nas_ctl_sys_sel();
    EXPECT_EQ(QMI_NAS_MODE_PREF_GSM | QMI_NAS_MODE_PREF_LTE, s.mode_pref);
    EXPECT_EQ((std::vector<uint8_t>{QMI_NAS_RADIO_IF_NB_IOT, QMI_NAS_RADIO_IF_LTE_M}), s.acq_order);
    EXPECT_EQ("1,9,3", edrx(lte(2)));
    EXPECT_EQ("0,5,0", edrx(lte(1))) << "a RAT never set keeps the scenario's values";
}

TEST_F(ModemPersist, DamagedFilesGiveTheDefaults) {
    // Valid settings that differ from the defaults are stored first. If the modem kept any of them
    // after the damage, the checks below would see it.
    at("AT+CGDCONT=3,\"IPV6\",\"persist.apn\"");
    select_config("cfg.operator.a");
    set_pref(QMI_NAS_MODE_PREF_UMTS, {QMI_NAS_RADIO_IF_NB_IOT});
    set_edrx(lte(1), 1, 9, 3);
    // The files are replaced while the modem is down, because it is the next start() that has to
    // cope with them.
    stop();
    write_file("pdp_contexts", "pdp 1\n3 IPV6 persist.apn  ::1");  // cut short
    // The active entry is good, but the pending one names a configuration that does not exist;
    // nothing is pending afterwards.
    write_file("pdc_selection", "pdc 1\nactive=cfg.default.01\npending=cfg.gone\n");
    write_file("nas_settings", "nas 1\nmode_pref=16\nciot=6\nacq_order=10,99\n");
    start();
    // Context 1 is back although the damaged text does not list it, so the scenario's contexts
    // apply again.
    std::string r = at("AT+CGDCONT?");
    EXPECT_NE(std::string::npos, r.find(_default_cid1)) << r;
    EXPECT_EQ(std::string::npos, r.find("+CGDCONT: 3,")) << r;
    EXPECT_EQ("cfg.default.01", modem_pdc_ctl_active());
    EXPECT_EQ("", modem_pdc_ctl_pending());
    modem_nas_sys_sel s = modem_nas_ctl_sys_sel();
    EXPECT_EQ(QMI_NAS_MODE_PREF_LTE, s.mode_pref);
    EXPECT_EQ((std::vector<uint8_t>{QMI_NAS_RADIO_IF_LTE_M, QMI_NAS_RADIO_IF_NB_IOT}), s.acq_order);
    // The 1,9,3 set before the damage is gone too.
    EXPECT_EQ("0,5,0", edrx(lte(1)));
}

}  // namespace
