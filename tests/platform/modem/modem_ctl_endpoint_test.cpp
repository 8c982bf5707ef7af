// The modem's control channel as a harness uses it: text lines over a tcp
// endpoint change what the booted firmware reports on its AT port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "platform/modem/modem.h"

using namespace std::chrono_literals;

namespace {

// Drives the modem's control channel through a real loopback socket and looks for the effect
// elsewhere: in the AT answers read on uart1, or in the stored messages. The tests that connect
// boot the firmware first, bind with port 0, ask for the port that was given, and then send lines
// through ask(), which blocks until a whole answer line is there. The binding belongs to the
// process rather than to a test object, so those tests end by unbinding it.
struct CtlClient {
    int fd = -1;
    explicit CtlClient(int port) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect leaves fd at -1; the tests assert on that before the first ask(), and
        // the destructor then has nothing to close.
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~CtlClient() {
        if (fd >= 0) close(fd);
    }
    // Sends one line and returns the answer line (without its line end).
    std::string ask(const std::string &line) {
        std::string text = line + "\n";
        if (write(fd, text.data(), text.size()) != ssize_t(text.size())) return "<write failed>";
        std::string answer;
        char c;
        // Reads one byte at a time so that nothing after the line end is taken. The 5 s limit
        // holds for each byte, not for the line, and a closed connection (read gives 0) also ends
        // as "<no answer", with the part received so far.
        while (answer.size() < 1024) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0 || read(fd, &c, 1) != 1) return "<no answer: " + answer + ">";
            if (c == '\n') return answer;
            answer.push_back(c);
        }
        return answer;
    }
};

}  // namespace

TEST(ModemCtlEndpoint, RegLineOverTcpChangesWhatCeregReports) {
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop(10s));
    ASSERT_EQ(0, modem_ctl_bind("tcp:127.0.0.1:0"));
    int port = modem_ctl_tcp_port();
    ASSERT_GT(port, 0);

    AtTerminal uart1(1);
    ASSERT_TRUE(uart1.send("AT+CEREG?\r"));
    EXPECT_TRUE(uart1.expect("+CEREG: 0,1\r\n", 5s)) << uart1.pending();
    {
        CtlClient ctl(port);
        ASSERT_GE(ctl.fd, 0);
        EXPECT_EQ("ok", ctl.ask("reg 0"));
        // rfind with position 0 can match only at the start, so 0 means the answer begins with
        // "error". The +CEREG: 0,0 further down shows that the refused 9 left the earlier 0 in
        // place.
        EXPECT_EQ(0u, ctl.ask("reg 9").rfind("error", 0));
    }
    ASSERT_TRUE(uart1.send("AT+CEREG?\r"));
    EXPECT_TRUE(uart1.expect("+CEREG: 0,0\r\n", 5s)) << uart1.pending();

    // A dropped client is replaced by the next one.
    CtlClient again(port);
    ASSERT_GE(again.fd, 0);
    EXPECT_EQ("ok", again.ask("reg 5"));
    ASSERT_TRUE(uart1.send("AT+CEREG?\r"));
    EXPECT_TRUE(uart1.expect("+CEREG: 0,5\r\n", 5s)) << uart1.pending();
    modem_ctl_unbind();
    EXPECT_EQ(-1, modem_ctl_tcp_port());
}

TEST(ModemCtlEndpoint, BadEndpointsAreRefused) {
    // 70000 does not fit a 16-bit port, and the address with five parts is no IPv4 address.
    for (const char *ep : {"", "tcp:", "tcp:70000", "tcp:1.2.3.4.5:80", "udp:5", "pty:"})
        EXPECT_EQ(-1, modem_ctl_bind(ep)) << ep;
    EXPECT_EQ(0, modem_ctl_bind("none"));
}

TEST(ModemCtlEndpoint, SmsDeliverLineStoresTheMessage) {
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    ASSERT_EQ(0, modem_ctl_bind("tcp:127.0.0.1:0"));
    CtlClient ctl(modem_ctl_tcp_port());
    ASSERT_GE(ctl.fd, 0);
    EXPECT_EQ("ok", ctl.ask("sms deliver +15550100 \"hello\""));
    // One character more than the 160 that a single SMS carries in the 7-bit alphabet.
    EXPECT_EQ(0u, ctl.ask("sms deliver +15550100 \"" + std::string(161, 'x') + "\"").rfind("error", 0));
    EXPECT_EQ(0u, ctl.ask("sms deliver +1555x \"hi\"").rfind("error", 0));
    // A raw SMS-DELIVER TPDU: "hi" from +1555010100.
    EXPECT_EQ("ok", ctl.ask("sms pdu 040A9151551010000000000000000000000002E834"));
    // In turn: no digits, half a byte, a digit that is not hex, and a space inside the hex text.
    for (const char *bad : {"sms pdu", "sms pdu 0", "sms pdu 0G", "sms pdu 04 00"})
        EXPECT_EQ(0u, ctl.ask(bad).rfind("error: sms pdu HEX", 0)) << bad;
    EXPECT_EQ("ok", ctl.ask("sms full nv"));
    // Only the text line and the raw PDU were stored; the refused lines added nothing.
    ASSERT_EQ(modem_ctl_sms_store(0).size(), 2u);
    modem_ctl_unbind();
}
