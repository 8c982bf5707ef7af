// The ovra_ API on the application's side: every call becomes one request
// through the gate. Attribute records are the application's own memory; only
// the finished values cross the gate.
#include "ovra_app.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ovra/ovra_appmng.h"

namespace {

ovra_call_gate_fn _gate;
ovra_rm_client *_client;
uint16_t _id;
ovra_rm_reply_ctx _reply;

constexpr uint32_t _attr_magic = 0x52544141u; /* "AATR" */
constexpr int _attr_items = 16;

struct _attr {
    uint32_t magic;
    uint32_t kind;
    uintptr_t value[_attr_items];
};

// A GNSS event: the handle is the application's id; NMEA text arrives with its
// terminator, the callback gets the text's length.
void _deliver_gnss(const ovra_gnss_rm_msg *m) {
    if (!m->callback) return;
    uint16_t size = m->event == OVRA_GNSS_EV_NMEA && m->data_size ? uint16_t(m->data_size - 1) : m->data_size;
    reinterpret_cast<ovra_gnss_callback>(m->callback)(reinterpret_cast<void *>(m->app_id), m->event, size,
                                                      m->data, m->user_context);
}

// A SIM event: the handle is the application's id; the data stay the firmware's.
void _deliver_sim(const ovra_sim_rm_msg *m) {
    if (!m->callback) return;
    reinterpret_cast<ovra_api_callback>(m->callback)(reinterpret_cast<void *>(m->app_id), m->event, m->size,
                                                     m->data, m->user_context);
}

// Indications: the callbacks of the application's timers, GNSS and SIM handles.
int _deliver(void *, const ovra_rm_reply_record *rec) {
    if (rec->kind == OVRA_RM_REPLY_INDICATION && rec->body && rec->family == OVRA_RM_FAM_SIM &&
        rec->size == sizeof(ovra_sim_rm_msg)) {
        _deliver_sim(static_cast<const ovra_sim_rm_msg *>(rec->body));
        return 0;
    }
    if (rec->kind == OVRA_RM_REPLY_INDICATION && rec->body && rec->family == OVRA_RM_FAM_GNSS &&
        rec->size == sizeof(ovra_gnss_rm_msg)) {
        _deliver_gnss(static_cast<const ovra_gnss_rm_msg *>(rec->body));
        return 0;
    }
    if (rec->kind == OVRA_RM_REPLY_INDICATION && rec->body && rec->family == OVRA_RM_FAM_LWM2M) {
        ovra_app_deliver_lwm2m(rec);
        return 0;
    }
    if (rec->kind != OVRA_RM_REPLY_INDICATION || !rec->body || rec->size < sizeof(ovra_rm_callback_msg))
        return 0;
    auto *m = static_cast<const ovra_rm_callback_msg *>(rec->body);
    if (!m->callback) return 0;
    if (rec->family == OVRA_RM_FAM_OS)
        reinterpret_cast<ovra_os_tmr_cb>(m->callback)(reinterpret_cast<ovra_os_tmr>(m->app_id), m->argument);
    else if (rec->family == OVRA_RM_FAM_HWTMR)
        reinterpret_cast<ovra_hwTmr_cb>(m->callback)(m->argument);
    return 0;
}

ovra_os_result _set_attr(ovra_os_attr *attr, uint32_t kind, int count, va_list ap) {
    if (!attr || count <= 0 || count > _attr_items) return OVRA_OS_PTR_ERROR;
    int sel[_attr_items];
    for (int i = 0; i < count; i++) sel[i] = va_arg(ap, int);
    uintptr_t val[_attr_items];
    for (int i = 0; i < count; i++) val[i] = va_arg(ap, uintptr_t);
    for (int i = 0; i < count; i++) {
        auto *a = static_cast<_attr *>(*attr);
        if (sel[i] == OVRA_OS_ATTR_CREATE) {
            if (a) return OVRA_OS_BAD_MAGIC;
            a = static_cast<_attr *>(calloc(1, sizeof(_attr)));
            if (!a) return OVRA_OS_NO_MEMORY;
            a->magic = _attr_magic;
            a->kind = kind;
            *attr = a;
            continue;
        }
        if (!a || a->magic != _attr_magic || a->kind != kind) return OVRA_OS_BAD_MAGIC;
        if (sel[i] == OVRA_OS_ATTR_REMOVE) {
            a->magic = 0;
            free(a);
            *attr = nullptr;
            return OVRA_OS_SUCCESS;
        }
        if (sel[i] < 0 || sel[i] >= _attr_items) return OVRA_OS_BAD_MAGIC;
        a->value[sel[i]] = val[i];
    }
    return OVRA_OS_SUCCESS;
}

// Takes the record (the create call consumes it).
bool _take_attr(ovra_os_attr *attr, uint32_t kind, _attr *out) {
    auto *a = attr ? static_cast<_attr *>(*attr) : nullptr;
    if (!a || a->magic != _attr_magic || a->kind != kind) return false;
    *out = *a;
    a->magic = 0;
    free(a);
    *attr = nullptr;
    return true;
}

template <class... A>
uint32_t _call(uint16_t family, uint16_t sub, intptr_t *result, uintptr_t *out, A... args) {
    uintptr_t p[] = {0, (uintptr_t)(args)...};
    return ovra_app_call(family, sub, static_cast<int>(sizeof...(A)), p + 1, result, out);
}

// An OS-style result: the operation's result when the call was served.
ovra_os_result _os_result(uint32_t status, intptr_t result) {
    return status == OVRA_RM_OK ? static_cast<ovra_os_result>(result)
                                : static_cast<ovra_os_result>(OVRA_OS_BAD_MAGIC);
}

template <class H, class... A>
ovra_os_result _create(H *out_handle, uint16_t family, uint16_t sub, A... args) {
    if (!out_handle) return OVRA_OS_PTR_ERROR;
    intptr_t r = 0;
    uintptr_t out[OVRA_RM_MAX_OUT] = {};
    ovra_os_result rc = _os_result(_call(family, sub, &r, out, args...), r);
    if (rc == OVRA_OS_SUCCESS) *out_handle = reinterpret_cast<H>(out[0]);
    return rc;
}

// A family result: the operation's own when the call was served, else 0.
template <class... A>
int _fam(uint16_t family, uint16_t sub, A... args) {
    intptr_t r = 0;
    return _call(family, sub, &r, nullptr, args...) == OVRA_RM_OK ? int(r) : 0;
}

template <class... A>
ovra_os_result _op(uint16_t family, uint16_t sub, A... args) {
    intptr_t r = 0;
    return _os_result(_call(family, sub, &r, nullptr, args...), r);
}

}  // namespace

