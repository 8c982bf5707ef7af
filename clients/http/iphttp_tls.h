/*
 * The HTTP client's road to TLS on SSL ID 1 (owner 4 of the SSL profile
 * store): connection, reads, writes and shutdown of one TLS connection on a
 * connected socket (the AT secure connections of the SSL services), and the
 * SSL ID lock that #HTTPCFG takes when a profile turns TLS on. The one place
 * that meets the SSL services.
 *
 * Callers: the engine (iphttp.cpp, iphttp_io.cpp), the #HTTP commands.
 */
#pragma once

#include <stdint.h>

/* The owner id under which the HTTP client holds SSL ID 1. */
#define IPHTTP_SSL_OWNER 4

/* 1 with *conn set, 0 when no TLS connection can be made. */
int iphttp_tls_open(int32_t socket, const char *host, void **conn);
/* Bytes, 0 closed, negative on failure (-13 would block). Waits for a
 * record that has begun to arrive. */
int iphttp_tls_read(void *conn, void *buffer, int length);
/* Decrypted bytes ready to read without waiting (0 none, negative error). */
int iphttp_tls_pending(void *conn);
int iphttp_tls_write(void *conn, const void *data, int length);
void iphttp_tls_close(void *conn);
/* Locks (1) or unlocks (0) SSL ID 1 for the HTTP owner; 1 success. */
int iphttp_tls_lock(uint8_t lock);
/* 1 when the SSL customization allows writing default profiles. */
int iphttp_tls_customization_valid(void);
