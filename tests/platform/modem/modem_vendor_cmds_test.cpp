// The vendor AT commands behind message 5: parameter checks, answers from the
// board state, and the settings that outlive a modem restart.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "at/serial/vsd.h"
#include "platform/devinfo/devinfo_board.h"
#include "platform/modem/modem.h"
#include "platform/qmi/qmi.h"
#include "platform/qmi/qmi_vendor_at.h"

namespace {

// Sends vendor commands by number with a parameter text and checks the success flag and reply text
// that come back. The fixture starts the modem with a state folder in a temporary directory and
// opens one QMI client; run() packs a command into a request and returns both parts of the answer.
// Hardware commands are compared with the simulated board, which the tests set up and inspect
// through devinfo. For the lasting settings, a test calls stop() and start() itself and asks
// again.
class VendorCommands : public ::testing::Test {
   protected:
    qmi_client_type client = nullptr;
    std::string dir;

    void SetUp() override {
        char tmpl[] = "/tmp/modem_vendor_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        ASSERT_EQ(1, m2m_vsd_driver_init(nullptr));
        // Clears the board before each test. This is not part of start(), so a restart within a
        // test leaves the board alone.
        devinfo::reset();
        start();
    }
    void TearDown() override {
        stop();
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    }
    void start() {
        modem_set_state_dir((dir + "/modem").c_str());
        ASSERT_EQ(0, modem_start(nullptr));
        auto obj = qmi_idl_get_service_object(QMI_SVC_VENDOR_AT, 1, 0, QMI_IDL_TOOL_VERSION);
        qmi_service_info info{};
        ASSERT_EQ(QMI_NO_ERR, qmi_client_get_any_service(obj, QMI_ANY_INSTANCE, &info));
        qmi_client_os_params os{};
        ASSERT_EQ(QMI_NO_ERR, qmi_client_init(&info, obj, nullptr, nullptr, &os, &client));
    }
    void stop() {
        if (client) qmi_client_release(client);
        // Reset so that TearDown does not release the client a second time after a test has called
        // stop() itself.
        client = nullptr;
        modem_stop();
    }
    // {ok, reply} of command id with its parameter text.
    std::pair<bool, std::string> run(uint32_t id, const std::string &param) {
        qmi_vat_cmd_req req{};
        req.command_id = id;
        // The request starts out zeroed and the last byte is never written, so a text that is too
        // long is cut but still ends in a zero.
        strncpy(req.parameter, param.c_str(), sizeof req.parameter - 1);
        qmi_vat_cmd_resp resp{};
        EXPECT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(client, QMI_VAT_MSG_CMD, &req, sizeof req, &resp,
                                                       sizeof resp, 1000));
        return {resp.result == QMI_VAT_RESULT_SUCCESS, std::string(resp.reply, strnlen(resp.reply, 256))};
    }
};

// These are the command numbers sent in the request, so the values must not be changed or
// renumbered. The gaps are numbers that have no name here.
enum : uint32_t {
    GPIO = 0,
    I2CWR = 1,
    I2CRD = 2,
    ADC = 3,
    SCFG = 4,
    SGACT = 5,
    FTPOPEN = 6,
    GDATAVOL = 19,
    WS46 = 21,
    OWN_WS46 = 22,
    SSLAPPSEN = 24,
    I2CCF = 25,
    SGACTAPPSEN = 26,
    BND = 27,
    IOTBND = 28,
    EARFCNBAND = 29,
    EARFCNLOCK = 30,
    FWAUTOSIM = 31,
    FIRSTNET = 32,
    BSRCFG = 33,
};

}  // namespace