extern "C" {

// The module's entry: what the firmware hands over, then the application.
void app_module_entry(void *argument) {
    auto *info = static_cast<ovra_app_start_info *>(argument);
    if (!info || info->magic != OVRA_APP_START_MAGIC || !info->gate) return;
    _gate = info->gate;
    _client = info->client;
    _id = info->app_id;
    _reply = ovra_rm_reply_ctx{OVRA_RM_REPLY_MAGIC, _deliver, nullptr};
    ovra_app_main(info->argc, info->argv);
}

uint16_t ovra_app_id(void) {
    return _id;
}

uint32_t ovra_app_call(uint16_t family, uint16_t sub_id, int count, const uintptr_t *params, intptr_t *result,
                       uintptr_t *out) {
    if (!_gate || count < 0 || count > OVRA_RM_MAX_PARAMS) return OVRA_RM_INVALID;
    ovra_rm_response resp{};
    ovra_rm_request req{};
    req.client = _client;
    req.family = family;
    req.sub_id = sub_id;
    req.param_count = static_cast<uint32_t>(count);
    for (int i = 0; i < count; i++) req.params[i] = params[i];
    req.response = &resp;
    uint32_t rc = _gate(OVRA_GATE_OP_REQUEST, &_reply, &req);
    if (result) *result = resp.result;
    if (out) memcpy(out, resp.out, sizeof resp.out);
    return rc;
}

// ---- tasks ----
ovra_os_result ovra_os_taskSetAttrItem(ovra_os_attr *attr, int count, ...) {
    va_list ap;
    va_start(ap, count);
    ovra_os_result rc = _set_attr(attr, 1, count, ap);
    va_end(ap);
    return rc;
}
ovra_os_result ovra_os_taskCreate(ovra_os_task *task, ovra_os_attr *attr, ovra_os_task_entry entry,
                                  void *argument) {
    _attr a;
    if (!_take_attr(attr, 1, &a)) return OVRA_OS_BAD_MAGIC;
    uintptr_t autostart = a.value[9] ? a.value[9] : 1;
    return _create(task, OVRA_RM_FAM_OS, OVRA_OS_SUB_TASK_CREATE, a.value[2], a.value[5], a.value[6], entry,
                   argument, autostart);
}
ovra_os_result ovra_os_taskDelete(ovra_os_task task) {
    return _op(OVRA_RM_FAM_OS, OVRA_OS_SUB_TASK_DELETE, task);
}
ovra_os_result ovra_os_taskSleep(uint32_t ticks) {
    return _op(OVRA_RM_FAM_OS, OVRA_OS_SUB_TASK_SLEEP, ticks);
}
uint32_t ovra_os_ms2ticks(uint32_t ms) {
    if (ms == 0) return 0;
    float f = static_cast<float>(static_cast<double>(static_cast<float>(ms)) * 0.09818360333824251);
    return static_cast<uint32_t>(f) + 1;
}

// ---- queues ----
ovra_os_result ovra_os_q_setAttrItem(ovra_os_attr *attr, int count, ...) {
    va_list ap;
    va_start(ap, count);
    ovra_os_result rc = _set_attr(attr, 2, count, ap);
    va_end(ap);
    return rc;
}
ovra_os_result ovra_os_q_init(ovra_os_q *q, ovra_os_attr *attr) {
    _attr a;
    if (!_take_attr(attr, 2, &a)) return OVRA_OS_BAD_MAGIC;
    return _create(q, OVRA_RM_FAM_OS, OVRA_OS_SUB_Q_INIT, a.value[2], a.value[4], a.value[6]);
}
ovra_os_result ovra_os_q_tx(ovra_os_q q, const void *message, uint32_t wait, int to_front) {
    return _op(OVRA_RM_FAM_OS, OVRA_OS_SUB_Q_TX, q, message, wait, to_front);
}
ovra_os_result ovra_os_q_rx(ovra_os_q q, void *message, uint32_t wait) {
    return _op(OVRA_RM_FAM_OS, OVRA_OS_SUB_Q_RX, q, message, wait);
}
ovra_os_result ovra_os_q_deinit(ovra_os_q q) {
    return _op(OVRA_RM_FAM_OS, OVRA_OS_SUB_Q_DEINIT, q);
}

// ---- semaphores and mutexes ----
ovra_os_result ovra_os_sem_setAttrItem(ovra_os_attr *attr, int count, ...) {
    va_list ap;
    va_start(ap, count);
    ovra_os_result rc = _set_attr(attr, 3, count, ap);
    va_end(ap);
    return rc;
}
ovra_os_result ovra_os_sem_init(ovra_os_sem *sem, ovra_os_attr *attr) {
    _attr a;
    if (!_take_attr(attr, 3, &a)) return OVRA_OS_BAD_MAGIC;
    return _create(sem, OVRA_RM_FAM_OS, OVRA_OS_SUB_SEM_INIT, a.value[2], a.value[4], a.value[5], a.value[7]);
}
ovra_os_result ovra_os_sem_get(ovra_os_sem sem, uint32_t wait) {
    return _op(OVRA_RM_FAM_OS, OVRA_OS_SUB_SEM_GET, sem, wait);
}
ovra_os_result ovra_os_sem_put(ovra_os_sem sem) {
    return _op(OVRA_RM_FAM_OS, OVRA_OS_SUB_SEM_PUT, sem);
}
ovra_os_result ovra_os_sem_deinit(ovra_os_sem sem) {
    return _op(OVRA_RM_FAM_OS, OVRA_OS_SUB_SEM_DEINIT, sem);
}
ovra_os_result ovra_os_mtx_setAttrItem(ovra_os_attr *attr, int count, ...) {
    va_list ap;
    va_start(ap, count);
    ovra_os_result rc = _set_attr(attr, 4, count, ap);
    va_end(ap);
    return rc;
}
ovra_os_result ovra_os_mtx_init(ovra_os_mtx *mtx, ovra_os_attr *attr) {
    _attr a;
    if (!_take_attr(attr, 4, &a)) return OVRA_OS_BAD_MAGIC;
    return _create(mtx, OVRA_RM_FAM_OS, OVRA_OS_SUB_MTX_INIT, a.value[2]);
}
ovra_os_result ovra_os_mtx_get(ovra_os_mtx mtx, uint32_t wait) {
    return _op(OVRA_RM_FAM_OS, OVRA_OS_SUB_MTX_GET, mtx, wait);
}
ovra_os_result ovra_os_mtx_put(ovra_os_mtx mtx) {
    return _op(OVRA_RM_FAM_OS, OVRA_OS_SUB_MTX_PUT, mtx);
}
ovra_os_result ovra_os_mtx_deinit(ovra_os_mtx mtx) {
    return _op(OVRA_RM_FAM_OS, OVRA_OS_SUB_MTX_DEINIT, mtx);
}

// ---- timers ----
ovra_os_result ovra_os_tmr_setAttrItem(ovra_os_attr *attr, int count, ...) {
    va_list ap;
    va_start(ap, count);
    ovra_os_result rc = _set_attr(attr, 5, count, ap);
    va_end(ap);
    return rc;
}
ovra_os_result ovra_os_tmr_init(ovra_os_tmr *tmr, ovra_os_attr *attr) {
    _attr a;
    if (!_take_attr(attr, 5, &a)) return OVRA_OS_BAD_MAGIC;
    return _create(tmr, OVRA_RM_FAM_OS, OVRA_OS_SUB_TMR_INIT, a.value[2], a.value[4], a.value[5], a.value[6],
                   a.value[8], a.value[9]);
}
ovra_os_result ovra_os_tmr_start(ovra_os_tmr tmr) {
    return _op(OVRA_RM_FAM_OS, OVRA_OS_SUB_TMR_START, tmr);
}
ovra_os_result ovra_os_tmr_stop(ovra_os_tmr tmr) {
    return _op(OVRA_RM_FAM_OS, OVRA_OS_SUB_TMR_STOP, tmr);
}
ovra_os_result ovra_os_tmr_deinit(ovra_os_tmr tmr) {
    return _op(OVRA_RM_FAM_OS, OVRA_OS_SUB_TMR_DEINIT, tmr);
}

// ---- hardware timers ----
ovra_os_result ovra_hwTmr_setAttrItem(ovra_os_attr *attr, int count, ...) {
    va_list ap;
    va_start(ap, count);
    ovra_os_result rc = _set_attr(attr, 6, count, ap);
    va_end(ap);
    return rc;
}
ovra_os_result ovra_hwTmr_init(ovra_hwTmr *tmr, ovra_os_attr *attr) {
    _attr a;
    if (!_take_attr(attr, 6, &a)) return OVRA_OS_BAD_MAGIC;
    return _create(tmr, OVRA_RM_FAM_HWTMR, OVRA_HWTMR_SUB_INIT, a.value[4], a.value[5], a.value[8],
                   a.value[9], a.value[10]);
}
ovra_os_result ovra_hwTmr_start(ovra_hwTmr tmr) {
    return _op(OVRA_RM_FAM_HWTMR, OVRA_HWTMR_SUB_START, tmr);
}
ovra_os_result ovra_hwTmr_stop(ovra_hwTmr tmr) {
    return _op(OVRA_RM_FAM_HWTMR, OVRA_HWTMR_SUB_STOP, tmr);
}
ovra_os_result ovra_hwTmr_deinit(ovra_hwTmr tmr) {
    return _op(OVRA_RM_FAM_HWTMR, OVRA_HWTMR_SUB_DEINIT, tmr);
}

// ---- files: descriptors are the application's ids ----
int ovra_fs_open(const char *path, int flags, int mode) {
    intptr_t r = -1;
    uintptr_t out[OVRA_RM_MAX_OUT] = {};
    if (_call(OVRA_RM_FAM_FS, OVRA_FS_SUB_OPEN, &r, out, path, flags, mode) != OVRA_RM_OK || r < 0) return -1;
    return static_cast<int>(out[0]);
}
int ovra_fs_close(int fd) {
    intptr_t r = -1;
    return _call(OVRA_RM_FAM_FS, OVRA_FS_SUB_CLOSE, &r, nullptr, fd) == OVRA_RM_OK ? static_cast<int>(r) : -1;
}
int ovra_fs_read(int fd, void *buf, size_t count) {
    intptr_t r = -1;
    return _call(OVRA_RM_FAM_FS, OVRA_FS_SUB_READ, &r, nullptr, fd, buf, count) == OVRA_RM_OK
               ? static_cast<int>(r)
               : -1;
}
int ovra_fs_write(int fd, const void *buf, size_t count) {
    intptr_t r = -1;
    return _call(OVRA_RM_FAM_FS, OVRA_FS_SUB_WRITE, &r, nullptr, fd, buf, count) == OVRA_RM_OK
               ? static_cast<int>(r)
               : -1;
}
int ovra_fs_unlink(const char *path) {
    intptr_t r = -1;
    return _call(OVRA_RM_FAM_FS, OVRA_FS_SUB_UNLINK, &r, nullptr, path) == OVRA_RM_OK ? static_cast<int>(r)
                                                                                      : -1;
}

// ---- trace: formatted here, sent as text ----
int ovra_trace_emit(const char *file, int line, int trace_class, int level, const char *format, ...) {
    char text[OVRA_TRACE_TEXT_MAX];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format ? format : "", ap);
    va_end(ap);
    intptr_t r = -1;
    return _call(OVRA_RM_FAM_TRACE, OVRA_TRACE_SUB_EMIT, &r, nullptr, file, line, trace_class, level, text) ==
                   OVRA_RM_OK
               ? static_cast<int>(r)
               : -1;
}

