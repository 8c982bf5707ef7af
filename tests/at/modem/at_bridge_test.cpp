// The internal AT bridge: which commands pass and with what id and parameter
// text, what comes back for good, failed and missing answers, and the real
// modem's answers read with the formats the bridge's callers use.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "at/modem/extatp.h"
#include "at/serial/vsd.h"
#include "at/modem/at_bridge.h"
#include "platform/kernel/kernel.h"
#include "platform/modem/modem.h"
#include "platform/qmi/qmi_service.h"
#include "platform/qmi/qmi_vendor_at.h"

namespace {

// A vendor AT service whose message 5 answers are set by the test.
class ScriptedVendorAt : public ::testing::Test {
   protected:
    // One command as the service received it. Registration requests are left out, so the size of
    // the list is the number of commands that got through.
    struct Sent {
        uint32_t id;
        std::string parameter;
    };
    // The handler holds this while it records a request and copies the scripted answer. Test
    // bodies set the answer fields and read the list between sends, without taking the lock.
    std::mutex mtx;
    std::vector<Sent> sent;
    uint32_t result = QMI_VAT_RESULT_SUCCESS;
    std::string reply = "OK";
    bool mute = false;

    void SetUp() override {
        ASSERT_EQ(
            0, qmi_service_register(QMI_SVC_VENDOR_AT, 0, [this](const qmi_svc_request &r) {
                // Client setup needs an answer here, so registration is served even when commands
                // are muted.
                if (r.msg_id == QMI_VAT_MSG_REGISTER) {
                    qmi_vat_register_resp resp{0, 0, 8};
                    qmi_service_respond(r.txn, &resp, sizeof resp);
                    return;
                }
                // Zeroed first and filled with no more bytes than arrived, so a short request
                // leaves the rest of the parameter field empty. The strnlen bound keeps a field
                // without a terminator from being read past its 256 bytes.
                qmi_vat_cmd_req req{};
                memcpy(&req, r.data.data(), std::min(sizeof req, r.data.size()));
                qmi_vat_cmd_resp resp{};
                {
                    std::lock_guard lk(mtx);
                    sent.push_back({req.command_id, std::string(req.parameter, strnlen(req.parameter, 256))});
                    // The request is already recorded here, but no response goes out, so the
                    // caller has to run into its own time limit.
                    if (mute) return;
                    resp.result = result;
                    // The response starts out zeroed, so a shorter reply ends in a zero byte. One
                    // that fills the field has no terminator, which a case below makes use of.
                    memcpy(resp.reply, reply.data(), std::min(reply.size(), sizeof resp.reply));
                }
                qmi_service_respond(r.txn, &resp, sizeof resp);
            }));
    }
    // The handler captures this fixture, so it must be gone before the fixture is destroyed.
    void TearDown() override { qmi_service_unregister(QMI_SVC_VENDOR_AT, 0); }
    // Kept out of SetUp so that a test can also call the bridge before the client is set up.
    void ready() { ASSERT_EQ(1, qmi_at_client_setup()); }
};

}  // namespace

TEST_F(ScriptedVendorAt, NotReadyMeansNoTrafficAtAll) {
    char out[16] = "x";
    // Without ready() the call has to fail before it contacts the service or touches the buffer,
    // which is why the "x" must survive.
    EXPECT_EQ(OVRA_AT_BRIDGE_UNAVAILABLE, ovra_at_cmd_send("at#bnd?", out, sizeof out));
    EXPECT_TRUE(sent.empty());
    EXPECT_STREQ("x", out);
}