TEST_F(VendorCommands, ParameterChecks) {
    // Supported LTE masks as the modem reports them.
    auto test_answer = run(BND, "=?").second;
    unsigned long long low = 0, high = 0;
    // The third group of the answer holds the mask of the lower LTE bands, the fifth that of the
    // upper ones. The cases are built from these values, so they follow whatever set of bands the
    // modem reports.
    ASSERT_EQ(2, sscanf(test_answer.c_str(), "#BND: (0),(0),(1-%llu),(0),(0-%llu)", &low, &high))
        << test_answer;
    std::string lows = std::to_string(low), highs = std::to_string(high);
    // In a band mask, band n is bit n-1: 1 is band 1, and 1 << 6 is band 7. The second EARFCNLOCK
    // value is hex: 1f7 is 503, the highest physical cell id in LTE, so 1f8 is refused, and ffff
    // is accepted only together with channel 0. I2C addresses are hex too, which makes 80 the
    // first value beyond 7 bits.
    struct Case {
        uint32_t id;
        std::string param;
        bool ok;
    } cases[] = {
        {BND, "=0,0," + lows, true},
        {BND, "=0,0,1,0,0", true},                                  // band 1 only
        {BND, "=0,0,0,0," + highs, true},                           // upper bands only
        {BND, "=0,0,0", false},                                     // no band left
        {BND, "=0,0," + std::to_string(low | (1ull << 6)), false},  // band 7 is not supported
        {BND, "=1,0,1", false},                                     // no 2G radio
        {BND, "=0,0,1,0,0,0", false},
        {BND, "=0,x,1", false},
        {IOTBND, "=1,0,1,0", true},
        {IOTBND, "=0,0,1,0", false},
        {IOTBND, "=1,0,1", false},
        {EARFCNBAND, "0,0", true},
        {EARFCNBAND, "0,600", true},
        {EARFCNBAND, "0,99999", false},
        {EARFCNBAND, "1,20,3", false},
        {EARFCNBAND, "1,3,7", false},
        {EARFCNBAND, "2,1", false},
        {EARFCNLOCK, "=6300,0", true},  // PCI 0 is a cell like any other
        {EARFCNLOCK, "=6300,1f7", true},
        {EARFCNLOCK, "=0,ffff", true},  // the only way to release
        {EARFCNLOCK, "=6300,1f8", false},
        {EARFCNLOCK, "=6300,ffff", false},
        {EARFCNLOCK, "=99999,0", false},
        {EARFCNLOCK, "=6300,10000", false},
        {EARFCNLOCK, "=6300", false},
        {BSRCFG, "0,1", true},
        {BSRCFG, "0,1800", true},
        {BSRCFG, "0,1801", false},
        {BSRCFG, "0,0", false},
        {BSRCFG, "2", false},
        {FWAUTOSIM, "=2", false},
        {FIRSTNET, "=", false},
        {WS46, "=28", true},
        {WS46, "=29", false},
        {OWN_WS46, "=3", false},
        {SGACT, "21,1", false},
        {SGACTAPPSEN, "0,1", false},
        {SGACTAPPSEN, "20,1", true},
        {SSLAPPSEN, "2", false},
        {SCFG, "1,1,300,90,600,50", true},
        {SCFG, "7,1,300,90,600,50", false},
        {GDATAVOL, "3", false},
        {FTPOPEN, "host,user,pass", false},  // no modem-side FTP here
        {ADC, "4,2", false},
        {ADC, "1,1", false},
        {GPIO, "80,2", false},
        {GPIO, "1,1,2", false},
        {I2CRD, "1,2,80,0,1", false},     // address above 7 bits
        {I2CRD, "1,2,50,0,200", false},   // answer would not fit
        {I2CWR, "1,2,50,0,2,AB", false},  // two bytes announced, one given
        {99, "", false},
    };
    for (const Case &c : cases) {
        auto [ok, reply] = run(c.id, c.param);
        EXPECT_EQ(c.ok, ok) << c.id << " " << c.param << " -> " << reply;
        // Only refusals have a fixed text. The reply to an accepted command depends on the command
        // and is not compared here.
        if (!c.ok) {
            EXPECT_EQ("ERROR", reply);
        }
    }
}