// ---- GNSS (family 3): the handle is the application's id ----

int ovra_gnss_init(OVRA_GNSS_HANDLE *handle, ovra_gnss_callback callback, void *user_context) {
    if (!handle) return -1;
    intptr_t r = 0;
    uintptr_t out[OVRA_RM_MAX_OUT] = {};
    if (_call(OVRA_RM_FAM_GNSS, OVRA_GNSS_SUB_INIT, &r, out, callback, user_context) != OVRA_RM_OK) return 0;
    if (r == 1) *handle = reinterpret_cast<OVRA_GNSS_HANDLE>(out[0]);
    return int(r);
}
int ovra_gnss_deinit(OVRA_GNSS_HANDLE h) {
    return _fam(OVRA_RM_FAM_GNSS, OVRA_GNSS_SUB_DEINIT, h);
}
int ovra_gnss_enable(OVRA_GNSS_HANDLE h, uint32_t service) {
    return _fam(OVRA_RM_FAM_GNSS, OVRA_GNSS_SUB_ENABLE, h, service);
}
int ovra_gnss_disable(OVRA_GNSS_HANDLE h, uint32_t service) {
    return _fam(OVRA_RM_FAM_GNSS, OVRA_GNSS_SUB_DISABLE, h, service);
}
int ovra_gnss_start(OVRA_GNSS_HANDLE h) {
    return _fam(OVRA_RM_FAM_GNSS, OVRA_GNSS_SUB_START, h);
}
int ovra_gnss_stop(OVRA_GNSS_HANDLE h) {
    return _fam(OVRA_RM_FAM_GNSS, OVRA_GNSS_SUB_STOP, h);
}
int ovra_gnss_GTP(OVRA_GNSS_HANDLE h) {
    return _fam(OVRA_RM_FAM_GNSS, OVRA_GNSS_SUB_GTP, h);
}
int ovra_gnss_set_conf(OVRA_GNSS_HANDLE h, uint8_t item, const void *value) {
    return _fam(OVRA_RM_FAM_GNSS, OVRA_GNSS_SUB_SET_CONF, h, item, value);
}
int ovra_gnss_conf(OVRA_GNSS_HANDLE h, uint8_t item, void *value) {
    return _fam(OVRA_RM_FAM_GNSS, OVRA_GNSS_SUB_CONF, h, item, value);
}
int ovra_gnss_SetGTPstatus(OVRA_GNSS_HANDLE h, uint8_t enable) {
    return _fam(OVRA_RM_FAM_GNSS, OVRA_GNSS_SUB_SET_GTP_STATUS, h, enable);
}
int ovra_gnss_GetGTPstatus(OVRA_GNSS_HANDLE h, uint8_t *status) {
    return _fam(OVRA_RM_FAM_GNSS, OVRA_GNSS_SUB_GET_GTP_STATUS, h, status);
}
int ovra_gnss_set_setting(OVRA_GNSS_HANDLE h, uint32_t value) {
    return _fam(OVRA_RM_FAM_GNSS, OVRA_GNSS_SUB_SET_SETTING, h, value);
}
int ovra_gnss_get_setting(OVRA_GNSS_HANDLE h, uint32_t *value) {
    return _fam(OVRA_RM_FAM_GNSS, OVRA_GNSS_SUB_GET_SETTING, h, value);
}

}  // extern "C"

