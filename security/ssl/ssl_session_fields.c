/*
 * Fields of wolfSSL's session and connection records that its public
 * interface does not reach: the client's connect progress, the extended
 * master secret flag, and the fields a DTLS session rebuilt from stored
 * information needs. C, because wolfSSL's internal header is C.
 */
#include <string.h>

#include <wolfssl/options.h>
#include <wolfssl/internal.h>
#include <wolfssl/ssl.h>

int ssl_wolf_connect_state(const WOLFSSL *ssl) {
    return ssl ? (int)ssl->options.connectState : 0;
}

int ssl_wolf_have_ems(const WOLFSSL *ssl) {
    return ssl ? (int)ssl->options.haveEMS : 0;
}

void *ssl_wolf_session_build(const unsigned char *id, unsigned int id_len, unsigned char suite0,
                             unsigned char suite, unsigned int born_on, unsigned int timeout,
                             const unsigned char *secret, unsigned int secret_len, int have_ems) {
    WOLFSSL_SESSION *s = wolfSSL_SESSION_new();
    if (!s) return NULL;
    if (id_len > ID_LEN) id_len = ID_LEN;
    if (secret_len > SECRET_LEN) secret_len = SECRET_LEN;
    memcpy(s->sessionID, id, id_len);
    s->sessionIDSz = (byte)id_len;
    s->cipherSuite0 = suite0;
    s->cipherSuite = suite;
    s->bornOn = born_on;
    s->timeout = timeout;
    memcpy(s->masterSecret, secret, secret_len);
    s->haveEMS = have_ems ? 1 : 0;
    s->side = WOLFSSL_CLIENT_END;
    s->version.major = DTLS_MAJOR;
    s->version.minor = DTLSv1_2_MINOR;
    return s;
}