TEST_F(VendorCommands, GpioI2cAndAdcAnswerFromTheBoard) {
    EXPECT_EQ("OK", run(GPIO, "5,1,1").second);
    EXPECT_EQ((std::vector<uint32_t>{1}), devinfo::output_history(5));
    // Reads the pin back as direction and level: 1,1 is an output that is high.
    EXPECT_EQ("#GPIO: 1,1\r\nOK", run(GPIO, "5,2").second);
    ASSERT_TRUE(devinfo::set_input(6, 1));
    // Turns pin 6 into an input. The level 0 given here has no effect on what is read next: the
    // board holds the pin at 1, so the answer is 0,1.
    EXPECT_EQ("OK", run(GPIO, "6,0,0").second);
    EXPECT_EQ("#GPIO: 0,1\r\nOK", run(GPIO, "6,2").second);

    ASSERT_TRUE(devinfo::i2c_attach(1, 2, 0x50));
    // Address and register are hex, so the three bytes land in 0x10 to 0x12: A1, B2, C3. That is
    // why 0x11 holds B2.
    EXPECT_EQ("OK", run(I2CWR, "1,2,50,10,3,A1B2C3").second);
    EXPECT_EQ(0xB2, devinfo::i2c_register(1, 2, 0x50, 0x11).value_or(0));
    EXPECT_EQ("#I2CRD: A1B2\r\nOK", run(I2CRD, "1,2,50,10,2").second);
    // Writes one byte, 77, to register 0x10 and reads two from there. The second is the B2 left by
    // the write above, so these lines depend on their order.
    EXPECT_EQ("#I2CCF: 77B2\r\nOK", run(I2CCF, "1,2,50,10,1,2,77").second);
    EXPECT_FALSE(run(I2CRD, "1,2,51,0,1").first) << "nobody at 0x51";

    ASSERT_TRUE(devinfo::adc_set(2, 1234));
    EXPECT_EQ("#ADC: 1234\r\nOK", run(ADC, "2,2").second);
}

TEST_F(VendorCommands, SettingsSurviveARestartOfTheModem) {
    // 524288 is 2 to the power of 19, which is bit 19. The two masks left out here read back as 0
    // after the restart.
    ASSERT_TRUE(run(BND, "=0,0,524288").first);  // band 20
    ASSERT_TRUE(run(IOTBND, "=1,0,2,0").first);
    // Cell 0 is the telling case: it must come back as a lock and not be taken for "no lock",
    // which reads 0,ffff.
    ASSERT_TRUE(run(EARFCNLOCK, "=6300,0").first);  // a lock on PCI 0
    ASSERT_TRUE(run(BSRCFG, "0,77").first);
    ASSERT_TRUE(run(FIRSTNET, "=1").first);
    ASSERT_TRUE(run(FWAUTOSIM, "=1").first);
    ASSERT_TRUE(run(WS46, "=12").first);
    stop();
    start();
    EXPECT_EQ("#BND: 0,0,524288,0,0\r\nOK", run(BND, "?").second);
    EXPECT_EQ("#IOTBND: 1,0,2,0\r\nOK", run(IOTBND, "?").second);
    EXPECT_EQ("#EARFCNLOCK: 6300,0\r\nOK", run(EARFCNLOCK, "?").second);
    EXPECT_EQ("#BSRCFG: 77\r\nOK", run(BSRCFG, "1").second);
    EXPECT_EQ("1\r\nOK", run(FIRSTNET, "?").second);
    EXPECT_EQ("1\r\nOK", run(FWAUTOSIM, "?").second);
    EXPECT_EQ("+WS46: 12\r\nOK", run(WS46, "?").second);
    // A refused setting changes nothing.
    EXPECT_FALSE(run(BND, "=0,0,0").first);
    EXPECT_EQ("#BND: 0,0,524288,0,0\r\nOK", run(BND, "?").second);
}

TEST_F(VendorCommands, AModemWithoutStateStartsFromItsDefaults) {
    // Differs from the default 0, so the check below can tell lost state from kept state.
    ASSERT_TRUE(run(FIRSTNET, "=1").first);
    stop();
    // Removes only the modem's own folder; its parent stays for the next start() and for TearDown.
    std::string cmd = "rm -rf '" + dir + "/modem'";
    ASSERT_EQ(0, system(cmd.c_str()));
    start();
    EXPECT_EQ("0\r\nOK", run(FIRSTNET, "?").second);
    // With no value ever set, the answer is N/A instead of a number.
    EXPECT_EQ("N/A", run(BSRCFG, "1").second);
    EXPECT_EQ("#EARFCNLOCK: 0,ffff\r\nOK", run(EARFCNLOCK, "?").second) << "unlocked, not PCI 0";
}
