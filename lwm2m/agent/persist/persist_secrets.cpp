#include "lwm2m/agent/persist/persist_secrets.h"

#include <atomic>

namespace {

std::atomic<const zavel_conn_persistency_sealer *> _sealer{nullptr};

}  // namespace

void zavel_conn_persistency_set_sealer(const zavel_conn_persistency_sealer *sealer) {
    _sealer.store(sealer);
}

int zavel_conn_persistency_seal_secret(const std::vector<uint8_t> &plain, std::vector<uint8_t> &out) {
    const zavel_conn_persistency_sealer *s = _sealer.load();
    out.clear();
    return s && s->seal ? s->seal(plain, out) : -1;
}

int zavel_conn_persistency_open_secret(const std::vector<uint8_t> &sealed, std::vector<uint8_t> &out) {
    const zavel_conn_persistency_sealer *s = _sealer.load();
    out.clear();
    int rc = s && s->open ? s->open(sealed, out) : -1;
    if (rc != 0) out.clear();
    return rc;
}