TEST_F(ScriptedVendorAt, CommandTextSelectsIdAndParameter) {
    ready();
    // A null parameter marks a command the bridge must refuse; the id in such a row is not
    // compared, since 0 is also the real id of at#gpio. Whether the "=" reaches the modem depends
    // on the command: at#iotbnd=0,1,2,3 passes "=0,1,2,3", while at#gpio=3,1,1 passes "3,1,1".
    // at#ftpclose drops whatever follows it, and at#sgactappsen must not be taken for at#sgact.
    struct Case {
        const char *text;
        int result;
        uint32_t id;
        const char *parameter;
    } cases[] = {
        {"at#bnd?", 0, 27, "?"},
        {"AT#BND?", 0, 27, "?"},
        {"aT#BnD=?", 0, 27, "=?"},
        {"at#iotbnd=0,1,2,3", 0, 28, "=0,1,2,3"},
        {"at#gpio=3,1,1", 0, 0, "3,1,1"},
        {"at#i2ccf=1,2,3a,4,1,1,ff", 0, 25, "1,2,3a,4,1,1,ff"},
        {"at#adc=1,2", 0, 3, "1,2"},
        {"at#ftpclose", 0, 7, ""},
        {"at#ftpclose=whatever", 0, 7, ""},
        {"at#getdefcid", 0, 23, ""},
        {"at#sgactappsen=1,1", 0, 26, "1,1"},
        {"at#sgact=1,1", 0, 5, "1,1"},
        {"at+ws46?", 0, 21, "?"},
        {"at#ws46=1", 0, 22, "=1"},
        {"at#earfcnband=0,6300", 0, 29, "0,6300"},
        {"at#earfcnlock=6300,1", 0, 30, "=6300,1"},
        {"at#bsrcfg=0,100", 0, 33, "0,100"},
        {"at#fwautosim=1", 0, 31, "=1"},
        {"at#firstnet?", 0, 32, "?"},
        {"at #bnd?", -2, 0, nullptr},
        {"#bnd?", -2, 0, nullptr},
        {"a", -2, 0, nullptr},
        {"at+cops?", -2, 0, nullptr},
        {"at#earfcnband", -2, 0, nullptr},  // its name includes the "="
    };
    for (const Case &c : cases) {
        sent.clear();
        // A null buffer of size 0 is allowed when the caller wants just the result code.
        EXPECT_EQ(c.result, ovra_at_cmd_send(c.text, nullptr, 0)) << c.text;
        if (!c.parameter) {
            EXPECT_TRUE(sent.empty()) << c.text;
            continue;
        }
        // Fatal, because the next checks read the first element.
        ASSERT_EQ(1u, sent.size()) << c.text;
        EXPECT_EQ(c.id, sent[0].id) << c.text;
        EXPECT_EQ(c.parameter, sent[0].parameter) << c.text;
    }
    // A parameter text longer than the field is cut to 255 characters.
    sent.clear();
    // The field holds 256 bytes, so 300 digits become 255 plus the terminator. If the terminator
    // were missing, the handler would measure 256.
    std::string longer = "at#scfg=" + std::string(300, '1');
    EXPECT_EQ(0, ovra_at_cmd_send(longer.c_str(), nullptr, 0));
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(255u, sent[0].parameter.size());
}

TEST_F(ScriptedVendorAt, AnswersComeBackAsTheModemGaveThem) {
    ready();
    // The reply text is handed over for failures too, and a result other than success, such as 7,
    // becomes -1. With 8 bytes of room the caller sees the 7 characters "#BND: 0" and a
    // terminator.
    struct Case {
        uint32_t result;
        std::string reply;
        size_t buffer;
        int code;
        std::string seen;
    } cases[] = {
        {QMI_VAT_RESULT_SUCCESS, "1\r\nOK", 32, 0, "1\r\nOK"},
        {QMI_VAT_RESULT_SUCCESS, "#BND: 0,0,524415,0,1048642\r\nOK", 8, 0, "#BND: 0"},  // cut to buffer - 1
        {QMI_VAT_RESULT_SUCCESS, "#BND: garbage", 32, 0, "#BND: garbage"},  // the caller's parser decides
        {QMI_VAT_RESULT_SUCCESS, "", 32, 0, ""},
        {QMI_VAT_RESULT_SUCCESS, std::string(256, 'A'), 300, 0, std::string(255, 'A')},  // unterminated reply
        {QMI_VAT_RESULT_FAILURE, "ERROR", 32, -1, "ERROR"},
        {QMI_VAT_RESULT_FAILURE, "+CME ERROR: 4", 32, -1, "+CME ERROR: 4"},
        {7, "LOCKED", 32, -1, "LOCKED"},
    };
    for (const Case &c : cases) {
        result = c.result;
        reply = c.reply;
        // Filled with '#' and no zero byte, so reading it as a string below works only if the call
        // wrote the terminator itself.
        std::vector<char> out(c.buffer, '#');
        EXPECT_EQ(c.code, ovra_at_cmd_send("at#bnd?", out.data(), out.size())) << c.reply;
        EXPECT_EQ(c.seen, std::string(out.data())) << c.reply;
    }
    // A one-byte buffer gets just the terminator.
    result = QMI_VAT_RESULT_SUCCESS;
    char one = 'x';
    EXPECT_EQ(0, ovra_at_cmd_send("at#bnd?", &one, 1));
    EXPECT_EQ('\0', one);
}

TEST_F(ScriptedVendorAt, SilentModemGivesNoAnswerWithinTheBound) {
    ready();
    // Set after ready(), so the client is registered and the missing answer concerns the command
    // alone.
    mute = true;
    kernel_set_time_scale(100);  // 1000 ms and 30000 ms pass in 10 and 300 ms
    char out[16] = "kept";
    EXPECT_EQ(OVRA_AT_BRIDGE_NO_ANSWER, ovra_at_cmd_send("at#gpio=1,2", out, sizeof out));
    // Ties the missing answer to the time limit rather than to some other transport error.
    EXPECT_EQ(QMI_TIMEOUT_ERR, m2m_qmi_at_clnt.last_error);
    EXPECT_EQ(OVRA_AT_BRIDGE_NO_ANSWER, ovra_at_cmd_send("at#bnd?", out, sizeof out));
    EXPECT_STREQ("kept", out);
}

// ---- against the simulated modem ----

