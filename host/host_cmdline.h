#pragma once

// Command line of the firmware program (the option names are fixed: tools,
// scripts and tests rely on them). Called by host_main.

#include <stdint.h>

#include <string>

#include "host/host_config.h"

// Exit statuses of the program.
enum {
    HOST_EXIT_OK = 0,
    HOST_EXIT_FAILURE = 1,  // the platform could not be brought up
    HOST_EXIT_USAGE = 2,    // bad command line
    HOST_EXIT_REBOOT = 3,   // a reboot with --no-restart
    HOST_EXIT_HALT = 4,
};

// --time-scale: the range the kernel's timers can honour (a tick is 10.185 ms
// of kernel time, so at the top one lasts about 10 us of host time).
constexpr double HOST_TIME_SCALE_MIN = 0.01;
constexpr double HOST_TIME_SCALE_MAX = 1000;
// --log-size: bounds of the log's rotation size.
constexpr uint64_t HOST_LOG_SIZE_MIN = 64u << 10;
constexpr uint64_t HOST_LOG_SIZE_MAX = 1u << 30;

// true with *cfg filled; false with a one-line reason in *error. stdin_is_tty
// decides the default of UART1 (stdio on a terminal, otherwise none).
bool host_parse_args(int argc, char **argv, bool stdin_is_tty, HostConfig *cfg, std::string *error);
// The option list that --help prints and a bad command line shows on stderr.
const char *host_usage(void);
