// The Connectivity Management object's table and handler.
#include "lwm2m/objects/services/conn_mgmt_object.h"

#include "net/sim/vsim.h"

namespace {

constexpr int kObject = 33212;

const Lwm2mObjectResourceRow kRows[] = {
    {0, "VSIMSTAT", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_R},
};

void create_instance(StaticClient *client, int instance_id) {
    zavel_lwm2m_object_create_instance(&zavel_conn_mgmt_object, client, instance_id);
}

int handler(void *client, int op, int o, int i, int r, int, void **value, int *length, bool *) {
    Lwm2mObjectInstance *e = nullptr;
    bool done = false;
    int rc = zavel_lwm2m_object_handler_begin(&zavel_conn_mgmt_object, client, op, o, i, r, &e, &done);
    if (rc || done) return rc;
    if (op != LWM2M_H_READ || value == nullptr || length == nullptr) return 500;
    uint8_t state = 0;
    if (ovra_vsim_simos_present(&state) != 1) return 500;
    return zavel_lwm2m_object_reply_int(state, value, length);
}

}  // namespace

const Lwm2mObjectModule zavel_conn_mgmt_object = {kObject, "Zavel Connectivity Management",
                                                  0,       1,
                                                  kRows,   sizeof kRows / sizeof kRows[0],
                                                  nullptr, 0,
                                                  1u << 3, true,
                                                  0,       nullptr,
                                                  handler, create_instance,
                                                  nullptr, nullptr,
                                                  nullptr};