// ---- SSL: contexts, configurations and connections are the application's ids ----
namespace {
template <class H, class... A>
H _ssl_create(int32_t *error, uint16_t sub, A... args) {
    intptr_t r = OVRA_SSL_ERROR;
    uintptr_t out[OVRA_RM_MAX_OUT] = {};
    uint32_t st = _call(OVRA_RM_FAM_SSL, sub, &r, out, args...);
    if (st != OVRA_RM_OK) r = OVRA_SSL_EINVAL;
    if (error) *error = static_cast<int32_t>(r);
    return st == OVRA_RM_OK && out[0] ? reinterpret_cast<H>(out[0]) : nullptr;
}
template <class... A>
int _ssl_op(uint16_t sub, A... args) {
    intptr_t r = OVRA_SSL_ERROR;
    return _call(OVRA_RM_FAM_SSL, sub, &r, nullptr, args...) == OVRA_RM_OK ? static_cast<int>(r)
                                                                           : OVRA_SSL_EINVAL;
}
}  // namespace

extern "C" {

sslContextHndl ovra_ssl_create_ctxt(void) {
    return _ssl_create<sslContextHndl>(nullptr, OVRA_SSL_SUB_CREATE_CTXT);
}
void ovra_ssl_delete_ctxt(sslContextHndl ctx) {
    _ssl_op(OVRA_SSL_SUB_DELETE_CTXT, ctx);
}
sslConfigHndl ovra_ssl_create_config(OVRA_SSL_CONFIG_PARAMS params, int32_t *error) {
    int32_t e = 0;
    sslConfigHndl c = _ssl_create<sslConfigHndl>(&e, OVRA_SSL_SUB_CREATE_CONFIG, &params, &e);
    if (error) *error = e;
    return c;
}
int ovra_ssl_config(sslConfigHndl cfg, uint32_t selector, const void *argp) {
    return _ssl_op(OVRA_SSL_SUB_CONFIG, cfg, selector, argp);
}
int ovra_ssl_delete_config(sslConfigHndl cfg) {
    return _ssl_op(OVRA_SSL_SUB_DELETE_CONFIG, cfg);
}
/* socket_fd: the application's socket id. */
sslConnHndl ovra_ssl_secure_socket(sslConfigHndl cfg, sslContextHndl ctx, int32_t socket_fd, int32_t *error) {
    if (!error) return nullptr;
    return _ssl_create<sslConnHndl>(error, OVRA_SSL_SUB_SECURE_SOCKET, cfg, ctx, socket_fd, error);
}
int ovra_ssl_connect(sslConnHndl conn) {
    return _ssl_op(OVRA_SSL_SUB_CONNECT, conn);
}
int ovra_ssl_write(sslConnHndl conn, const void *buf, int32_t len) {
    return _ssl_op(OVRA_SSL_SUB_WRITE, conn, buf, len);
}
int ovra_ssl_read(sslConnHndl conn, void *buf, int32_t len) {
    return _ssl_op(OVRA_SSL_SUB_READ, conn, buf, len);
}
int ovra_ssl_get_pending_bytes(int32_t socket_fd, sslConnHndl conn) {
    (void)socket_fd;
    return _ssl_op(OVRA_SSL_SUB_PENDING, conn);
}
int ovra_ssl_shutdown(sslConnHndl conn) {
    return conn ? _ssl_op(OVRA_SSL_SUB_SHUTDOWN, conn) : OVRA_SSL_OK;
}
int ovra_ssl_cert_store(uint8_t kind, OVRA_SSL_CERT_DATA data, const char *name) {
    return _ssl_op(OVRA_SSL_SUB_CERT_STORE, kind, &data, name);
}
int ovra_ssl_cert_load(sslContextHndl ctx, uint8_t kind, const char *name) {
    return _ssl_op(OVRA_SSL_SUB_CERT_LOAD, ctx, kind, name);
}
int ovra_ssl_cert_item_delete(uint8_t kind, const char *name) {
    return _ssl_op(OVRA_SSL_SUB_CERT_DELETE, kind, name);
}

}  // extern "C"