class BridgeToModem : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_EQ(1, m2m_vsd_driver_init(nullptr));
        ASSERT_EQ(0, modem_start(nullptr));
        // Comes last, because the vendor AT service it registers with belongs to the simulated
        // modem.
        ASSERT_EQ(1, qmi_at_client_setup());
    }
    void TearDown() override { modem_stop(); }
    // A wrong result code is reported but the text is still returned. The buffer starts out
    // zeroed, so a command without an answer gives an empty string, and an answer longer than 95
    // characters is cut.
    std::string send(const std::string &text, int expect = 0) {
        char out[96] = {};
        EXPECT_EQ(expect, ovra_at_cmd_send(text.c_str(), out, sizeof out)) << text;
        return out;
    }
    // The last decimal number before each ")", as the supported-band reader takes them.
    static std::vector<unsigned long long> last_before_paren(const std::string &s) {
        std::vector<unsigned long long> v;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != ')') continue;
            // Walks back over the digits in front of the bracket: "(0-4),(1-70)" gives 4 and 70. A
            // bracket with no digit before it is skipped, since stoull throws on an empty string.
            size_t j = i;
            while (j > 0 && isdigit((unsigned char)s[j - 1])) --j;
            if (j < i) v.push_back(std::stoull(s.substr(j, i - j)));
        }
        return v;
    }
};

TEST_F(BridgeToModem, AnswersReadWithTheCallersFormats) {
    unsigned long long b[5] = {};
    EXPECT_EQ(5, sscanf(send("at#bnd?").c_str(), "#BND: %llu,%llu,%llu,%llu,%llu", &b[0], &b[1], &b[2], &b[3],
                        &b[4]));
    // Has to be checked here, because the next query reads its values into the same array.
    EXPECT_NE(0u, b[2]);
    EXPECT_EQ(4,
              sscanf(send("at#iotbnd?").c_str(), "#IOTBND: %llu,%llu,%llu,%llu", &b[0], &b[1], &b[2], &b[3]));
    // One bracketed range is expected for every value the matching read query returned, five here
    // and four for at#iotbnd.
    EXPECT_EQ(5u, last_before_paren(send("at#bnd=?")).size());
    EXPECT_EQ(4u, last_before_paren(send("at#iotbnd=?")).size());

    int band = 0, lo = 0, hi = 0;
    // A first parameter of 0 asks which band holds a channel, and 6300 lies in band 20. With 1 the
    // answer is the channel range from one band to another: 1200 is the low end of band 3 and 6449
    // the high end of band 20.
    EXPECT_EQ(1, sscanf(send("at#earfcnband=0,6300").c_str(), "#EARFCNBAND: %d", &band));
    EXPECT_EQ(20, band);
    EXPECT_EQ(2, sscanf(send("at#earfcnband=1,3,20").c_str(), "#EARFCNBAND: %d,%d", &lo, &hi));
    EXPECT_EQ(1200, lo);
    EXPECT_EQ(6449, hi);

    // The second value is hexadecimal without a prefix: 1f is stored and read back with %x as
    // 0x1F, or 31.
    EXPECT_EQ("OK", send("at#earfcnlock=6300,1f"));
    unsigned lock = 0;
    int earfcn = 0;
    EXPECT_EQ(2, sscanf(send("at#earfcnlock?").c_str(), "#EARFCNLOCK: %d,%x", &earfcn, &lock));
    EXPECT_EQ(6300, earfcn);
    EXPECT_EQ(0x1Fu, lock);

    // Asked before anything is stored, so the modem reports N/A; the same query after the write
    // returns the stored 1800.
    EXPECT_EQ("N/A", send("at#bsrcfg=1"));
    EXPECT_EQ("OK", send("at#bsrcfg=0,1800"));
    EXPECT_EQ("#BSRCFG: 1800\r\nOK", send("at#bsrcfg=1"));

    // The expected text is five characters long, so the comparison covers the start of the answer
    // and ignores anything behind it.
    EXPECT_EQ("0\r\nOK", send("at#fwautosim?").substr(0, 5));
    EXPECT_EQ("OK", send("at#firstnet=1"));
    EXPECT_EQ("1\r\nOK", send("at#firstnet?").substr(0, 5));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(0u, send("at#getdefcid").rfind("#GETDEFCID: ", 0));
    EXPECT_EQ("OK", send("at#sgactappsen=1,1"));
}

TEST_F(BridgeToModem, BadParametersAreRefusedByTheModem) {
    // The bridge passes these on and the "ERROR" text is the modem's own; a command the bridge
    // refused would give -2 and leave the text empty. The values sit outside what the modem
    // accepts: 1801 is one above the 1800 stored in the previous test, and 1,20,3 gives the bands
    // in falling order.
    for (const char *text :
         {"at#earfcnband=0,99999999", "at#earfcnband=1,20,3", "at#earfcnlock=99999999,1",
          "at#earfcnlock=6300,10000", "at#bnd=1,0,1", "at#bnd=0,0,0,0,0", "at#iotbnd=1,0,0,0",
          "at#bsrcfg=0,1801", "at#bsrcfg=0,0", "at#firstnet=2", "at#ftpopen=host"})
        EXPECT_EQ("ERROR", send(text, OVRA_AT_BRIDGE_FAILED));
}
