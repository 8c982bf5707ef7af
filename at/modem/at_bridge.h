/*
 * Internal AT bridge: runs one allowed modem AT command ("at#bnd?",
 * "at#earfcnlock=%d,%x", ...) synchronously through message 5 of the modem's
 * vendor AT service, without the AT parser or any serial device, and hands
 * the modem's answer text back ("1\r\nOK", "#BND: 0,22,...\r\nOK", ...).
 *
 * Keeps no state: it uses the vendor AT client that qmi_at_client_setup opens
 * (m2m_qmi_at_clnt) and stores the framework's result as its last error.
 * Callers: the network, PDP, SSL, I2C/GPIO/ADC, FirstNet and automatic SIM
 * selection families. Safe from any task; concurrent calls run concurrently.
 *
 * Every call is bounded: the GPIO, I2C and ADC commands wait 1000 ms, all
 * others OVRA_AT_BRIDGE_MAX_WAIT_MS (kernel time); no answer in time gives
 * OVRA_AT_BRIDGE_NO_ANSWER.
 */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    OVRA_AT_BRIDGE_OK = 0,           /* answered with success; reply copied */
    OVRA_AT_BRIDGE_FAILED = -1,      /* answered with a failure result ("ERROR", ...), copied too */
    OVRA_AT_BRIDGE_UNAVAILABLE = -2, /* service not ready, no "at", or not an allowed command */
    OVRA_AT_BRIDGE_NO_ANSWER = -3,   /* send failed or no answer within the time-out */
};

#define OVRA_AT_BRIDGE_HW_WAIT_MS 1000u
#define OVRA_AT_BRIDGE_MAX_WAIT_MS 30000u

/* Runs the command; reply (may be NULL) gets at most reply_size - 1 and at
 * most 255 characters of the modem's answer, always zero-terminated, whenever
 * the modem answered (results 0 and -1); otherwise it is left as it was. */
int ovra_at_cmd_send(const char *command, char *reply, size_t reply_size);

#ifdef __cplusplus
}
#endif
