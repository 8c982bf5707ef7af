// The DTLS secrets sealed under the device-bound key of their own label.

#include "lwm2m/agent/config/secret_seal.h"
#include "lwm2m/agent/persist/persist_features.h"
#include "lwm2m/agent/persist/persist_secrets.h"

namespace {

int take(int rc, zavel_lwm2m_generic_data &data, std::vector<uint8_t> &out) {
    // 1 from the opener means "not sealed at all": never taken as a secret.
    if (rc == 0 && data.bytes) out.assign(data.bytes, data.bytes + data.size);
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
    return rc == 0 ? 0 : -1;
}

int seal(const std::vector<uint8_t> &plain, std::vector<uint8_t> &out) {
    zavel_lwm2m_generic_data data{0, nullptr};
    return take(lwm2m_secret_seal(ZAVEL_CONN_PERSIST_DTLS_LABEL, plain.data(), plain.size(), &data), data,
                out);
}

int open(const std::vector<uint8_t> &sealed, std::vector<uint8_t> &out) {
    zavel_lwm2m_generic_data data{0, nullptr};
    return take(lwm2m_secret_open(ZAVEL_CONN_PERSIST_DTLS_LABEL, sealed.data(), sealed.size(), &data), data,
                out);
}

constexpr zavel_conn_persistency_sealer kDevice{seal, open};

}  // namespace

const zavel_conn_persistency_sealer *zavel_conn_persistency_device_sealer(void) {
    return &kDevice;
}
