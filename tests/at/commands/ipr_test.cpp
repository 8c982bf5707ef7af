// +IPR: the port's bit rate, its profile parameter and the legacy file.
#include <fstream>
#include <sstream>
#include <string>

#include "at/serial/hw_asc.h"
#include "basic_fixture.h"
#include "ovra/ovra_atp_config.h"

namespace {

std::string read_host(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Value byte of a one-byte stored-profile file: flags, default, value.
int stored_value(const FirmwareBench &fw, const std::string &file) {
    std::string s = read_host(fw.host_path("nv/item_files/zavel/profile/" + file));
    return s.size() == 3 ? static_cast<uint8_t>(s[2]) : -1;
}

TEST_F(BasicCommands, IprReprogramsTheUartKeepsItsFlowControlAndStoresTheRate) {
    HW_ASC_PortCtx *port = HW_ASC_GetPortCtx(1, 0);
    ASSERT_NE(port, nullptr);
    ASSERT_EQ(port->bitrate, 11);
    EXPECT_EQ(at_line(uart1, "AT+IPR=115200"), "\r\nOK\r\n");
    EXPECT_EQ(port->bitrate, 11);
    EXPECT_EQ(at_line(uart1, "AT&K3"), "\r\nOK\r\n");
    EXPECT_EQ(at_line(uart1, "AT+IPR=9600"), "\r\nOK\r\n");
    EXPECT_EQ(port->bitrate, 7);
    EXPECT_EQ(port->flow, 2) << "a new bit rate keeps RTS/CTS";
    EXPECT_EQ(at_line(uart1, "AT+IPR?"), "\r\n+IPR: 9600\r\n\r\nOK\r\n");
    uint8_t code = 0;
    ASSERT_EQ(ovra_atp_profile_param_get(handle, 0, "pIPRset", &code, 1), 1);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(stored_value(fw, "pIPRset_00"), 7) << "kept in the active stored profile";
}

TEST_F(BasicCommands, IprOnUsbIsOnlyStored) {
    AtTerminal usb0(3);
    prepare(usb0);
    HW_ASC_PortCtx *port = HW_ASC_GetPortCtx(3, 0);
    ASSERT_NE(port, nullptr);
    const uint8_t before = port->bitrate;
    EXPECT_EQ(at_line(usb0, "AT+IPR=57600"), "\r\nOK\r\n");
    EXPECT_EQ(port->bitrate, before);
    EXPECT_EQ(at_line(usb0, "AT+IPR?"), "\r\n+IPR: 57600\r\n\r\nOK\r\n");
    EXPECT_EQ(stored_value(fw, "pIPRset_10"), 10);
}

TEST_F(BasicCommands, IprTestListsEverySupportedRate) {
    EXPECT_EQ(at_line(uart1, "AT+IPR=?"),
              "\r\n+IPR: (300,600,1200,2400,4800,9600,19200,38400,57600,115200,230400,460800,921600,2000000,"
              "2500000,3000000,3500000,3750000)\r\n\r\nOK\r\n");
}

// A module updated from an older firmware: no stored +IPR profile yet, only
// the legacy file with 16-bit values {header, UART1 p0, UART2 p0, UART1 p1,
// UART2 p1}.
class LegacyIpr : public BasicCommands {
   protected:
    void SetUp() override {
        const char legacy[10] = {0, 0, 11, 0, 13, 0, 19, 0, 0, 0};  // 9600, 19200, 460800, none
        fw.put_file("/nv/item_files/zavel/iprcfg", std::string(legacy, sizeof legacy));
        BasicCommands::SetUp();
    }
};

TEST_F(LegacyIpr, LegacyFileBecomesTheStoredProfilesAndTheUartRate) {
    EXPECT_EQ(at_line(uart1, "AT+IPR?"), "\r\n+IPR: 9600\r\n\r\nOK\r\n");
    EXPECT_EQ(stored_value(fw, "pIPRset_00"), 7);
    EXPECT_EQ(stored_value(fw, "pIPRset_01"), 13);
    // UART2 (instance 3) took its own value; USB0 (instance 1) nothing.
    uint8_t code = 0;
    ASSERT_EQ(ovra_atp_profile_param_get(handle, 3, "pIPRset", &code, 1), 1);
    EXPECT_EQ(code, 8);
    EXPECT_EQ(stored_value(fw, "pIPRset_31"), 11) << "no legacy value: the default";
}

TEST_F(BasicCommands, LegacyReaderNeedsExactlyTenBytes) {
    fw.put_file("/nv/item_files/zavel/iprcfg", std::string(9, '\x0b'));
    uint8_t table[10];
    std::fill(std::begin(table), std::end(table), 0xAA);
    EXPECT_EQ(ovra_atp_read_iprcfg(handle, 10, table), 0);
    for (uint8_t b : table) EXPECT_EQ(b, 0);
    EXPECT_EQ(ovra_atp_read_iprcfg(handle, 9, table), -1);
}

}  // namespace

// The start-up half of "survives a reboot": a rate kept in the active stored
// profile is the rate the UART comes up with.
class StoredIpr : public BasicCommands {
   protected:
    void SetUp() override {
        const char file[3] = {'\x81', 11, 7};  // flags, default 115200, value 9600
        fw.put_file("nv/item_files/zavel/profile/pIPRset_00", std::string(file, sizeof file));
        BasicCommands::SetUp();
    }
};

TEST_F(StoredIpr, StoredRateIsProgrammedAtStartUp) {
    EXPECT_EQ(at_line(uart1, "AT+IPR?"), "\r\n+IPR: 9600\r\n\r\nOK\r\n");
    HW_ASC_PortCtx *port = HW_ASC_GetPortCtx(1, 0);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->bitrate, 7);
}
