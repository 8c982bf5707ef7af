#pragma once

// A module reduced to the AT road: file system, virtual serial devices, the
// simulated modem with its dial-up service, the serial-port layer on
// in-memory ports and the AT parser. A test types on a port as a host would.
// Port numbers are the serial layer's: 1 UART1 (instance 0), 3 USB0
// (instance 1), 4 USB1 (instance 2), 2 UART2 (instance 3).
// One boot per process: run through ctest, which gives every test its own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "at/serial/hw_asc.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_atp.h"
#include "platform/modem/modem.h"
#include "platform/serial/serial.h"
#include "system/system.h"

class AtRoad : public testing::Test {
   protected:
    void SetUp() override {
        char tmpl[] = "/tmp/at_road_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        boot();
    }
    void TearDown() override {
        system_at_road_down();
        std::filesystem::remove_all(root);
    }

    void boot() {
        ASSERT_EQ(system_at_road_up(
                      root.c_str(), [](void *self) { static_cast<AtRoad *>(self)->before_start(); }, this),
                  1);
    }
    // Registrations of the test's own module go here.
    virtual void before_start() {}

    void send(int port, const std::string &text) { serial_mem_port_write(port, text.data(), text.size()); }

    // Reads until `want` has arrived (true) or the time is up; got keeps all.
    bool expect(int port, const std::string &want, std::chrono::milliseconds t = std::chrono::seconds(5)) {
        auto end = std::chrono::steady_clock::now() + t;
        for (;;) {
            size_t at = got[port].find(want);
            if (at != std::string::npos) {
                seen[port] = got[port].substr(0, at + want.size());
                got[port].erase(0, at + want.size());
                return true;
            }
            if (std::chrono::steady_clock::now() >= end) return false;
            char buf[4096];
            int n = serial_mem_port_read(port, buf, sizeof buf, 20);
            if (n > 0) got[port].append(buf, static_cast<size_t>(n));
        }
    }
    // Everything that arrives within t.
    std::string drain(int port, std::chrono::milliseconds t) {
        auto end = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < end) {
            char buf[4096];
            int n = serial_mem_port_read(port, buf, sizeof buf, 10);
            if (n > 0) got[port].append(buf, static_cast<size_t>(n));
        }
        std::string all = got[port];
        got[port].clear();
        return all;
    }

    std::string root;
    std::string got[8];
    std::string seen[8]; /* output up to and including the last expected text */
};