// ---- SIM (family 8): the handle is the application's id ----
extern "C" {

int ovra_sim_init(OVRA_SIM_HANDLE *handle, ovra_api_callback callback, void *user_data) {
    if (!handle) return 0;
    intptr_t r = 0;
    uintptr_t out[OVRA_RM_MAX_OUT] = {};
    if (_call(OVRA_RM_FAM_SIM, OVRA_SIM_SUB_INIT, &r, out, callback, user_data) != OVRA_RM_OK || r != 1) {
        *handle = nullptr;
        return 0;
    }
    *handle = reinterpret_cast<OVRA_SIM_HANDLE>(out[0]);
    return 1;
}
int ovra_sim_send_apdu(OVRA_SIM_HANDLE h, const uint8_t *apdu, uint16_t length) {
    return _fam(OVRA_RM_FAM_SIM, OVRA_SIM_SUB_SEND_APDU, h, apdu, length);
}
int ovra_sim_send_apdu_resp(OVRA_SIM_HANDLE h, uint8_t r1, uint8_t r2, const uint8_t *response,
                            uint16_t length, uint8_t r3) {
    return _fam(OVRA_RM_FAM_SIM, OVRA_SIM_SUB_SEND_APDU_RESP, h, r1, r2, response, length, r3);
}
int ovra_sim_select_sim(OVRA_SIM_HANDLE h, uint8_t selection) {
    return _fam(OVRA_RM_FAM_SIM, OVRA_SIM_SUB_SELECT_SIM, h, selection);
}
int ovra_sim_remote_sim_reset(OVRA_SIM_HANDLE h) {
    return _fam(OVRA_RM_FAM_SIM, OVRA_SIM_SUB_REMOTE_SIM_RESET, h);
}
int ovra_sim_execute_crypto_resp(OVRA_SIM_HANDLE h, uint8_t *buffer, uint16_t length, int8_t result) {
    return _fam(OVRA_RM_FAM_SIM, OVRA_SIM_SUB_EXECUTE_CRYPTO_RESP, h, buffer, length, result);
}
int ovra_sim_remote_watchdog_reset(OVRA_SIM_HANDLE h, uint32_t timeout) {
    return _fam(OVRA_RM_FAM_SIM, OVRA_SIM_SUB_REMOTE_WATCHDOG_RESET, h, timeout);
}
int ovra_sim_set_atr_buf(OVRA_SIM_HANDLE h, const uint8_t *atr, uint16_t length) {
    return _fam(OVRA_RM_FAM_SIM, OVRA_SIM_SUB_SAVE_ATR, h, atr, length);
}

}  // extern "C"
