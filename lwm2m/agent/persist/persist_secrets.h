#pragma once

// The sealer of the DTLS session secrets in "srv_cfg". Until one is installed
// nothing can be sealed (a secret is then written empty, never in clear) and
// nothing opens. system/ installs the device-bound one at start-up; tests may
// install their own.
//
// Owner: lwm2m/agent/persist. Callers: persist_items.cpp, system/.

#include <stdint.h>

#include <vector>

// The most bytes a sealed secret of at most 48 bytes takes, with room.
#define ZAVEL_CONN_PERSIST_SEALED_MAX 128

struct zavel_conn_persistency_sealer {
    // 0 and the sealed or opened bytes in out; anything else fails.
    int (*seal)(const std::vector<uint8_t> &plain, std::vector<uint8_t> &out);
    int (*open)(const std::vector<uint8_t> &sealed, std::vector<uint8_t> &out);
};

// NULL removes the sealer.
void zavel_conn_persistency_set_sealer(const zavel_conn_persistency_sealer *sealer);
// The device-bound sealer (label ZAVEL_CONN_PERSIST_DTLS_LABEL).
const zavel_conn_persistency_sealer *zavel_conn_persistency_device_sealer(void);

int zavel_conn_persistency_seal_secret(const std::vector<uint8_t> &plain, std::vector<uint8_t> &out);
int zavel_conn_persistency_open_secret(const std::vector<uint8_t> &sealed, std::vector<uint8_t> &out);
