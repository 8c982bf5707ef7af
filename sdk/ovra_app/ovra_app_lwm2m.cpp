// The LwM2M API (family 25) on the application side: every call goes through
// the gate with the application's id of its handle; events arrive in the
// support task as copies that live until the callback returns.
#include "ovra/ovra_lwm2m.h"
#include "ovra_app.h"

namespace {

template <class... A>
int _l(uint16_t sub, OVRA_LWM2M_HANDLE h, A... args) {
    uintptr_t p[] = {(uintptr_t)(h), (uintptr_t)(args)...};
    intptr_t r = 0;
    return ovra_app_call(OVRA_RM_FAM_LWM2M, sub, int(1 + sizeof...(A)), p, &r, nullptr) == OVRA_RM_OK ? int(r)
                                                                                                      : 0;
}

}  // namespace

extern "C" {

void ovra_app_deliver_lwm2m(const ovra_rm_reply_record *rec) {
    if (rec->size != sizeof(ovra_lwm2m_rm_msg)) return;
    const auto *m = static_cast<const ovra_lwm2m_rm_msg *>(rec->body);
    if (!m->callback) return;
    reinterpret_cast<OVRA_LWM2M_IND_CB>(m->callback)(reinterpret_cast<void *>(m->app_id), m->event,
                                                     m->data_size, m->data, m->user_context);
}

int ovra_lwm2m_init(OVRA_LWM2M_HANDLE *handle, OVRA_LWM2M_IND_CB callback, void *user_data) {
    if (!handle || !callback) return -1;
    uintptr_t p[] = {(uintptr_t)(callback), (uintptr_t)(user_data)};
    intptr_t r = 0;
    uintptr_t out[OVRA_RM_MAX_OUT] = {};
    if (ovra_app_call(OVRA_RM_FAM_LWM2M, OVRA_LWM2M_SUB_INIT, 2, p, &r, out) != OVRA_RM_OK) return 0;
    if (r == 1) *handle = reinterpret_cast<OVRA_LWM2M_HANDLE>(out[0]);
    return int(r);
}
int ovra_lwm2m_deinit(OVRA_LWM2M_HANDLE h) {
    return _l(OVRA_LWM2M_SUB_DEINIT, h);
}
int ovra_lwm2m_agent_config(OVRA_LWM2M_HANDLE h, uint32_t agent) {
    return _l(OVRA_LWM2M_SUB_AGENT_CONFIG, h, agent);
}
int ovra_lwm2m_enable(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_ENABLE_T *e) {
    return _l(OVRA_LWM2M_SUB_ENABLE, h, e);
}
int ovra_lwm2m_disable(OVRA_LWM2M_HANDLE h) {
    return _l(OVRA_LWM2M_SUB_DISABLE, h);
}
int ovra_lwm2m_ack(OVRA_LWM2M_HANDLE h, const uint8_t *v) {
    return _l(OVRA_LWM2M_SUB_ACK, h, v);
}
int ovra_lwm2m_get_stat(OVRA_LWM2M_HANDLE h) {
    return _l(OVRA_LWM2M_SUB_GET_STAT, h);
}
int ovra_lwm2m_nfyack_status(OVRA_LWM2M_HANDLE h, uint8_t action, uint8_t enable) {
    return _l(OVRA_LWM2M_SUB_NFYACK_STATUS, h, action, enable);
}
int ovra_lwm2m_nfyack_uri(OVRA_LWM2M_HANDLE h, uint8_t action, const OVRA_LWM2M_URI *uri) {
    return _l(OVRA_LWM2M_SUB_NFYACK_URI, h, action, uri);
}
int ovra_lwm2m_nfyack_list(OVRA_LWM2M_HANDLE h, OVRA_LWM2M_URI *list, uint8_t capacity) {
    return _l(OVRA_LWM2M_SUB_NFYACK_LIST, h, list, capacity);
}
int ovra_lwm2m_fota_cfg(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_FOTA_CFG_T *c) {
    return _l(OVRA_LWM2M_SUB_FOTA_CFG, h, c);
}
int ovra_lwm2m_fota_cfg_read(OVRA_LWM2M_HANDLE h, void *out, uint16_t count) {
    return _l(OVRA_LWM2M_SUB_FOTA_CFG_READ, h, out, count);
}
int ovra_lwm2m_fota_ack(OVRA_LWM2M_HANDLE h, const uint8_t *v) {
    return _l(OVRA_LWM2M_SUB_FOTA_ACK, h, v);
}
int ovra_lwm2m_fota_status(OVRA_LWM2M_HANDLE h, void *s) {
    return _l(OVRA_LWM2M_SUB_FOTA_STATUS, h, s);
}
int ovra_lwm2m_injkeys(OVRA_LWM2M_HANDLE h, uint8_t action, const OVRA_LWM2M_KEYS_T *k) {
    return _l(OVRA_LWM2M_SUB_INJKEYS, h, action, k);
}
int ovra_lwm2m_odis_set(OVRA_LWM2M_HANDLE h, uint8_t instance) {
    return _l(OVRA_LWM2M_SUB_ODIS_SET, h, instance);
}
int ovra_lwm2m_odis_config(OVRA_LWM2M_HANDLE h, uint32_t index, const char *text) {
    return _l(OVRA_LWM2M_SUB_ODIS_CONFIG, h, index, text);
}
int ovra_lwm2m_odis_reset(OVRA_LWM2M_HANDLE h) {
    return _l(OVRA_LWM2M_SUB_ODIS_RESET, h);
}
int ovra_lwm2m_odis_manage(OVRA_LWM2M_HANDLE h) {
    return _l(OVRA_LWM2M_SUB_ODIS_MANAGE, h);
}
int ovra_lwm2m_get_list_entries(OVRA_LWM2M_HANDLE h) {
    return _l(OVRA_LWM2M_SUB_GET_LIST_ENTRIES, h);
}
int ovra_lwm2m_list(OVRA_LWM2M_HANDLE h, void *list, uint16_t size) {
    return _l(OVRA_LWM2M_SUB_LIST, h, list, size);
}
int ovra_lwm2m_cipher_cfg(OVRA_LWM2M_HANDLE h, const int32_t *v) {
    return _l(OVRA_LWM2M_SUB_CIPHER_CFG, h, v);
}
int ovra_lwm2m_cipher_cfg_read(OVRA_LWM2M_HANDLE h, void *out, uint16_t count) {
    return _l(OVRA_LWM2M_SUB_CIPHER_CFG_READ, h, out, count);
}
int ovra_lwm2m_read(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_URI *uri, void *buffer, uint32_t length) {
    return _l(OVRA_LWM2M_SUB_READ, h, uri, buffer, length);
}
int ovra_lwm2m_write(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_URI *uri, const void *data, uint32_t length) {
    return _l(OVRA_LWM2M_SUB_WRITE, h, uri, data, length);
}
int ovra_lwm2m_exec(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_URI *uri) {
    return _l(OVRA_LWM2M_SUB_EXEC, h, uri);
}
int ovra_lwm2m_sts(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_STS_T *s) {
    return _l(OVRA_LWM2M_SUB_STS, h, s);
}
int ovra_lwm2m_set(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_URI *uri, const void *data, uint32_t length) {
    return _l(OVRA_LWM2M_SUB_SET, h, uri, data, length);
}
int ovra_lwm2m_get(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_URI *uri, void *buffer, uint32_t length) {
    return _l(OVRA_LWM2M_SUB_GET, h, uri, buffer, length);
}
int ovra_lwm2m_mon(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_URI *uri, const uint8_t *mode_enable) {
    return _l(OVRA_LWM2M_SUB_MON, h, uri, mode_enable);
}
int ovra_lwm2m_newinst(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_URI *uri, const uint16_t *agent) {
    return _l(OVRA_LWM2M_SUB_NEWINST, h, uri, agent);
}
int ovra_lwm2m_get_res_type(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_URI *uri, void *out) {
    return _l(OVRA_LWM2M_SUB_GET_RES_TYPE, h, uri, out);
}
int ovra_lwm2m_exist(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_URI *uri) {
    return _l(OVRA_LWM2M_SUB_EXIST, h, uri);
}
int ovra_lwm2m_cust(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_CUST_T *c) {
    return _l(OVRA_LWM2M_SUB_CUST, h, c);
}
int ovra_lwm2m_cfg(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_CFG_T *c) {
    return _l(OVRA_LWM2M_SUB_CFG, h, c);
}
int ovra_lwm2m_get_reg_entries(OVRA_LWM2M_HANDLE h) {
    return _l(OVRA_LWM2M_SUB_GET_REG_ENTRIES, h);
}
int ovra_lwm2m_reg(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_REG_T *reg, void *list, uint16_t size) {
    return _l(OVRA_LWM2M_SUB_REG, h, reg, list, size);
}
int ovra_lwm2m_objset(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_OBJSET_T *o) {
    return _l(OVRA_LWM2M_SUB_OBJSET, h, o);
}
int ovra_lwm2m_objget(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_OBJGET_T *sel, void *out, uint16_t size) {
    return _l(OVRA_LWM2M_SUB_OBJGET, h, sel, out, size);
}
int ovra_lwm2m_delinst(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_URI *uri, const uint16_t *agent) {
    return _l(OVRA_LWM2M_SUB_DELINST, h, uri, agent);
}
int ovra_lwm2m_get_nfylist_entries(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_NFYCOUNT_T *c) {
    return _l(OVRA_LWM2M_SUB_GET_NFYLIST_ENTRIES, h, c);
}
int ovra_lwm2m_nfylist(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_NFYLIST_T *rec, void *list, uint16_t size) {
    return _l(OVRA_LWM2M_SUB_NFYLIST, h, rec, list, size);
}

}  // extern "C"
