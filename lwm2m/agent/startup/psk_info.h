#pragma once

// The PSK identity and key of a client's bootstrap server: injected values
// win; otherwise the customization mode chooses them from the customization,
// the module's identities, the operator credentials, the core's derivations
// or the PSK settings (psk_settings.h). It also sets the client's hidden
// maker object range: hidden, except in mode 3 without injected values.
//
// Mode 0 publishes what the core reads back: the key in use, a derived
// server value and the IMEI. Keys never reach the log; buffers that held
// them are wiped.
//
// Owner: lwm2m/agent/startup. Callers: the client start-up, the core
// (published values), tests.

#include <stddef.h>

struct StaticClient;

#define ZAVEL_PSK_IDENTITY_SIZE 256
#define ZAVEL_PSK_KEY_SIZE 65

// For the calling task's agent: *key (65 bytes) and *identity (256 bytes),
// heap texts the caller frees (ovra_os_free), possibly empty; both NULL when
// they cannot be allocated.
void zavel_get_psk_info(StaticClient *client, const char *default_identity, char **key, char **identity);

// The same, telling whether the key is the injected one: an injected key is
// the key's own bytes (as the application gave it), every other key a text of
// hexadecimal digits.
void zavel_lwm2m_psk_choose(StaticClient *client, const char *default_identity, char **key, char **identity,
                            bool *key_is_injected);

// The published mode-0 texts into a cleared 65-byte buffer: the key in use
// and the derived server value.
void zavel_lwm2m_utils_get_operator_credential_text(char *buffer);
void zavel_lwm2m_utils_get_operator_psk(char *buffer);
