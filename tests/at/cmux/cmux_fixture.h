#pragma once

// A booted module with +CMUX and a multiplexer peer on UART1.
// DLCI 1 carries the instance that gave +CMUX (0, UART1); DLCIs 2..4 the
// instances of AT ports 2..4 (1, 2, 3).

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "at/commands/atcmux.h"
#include "at/cmux/cmux.h"
#include "at/engine/atptask.h"
#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "e2e/peers/cmux_peer.h"
#include "ovra/ovra_atp.h"
#include "platform/serial/serial.h"

inline std::string mem_read(int port, int timeout_ms) {
    char buf[8192];
    int n = serial_mem_port_read(port, buf, sizeof buf, timeout_ms);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

class CmuxBench : public testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        ASSERT_EQ(ovra_atp_get_atp_handle(&handle), 1);
        // The start-up registers +CMUX; a build without its module list needs us to.
        void *none = &handle, *ud = none;
        ASSERT_EQ(ovra_atp_get_cmd_userdata(handle, "+CMUX", &ud), 1);
        if (ud == none) {
            ASSERT_EQ(atcmux_init(handle), 1);
        }
        register_commands();
    }
    virtual void register_commands() {}

    // AT+CMUX on UART1, then SABM on DLCI 0..last.
    void start(const char *command = "AT+CMUX=0\r", int last = 4) {
        uart1.send(command);
        ASSERT_TRUE(uart1.expect("\r\nOK\r\n"));
        for (int d = 0; d <= last; d++) ASSERT_TRUE(peer.open(static_cast<uint8_t>(d))) << "DLCI " << d;
    }
    // Sends "AT\r" on every DLCI 1..4 and waits for each OK on its own DLCI.
    void expect_all_answer() {
        for (uint8_t d = 1; d <= 4; d++) peer.send(d, "AT\r");
        for (uint8_t d = 1; d <= 4; d++) EXPECT_TRUE(peer.expect(d, "\r\nOK\r\n")) << "DLCI " << int(d);
    }

    FirmwareBench fw;
    OVRA_ATP_HANDLE handle = nullptr;
    AtTerminal uart1{1};
    MuxPeer peer{[](std::string_view b) { serial_mem_port_write(1, b.data(), b.size()); },
                 [](int t) { return mem_read(1, t); }};
};
