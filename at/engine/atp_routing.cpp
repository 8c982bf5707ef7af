// The engine's pipes, instance accessors and the application instance list.
#include "at/engine/atp_routing.h"

#include <string.h>

#include "ovra/ovra_os.h"

namespace {

OVRA_LIST_HANDLE *_ati_list = nullptr;

char *_ctx_array = nullptr;
size_t _ctx_size = 0;
char *_settings_array = nullptr;
size_t _settings_size = 0;

}  // namespace

extern "C" {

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
