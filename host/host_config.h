#pragma once

// The parsed command line of the firmware program: everything the platform
// start-up (host/boot.h) and the serial and modem layers need to know.

#include <stdint.h>

#include <array>
#include <string>

#include "host/host_endpoints.h"

struct HostConfig {
    std::string root = "./firmware-root";             // all persistent state of one module
    std::array<HostEndpoint, HOST_PORT_COUNT> ports;  // UART1, UART2, USB0, USB1
    std::string modem_file;                           // scenario; empty: the built-in one
    HostEndpoint modem_ctl;                           // text control of the simulated modem
    double time_scale = 1.0;                          // kernel time runs this many times faster
    bool no_restart = false;                          // a reboot exits with status 3
    std::string log_file;                             // empty: <root>/diag.log
    uint64_t log_max_bytes = 4u << 20;                // the log moves to <log>.1 at this size
    bool log_stderr = false;                          // "--log -": the log also goes to stderr
    bool help = false;
    bool mem_ports = false;  // test bench: in-memory AT ports

    std::string log_path() const { return log_file.empty() ? root + "/diag.log" : log_file; }
};
