#pragma once

// A host terminal on one physical AT port of the firmware under test, over the
// in-memory endpoints of the serial platform:
//
//     ASSERT_TRUE(at_terminals_bind_mem());   // before the firmware boots
//     AtTerminal uart1(1);
//     uart1.send("AT\r");
//     EXPECT_TRUE(uart1.expect("\r\nOK\r\n"));
//
// Ports: 1 UART1, 2 UART2, 3 USB0, 4 USB1. Everything the firmware sends is
// kept until an expect consumes it, so URCs can be read in order.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// Binds ports 1..4 to in-memory endpoints; false when one cannot be bound.
bool at_terminals_bind_mem();

class AtTerminal {
   public:
    explicit AtTerminal(int port);

    int port() const { return port_; }
    // Bytes as if typed on the host; false when the port is no memory port.
    bool send(std::string_view text);
    // Waits until `text` has arrived, then drops everything up to and
    // including it. False on time-out (nothing is dropped then).
    bool expect(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Collects output until the port has been quiet for `quiet` (or `limit`
    // passed) and returns everything not consumed yet, consuming it.
    std::string read_all(std::chrono::milliseconds quiet = std::chrono::milliseconds(100),
                         std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Output received and not consumed yet (reads what is waiting, no wait).
    const std::string &pending();
    // Output received and not consumed yet, consumed (reads nothing more).
    std::string take();

    // Modem lines: the host's DTR, and the module's DCD, RI and DSR.
    void set_dtr(bool level);
    bool dcd() const;
    bool ri() const;
    bool dsr() const;

   private:
    void pull(int timeout_ms);
    int port_;
    std::string buf_;
};
