// Port-id classes and the routing of VSD_Write / VSD_Ioctl; instance accessors.
#include "at/engine/atp_routing.h"

#include <string.h>

#include <atomic>

#include "at/serial/hw_asc.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_os.h"

namespace {

std::atomic<const AtpPortOps *> _ati_ops{nullptr};
std::atomic<const AtpPortOps *> _cmux_ops{nullptr};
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
    _ati_ops = ops;
}
void atp_routing_set_cmux_ops(const AtpPortOps *ops) {
    _cmux_ops = ops;
}
const AtpPortOps *atp_routing_ati_ops(void) {
    return _ati_ops;
}
const AtpPortOps *atp_routing_cmux_ops(void) {
    return _cmux_ops;
}

int VSD_Write(uint8_t at_port, const void *data, uint16_t len) {
    VsdAtPort *e = VSD_GetAtPort(at_port);
    if (!e) return -1;
    uint8_t id = e->port_id, idx;
    if (id == 0) return -2;
    if (tal_port_is_uart(id, &idx) || tal_port_is_usb(id, &idx)) return HW_ASC_Write(idx, data, len);
    if (tal_port_is_ati(id, &idx)) {
        const AtpPortOps *ops = _ati_ops;
        return ops && ops->write ? ops->write(idx, data, len) : 0;
    }
    if (tal_port_is_cmux(id, &idx)) {
        const AtpPortOps *ops = _cmux_ops;
        return ops && ops->write ? ops->write(idx, data, len) : 0;
    }
    return -3;
}

int CMux_Ioctl(uint8_t dlci, uint32_t request, uint16_t arg, void *param) {
    const AtpPortOps *ops = _cmux_ops;
    return ops && ops->ioctl ? ops->ioctl(dlci, request, arg, param) : -1;
}

int VSD_Ioctl(uint8_t at_port, uint32_t request, uint16_t arg, void *param) {
    VsdAtPort *e = VSD_GetAtPort(at_port);
    if (!e) return -2;
    uint8_t id = e->port_id, idx;
    if (id == 0) return -3;
    if (tal_port_is_uart(id, &idx) || tal_port_is_usb(id, &idx)) {
        if (idx < 1 || idx > 4) return -5;
        return HW_ASC_Ioctl(idx, request, arg, param);
    }
    if (tal_port_is_cmux(id, &idx)) {
        if (idx < 1 || idx > 4) return -5;
        return CMux_Ioctl(idx, request, arg, param);
    }
    return -4;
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
