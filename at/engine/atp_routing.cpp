// Port-id classes and the routing of VSD_Write / VSD_Ioctl; instance accessors.
#include "at/engine/atp_routing.h"

#include <string.h>

#include "at/serial/vsd.h"
#include "ovra/ovra_os.h"

namespace {

OVRA_LIST_HANDLE *_ati_list = nullptr;

char *_ctx_array = nullptr;
size_t _ctx_size = 0;
char *_settings_array = nullptr;
size_t _settings_size = 0;

int _in_range(uint8_t id, uint8_t lo, uint8_t hi, uint8_t *index, uint8_t base) {
    if (id < lo || id > hi) return 0;
    if (index) *index = static_cast<uint8_t>(id - base);
    return 1;
}

}  // namespace

extern "C" {

int tal_port_is_uart(uint8_t port_id, uint8_t *index) {
    return _in_range(port_id, 1, 2, index, 0);
}
int tal_port_is_usb(uint8_t port_id, uint8_t *index) {
    return _in_range(port_id, 3, 4, index, 0);
}
int tal_port_is_ati(uint8_t port_id, uint8_t *index) {
    return _in_range(port_id, 5, 10, index, 5);
}
int tal_port_is_cmux(uint8_t port_id, uint8_t *index) {
    return _in_range(port_id, 11, 14, index, 10);
}

void atp_routing_set_ati_ops(const AtpPortOps *ops) {
    at_pipe_install(AT_PIPE_ATI, ops);
}
void atp_routing_set_cmux_ops(const AtpPortOps *ops) {
    at_pipe_install(AT_PIPE_MUX, ops);
}
const AtpPortOps *atp_routing_ati_ops(void) {
    return at_pipe_installed(AT_PIPE_ATI);
}
const AtpPortOps *atp_routing_cmux_ops(void) {
    return at_pipe_installed(AT_PIPE_MUX);
}

int VSD_Write(uint8_t at_port, const void *data, uint16_t len) {
    VsdAtPort *e = VSD_GetAtPort(at_port);
    if (!e) return -1;
    if (e->port_id == 0) return -2;
    uint8_t idx;
    const AtPipeOps *pipe = at_pipe_of(e->port_id, &idx);
    return pipe ? at_pipe_write(pipe, idx, data, len) : -3;
}

int CMux_Ioctl(uint8_t dlci, uint32_t request, uint16_t arg, void *param) {
    const AtPipeOps *pipe = at_pipe_installed(AT_PIPE_MUX);
    return pipe && pipe->control ? pipe->control(dlci, request, arg, param) : -1;
}

int VSD_Ioctl(uint8_t at_port, uint32_t request, uint16_t arg, void *param) {
    VsdAtPort *e = VSD_GetAtPort(at_port);
    if (!e) return -2;
    if (e->port_id == 0) return -3;
    uint8_t idx;
    const AtPipeOps *pipe = at_pipe_of(e->port_id, &idx);
    return pipe ? at_pipe_control(pipe, idx, request, arg, param) : -4;
}

void atp_instance_tables_set(void *ctx_array, size_t ctx_size, void *settings_array, size_t settings_size) {
    _ctx_array = static_cast<char *>(ctx_array);
    _ctx_size = ctx_size;
    _settings_array = static_cast<char *>(settings_array);
    _settings_size = settings_size;
}

void *atp_instance_ctx_get(uint8_t instance) {
    if (instance >= ATP_INSTANCE_COUNT || !_ctx_array) return nullptr;
    return _ctx_array + instance * _ctx_size;
}

void *atp_instance_settings_get(uint8_t instance) {
    if (instance >= ATP_INSTANCE_COUNT || !_settings_array) return nullptr;
    return _settings_array + instance * _settings_size;
}

void atp_routing_set_ati_list(OVRA_LIST_HANDLE *list) {
    _ati_list = list;
}

int ati_get_instance(uint16_t id, void **record) {
    if (!_ati_list || !*_ati_list) return -1;
    int count = ovra_list_item_count(*_ati_list);
    for (int i = 0; i < count; i++) {
        void *item = ovra_GetItemFromList(*_ati_list, i);
        uint16_t item_id;
        if (!item) continue;
        memcpy(&item_id, item, sizeof item_id);
        if (item_id == id) {
            if (record) *record = item;
            return 1;
        }
    }
    return -1;
}

int atptask_array_append(void ***array, int *count, void *value) {
    if (!array || !count || *count < 0) return -1;
    int n = *count;
    auto **grown = static_cast<void **>(ovra_os_malloc(sizeof(void *) * static_cast<size_t>(n + 1)));
    if (!grown) return -1;
    if (n && *array) memcpy(grown, *array, sizeof(void *) * static_cast<size_t>(n));
    grown[n] = value;
    if (*array) ovra_os_free(*array);
    *array = grown;
    *count = n + 1;
    return n;
}

int atp_list_cmp_identity(const void *key, const void *item) {
    return key && item && key == item ? 0 : -1;
}
void atp_list_release_none(void *) {}
void atp_list_release_none2(void *) {}

}  // extern "C"
