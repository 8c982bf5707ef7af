#pragma once

// Pure pieces of the FTP client's wire handling: taking a line out of the
// receive buffer, judging a reply's class, and reading the addresses that
// PASV and EPSV announce. No sockets, no state; the control channel and the
// fuzz target both use them.

#include <cstddef>
#include <cstdint>

// Copies bytes of src (avail of them) up to and including the first newline
// into dst, never more than room - 1, and terminates dst. *taken is the count
// taken from src, *complete whether a newline was copied. A closing CR LF
// becomes LF (one character less in dst). The characters stored.
size_t ftpc_take_line(const uint8_t *src, size_t avail, char *dst, size_t room, size_t *taken,
                      bool *complete);

// expected: a class character or -XY (accepts X and Y); judged on the first
// character of the reply.
bool ftpc_reply_class_ok(const char *reply, int32_t expected);

// "227 ... (h1,h2,h3,h4,p1,p2)": six numbers of 0..255 after '('; false for
// anything else.
bool ftpc_parse_pasv(const char *reply, uint8_t addr[4], uint16_t *port);
// 10.x, 172.x, 192.168.x
bool ftpc_is_private_v4(const uint8_t addr[4]);
// "229 ... (|||port|)": the port after three '|'; false without '(', with
// fewer than three '|' or a port outside 1..65535.
bool ftpc_parse_epsv(const char *reply, uint16_t *port);
