#pragma once

// A booted module with the AT module start-up list run, and a terminal on
// UART1 that answers one command line at a time. Numeric +CME errors and echo
// off, so that answers compare as text.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "at/commands/at_modules.h"
#include "system/system.h"
#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"
#include "ovra/ovra_atp.h"

using namespace std::chrono_literals;

// True when `text` ends with a final result.
inline bool ends_with_final(const std::string &text) {
    auto ends = [&](const char *s) {
        std::string e(s);
        return text.size() >= e.size() && text.compare(text.size() - e.size(), e.size(), e) == 0;
    };
    if (ends("\r\nOK\r\n") || ends("\r\nERROR\r\n")) return true;
    size_t cme = text.rfind("+CME ERROR: ");
    return cme != std::string::npos && ends("\r\n") && text.find("\r\n", cme) == text.size() - 2;
}

// Sends one line and returns what came back up to and including its final
// result ("" on time-out).
inline std::string at_line(AtTerminal &t, const std::string &line, std::chrono::milliseconds timeout = 5s) {
    t.send(line + "\r");
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (ends_with_final(t.pending())) return t.read_all(20ms);
        std::this_thread::sleep_for(5ms);
    }
    return "";
}

class BasicCommands : public testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop(10s));
        ASSERT_EQ(ovra_atp_get_atp_handle(&handle), 1);
        // Runs once per boot: a no-op once the start-up step calls it.
        ASSERT_EQ(system_register_at_modules(handle), 1);
        prepare(uart1);
    }
    void prepare(AtTerminal &t) {
        at_line(t, "ATE0");
        ASSERT_EQ(at_line(t, "AT+CMEE=1"), "\r\nOK\r\n");
    }
    FirmwareBench fw;
    OVRA_ATP_HANDLE handle = nullptr;
    AtTerminal uart1{1};
};
