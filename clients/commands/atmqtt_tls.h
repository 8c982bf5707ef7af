#pragma once

// The SSL side of #MQ: SSL ID 1 taken and released for owner 3 (#MQ) in the
// SSL profile store, and the SSL configuration and context of SSL ID 1 built
// for a broker host and deleted again.
//
// Callers: atmqtt.cpp and atmqtt_session.cpp.

#define ATMQTT_SSL_ID 1
#define ATMQTT_SSL_OWNER 3

// 1 taken, 0 refused (another owner holds it).
int atmqtt_tls_lock(void);
int atmqtt_tls_unlock(void);
// 1 with both handles set, else 0 (both handles NULL).
int atmqtt_tls_do_config(const char *host, void **ssl_config, void **ssl_context);
void atmqtt_tls_delete_config(void *ssl_config, void *ssl_context);
