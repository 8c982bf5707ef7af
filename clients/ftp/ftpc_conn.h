#pragma once

// What the control channel, data connection and TLS parts of the ftpc_ layer
// share: the choice of transport of a connection, its raw reads and writes,
// the reply texts set on failures and the release of connection records.

#include <cstdint>

#include "clients/ftp/ovra_ftpc_utility.h"
#include "ovra/ovra_trace.h"

#define FTPC_LOG(...) OVRA_TRACE(TC_FTPC, TL_ERROR, __VA_ARGS__)
#define FTPC_WARN(...) OVRA_TRACE(TC_FTPC, TL_WARNING, __VA_ARGS__)

enum class ftpc_transport { external, tls, plain };
ftpc_transport ftpc_transport_of(const FTPC_CONN *c);
int32_t ftpc_raw_read(FTPC_CONN *c, void *buf, int32_t len, int32_t flags);
int32_t ftpc_raw_write(FTPC_CONN *c, const void *buf, int32_t len);
// Ends the TLS session of a connection that runs one (no close of the socket).
void ftpc_tls_shutdown(FTPC_CONN *c);

void ftpc_set_reply(FTPC_CONN *c, const char *fmt, int v);
void ftpc_set_reply_text(FTPC_CONN *c, const char *text);
void ftpc_set_reply_errno(FTPC_CONN *c);

// p is there? Logs a NULL pointer (what: the rest of the line) for routine
// when not.
bool ftpc_present(const void *p, const char *routine, const char *what = "");
// A control connection? Logs for routine when not.
bool ftpc_is_control(const FTPC_CONN *c, const char *routine);

// Closes a data record without reading the control's reply.
void ftpc_drop_data(FTPC_CONN *control, FTPC_CONN **slot);
// Frees a control record (socket already closed).
void ftpc_free_control(FTPC_CONN *c);
