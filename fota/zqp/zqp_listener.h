/*
 * The ZQP service session at start-up: runs the protocol engine
 * (fota/zqp/zqp_engine.h) on UART1 ("/dev/tty0", opened through the UART API
 * before the AT engine takes the port) with its 16-byte log lines on UART2
 * ("/dev/tty1").
 *
 * A session is entered only when the boot chain left its marker ("ZQPM" and a
 * mode byte, taken once from platform/power); otherwise zqp_listener returns
 * at once. A session ends in a restart (CMD_RESET, the end of session, a
 * fatal error) or holds the start-up task (mode 0x10, an error state), so the
 * rest of the firmware does not start. AFS calls go through the file API and
 * its path check; configuration items go to the modem's diagnostic channel.
 *
 * Owns: the session's RX buffer, its event group, the two UART descriptors.
 * Callers: the start-up step "ZQP listener" (system/subsystems.cpp).
 */
#pragma once

#include <stddef.h>

// The start-up step: 1 on a normal boot; 0 when a session could not be set
// up (the boot goes on). A session that runs does not return.
int zqp_listener(void);

// Opens the log port at 115200 bit/s and writes the banner; without it
// every log line is dropped.
void zqp_port_open(void);
// One 16-byte log line: at most 14 characters, zero padded, LF CR.
void zqp_log(const char *text, size_t len, int pad);
// Log line, 2 s, restart; does not return.
[[noreturn]] void zqp_fatal(int code);
// Log line, 2 ms, restart; does not return.
[[noreturn]] void zqp_frame_error(int code);
