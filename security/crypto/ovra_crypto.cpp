// The crypto service link: opening, requests, the command log.
#include <string.h>

#include <mutex>

#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_power.h"
#include "ovra/ovra_trace.h"
#include "security/crypto/crypto_service.h"

namespace {

struct crypto_service_link {
    uint8_t cmdlog = 0;
    uint8_t bandwidth = 2;
    uint32_t open_attempted = 0;
    tz_obj env{};
    tz_obj loader{};
    tz_obj controller{};
    tz_obj app{};
};

crypto_service_link _link;
// Two tasks making the very first request at once: one opens, the other
// waits for its outcome.
std::mutex _open_mtx;

bool _none(const tz_obj &o) {
    return o.invoke == nullptr && o.ctx == nullptr;
}

void _clear(tz_obj &o) {
    if (!_none(o)) tz_release(o);
    o = tz_obj{};
}

tz_obj _app_ref() {
    std::lock_guard lk(_open_mtx);
    return _link.app;
}

int32_t _invoke_app(const void *req, uint32_t req_len, void *resp, uint32_t resp_len) {
    uint8_t one[4] = {1, 0, 0, 0};
    tz_arg args[3];
    args[0].b = {one, sizeof one};
    args[1].b = {const_cast<void *>(req), req_len};
    args[2].b = {resp, resp_len};
    tz_bw_vote(_link.bandwidth);
    int32_t rc = tz_invoke(_app_ref(), 0, args, TZ_COUNTS(2, 1, 0, 0));
    tz_bw_unvote();
    return rc;
}

}  // namespace

void crypto_log_error(int32_t, const char *) {
    OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s", "");
}

void crypto_resp_status(uint32_t, int32_t, const char *) {
    OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s", "");
}

int32_t ovra_crypto_load_file(tz_obj loader, const char *path, tz_obj *controller) {
    OVRA_FS_STAT st{};
    int rc = ovra_fs_stat(path, &st);
    if (rc < 0) {
        CRYPTO_FAIL();
        return rc;
    }
    if (st.st_size <= 0 || st.st_size > int64_t(OVRA_CRYPTO_IMAGE_MAX)) {
        CRYPTO_FAIL();
        return -1;
    }
    size_t size = size_t(st.st_size);
    int how = 0;
    void *buf = ovra_os_malloc_SVmem(size);
    if (buf) how = 1;
    if (!buf && (buf = ovra_os_calloc(size))) how = 2;
    if (!buf && (buf = ovra_os_malloc(size))) how = 2;
    if (!buf) {
        CRYPTO_FAIL();
        return -1;
    }
    auto release = [&] {
        if (how == 1)
            ovra_os_free_SVmem(buf);
        else
            ovra_os_free(buf);
    };
    int fd = ovra_fs_open(path, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) {
        release();
        CRYPTO_FAIL();
        return -1;
    }
    if (ovra_fs_read(fd, buf, size) != int(size)) {
        release();
        ovra_fs_close(fd);
        CRYPTO_FAIL();
        return -1;
    }
    tz_arg args[2];
    args[0].b = {buf, size};
    args[1].o = tz_obj{};
    int32_t r = tz_invoke(loader, 0, args, TZ_COUNTS(1, 0, 0, 1));
    ovra_fs_close(fd);
    release();
    if (r != TZ_OK) {
        CRYPTO_FAIL();
        return r;
    }
    *controller = args[1].o;
    return 0;
}

int32_t crypto_service_open(void) {
    std::lock_guard lk(_open_mtx);
    if (_link.open_attempted) return _none(_link.app) ? CRYPTO_OPEN_FAILED : 0;
    _link.open_attempted = 1;
    int32_t rc = tz_client_env_get(&_link.env);
    if (rc != TZ_OK) {
        CRYPTO_FAIL();
        _link.env = tz_obj{};
        return rc;
    }
    uint8_t cls[4] = {TZ_CLASS_APP_LOADER, 0, 0, 0};
    tz_arg args[2];
    args[0].b = {cls, sizeof cls};
    args[1].o = tz_obj{};
    rc = tz_invoke(_link.env, 0, args, TZ_COUNTS(1, 0, 0, 1));
    if (rc != TZ_OK) {
        CRYPTO_FAIL();
        _clear(_link.env);
        return rc;
    }
    _link.loader = args[1].o;
    rc = ovra_crypto_load_file(_link.loader, CRYPTO_APP_IMAGE, &_link.controller);
    if (rc != 0) {
        CRYPTO_FAIL();
        _clear(_link.loader);
        _clear(_link.env);
        return rc;
    }
    tz_arg out[1];
    out[0].o = tz_obj{};
    rc = tz_invoke(_link.controller, 2, out, TZ_COUNTS(0, 0, 0, 1));
    if (rc == TZ_OK) {
        _link.app = out[0].o;
        return 0;
    }
    CRYPTO_FAIL();
    int32_t u = tz_invoke(_link.controller, 1, nullptr, 0);
    if (u != TZ_OK) {
        CRYPTO_FAIL();
        return u;
    }
    _clear(_link.app);
    _clear(_link.controller);
    _clear(_link.loader);
    _clear(_link.env);
    return CRYPTO_NO_APP_OBJECT;
}

int32_t crypto_service_request(const void *request, uint32_t request_length, void *response,
                               uint32_t response_length) {
    if (_none(_app_ref())) {
        int32_t rc = crypto_service_open();
        if (rc != 0) {
            CRYPTO_FAIL();
            return rc;
        }
        if (_link.cmdlog) send_cmdLog_to_tz();
    }
    int32_t rc = _invoke_app(request, request_length, response, response_length);
    if (rc != TZ_OK) {
        // The trusted side did not answer: nothing can be trusted any more.
        CRYPTO_FAIL();
        ovra_os_taskSleep(ovra_os_ms2ticks(2000));
        ovra_reboot_module();
    }
    if (_link.cmdlog) send_cmdLog_to_tz();
    return rc;
}

int32_t send_cmdLog_to_tz(void) {
    if (_none(_app_ref())) {
        CRYPTO_FAIL();
        return CRYPTO_OPEN_FAILED;
    }
    uint8_t *req = static_cast<uint8_t *>(ovra_os_malloc(4));
    uint8_t *resp = static_cast<uint8_t *>(ovra_os_calloc(2064));
    if (!req || !resp) {
        CRYPTO_FAIL();
        if (req) ovra_os_free(req);
        if (resp) ovra_os_free(resp);
        return -1;
    }
    crypto_wr32(req, 0x47);
    int32_t rc = _invoke_app(req, 4, resp, 2064);
    if (rc != TZ_OK) crypto_log_error(rc, "send_cmdLog_to_tz");
    // Fetched and dropped: the lines are not kept anywhere.
    ovra_os_free(req);
    ovra_os_free(resp);
    return rc;
}

void crypto_service_set_cmdlog(uint8_t on) {
    _link.cmdlog = on;
}

void crypto_service_reset(void) {
    std::lock_guard lk(_open_mtx);
    _clear(_link.app);
    _clear(_link.controller);
    _clear(_link.loader);
    _clear(_link.env);
    _link.open_attempted = 0;
    _link.cmdlog = 0;
}

// ---- the standard exchange --------------------------------------------------

bool crypto_req::alloc(uint32_t size, bool zeroed) {
    p = static_cast<uint8_t *>(zeroed ? ovra_os_calloc(size) : ovra_os_malloc(size));
    n = p ? size : 0;
    at = 0;
    if (!p) CRYPTO_FAIL();
    return p != nullptr;
}

void crypto_req::u32(uint32_t v) {
    if (n - at < 4) return;
    crypto_wr32(p + at, v);
    at += 4;
}

void crypto_req::u16(uint16_t v) {
    if (n - at < 2) return;
    p[at] = uint8_t(v);
    p[at + 1] = uint8_t(v >> 8);
    at += 2;
}

void crypto_req::u8(uint8_t v) {
    if (n - at < 1) return;
    p[at++] = v;
}

void crypto_req::bytes(const void *d, uint32_t k) {
    if (k > n - at) return;
    if (k && d) memcpy(p + at, d, k);
    at += k;
}

crypto_req::~crypto_req() {
    if (p) {
        memset(p, 0, n);  // requests carry keys and data
        ovra_os_free(p);
    }
}

bool crypto_resp::alloc(uint32_t payload) {
    n = 12 + payload;
    p = static_cast<uint8_t *>(ovra_os_calloc(n));
    if (!p) {
        n = 0;
        CRYPTO_FAIL();
    }
    return p != nullptr;
}

crypto_resp::~crypto_resp() {
    if (p) {
        memset(p, 0, n);
        ovra_os_free(p);
    }
}

namespace {

int _exchange(crypto_req &req, crypto_resp &resp, const char *routine, bool strict) {
    int32_t rc = crypto_service_request(req.p, req.n, resp.p, resp.n);
    if (rc != 0) {
        crypto_log_error(rc, routine);
        return 0;
    }
    uint32_t status = crypto_rd32(resp.p + 4);
    uint32_t word = crypto_rd32(resp.p + 8);
    int32_t result = int8_t(word & 0xFF);
    bool ok = status == 0 && (strict ? word == 1 : result == 1);
    if (ok) return 1;
    crypto_resp_status(status, result, routine);
    if (status != 0) return 0;
    return result == 1 ? 0 : result;
}

}  // namespace

int crypto_exchange(crypto_req &req, crypto_resp &resp, const char *routine) {
    return _exchange(req, resp, routine, false);
}

int crypto_exchange_strict(crypto_req &req, crypto_resp &resp, const char *routine) {
    return _exchange(req, resp, routine, true);
}

bool crypto_bad(const void *p) {
    if (p) return false;
    CRYPTO_FAIL();
    return true;
}

int crypto_id_only(uint32_t cmd, OVRA_CRYPTO_HANDLE ctx, const char *routine) {
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(8) || !r.alloc(0)) return 0;
    q.u32(cmd);
    q.u32(ctx->id);
    return crypto_exchange(q, r, routine);
}

int crypto_id_bytes(uint32_t cmd, OVRA_CRYPTO_HANDLE ctx, const uint8_t *data, uint32_t length,
                    const char *routine) {
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(12 + length) || !r.alloc(0)) return 0;
    q.u32(cmd);
    q.u32(ctx->id);
    q.u32(length);
    q.bytes(data, length);
    return crypto_exchange(q, r, routine);
}

int crypto_id_answer(uint32_t cmd, OVRA_CRYPTO_HANDLE ctx, uint8_t *out, uint32_t size, const char *routine) {
    crypto_req q;
    crypto_resp r;
    if (!q.alloc(8) || !r.alloc(size)) return 0;
    q.u32(cmd);
    q.u32(ctx->id);
    int rc = crypto_exchange(q, r, routine);
    if (rc == 1) memcpy(out, r.payload(), size);
    return rc;
}

int crypto_id_free(uint32_t cmd, OVRA_CRYPTO_HANDLE ctx, const char *routine) {
    int rc = crypto_id_only(cmd, ctx, routine);
    ovra_os_free(ctx);
    return rc;
}

OVRA_CRYPTO_HANDLE crypto_new_ctx(uint32_t kind) {
    auto *c = static_cast<OVRA_CRYPTO_HANDLE>(ovra_os_calloc(sizeof(ovra_crypto_ctx)));
    if (!c) {
        CRYPTO_FAIL();
        return nullptr;
    }
    c->kind = kind;
    return c;
}

int crypto_stream_init(OVRA_CRYPTO_HANDLE *ctx, uint32_t kind, uint32_t init_cmd, const char *init_routine,
                       uint32_t free_cmd, const char *free_routine) {
    if (crypto_bad(ctx)) return -1;
    *ctx = nullptr;
    OVRA_CRYPTO_HANDLE c = crypto_new_ctx(kind);
    if (!c) return 0;
    crypto_req q;
    crypto_resp r;
    int rc = 0;
    if (q.alloc(4) && r.alloc(4)) {
        q.u32(init_cmd);
        rc = crypto_exchange(q, r, init_routine);
    }
    if (rc != 1) {
        crypto_id_only(free_cmd, c, free_routine);
        ovra_os_free(c);
        return rc;
    }
    c->id = crypto_rd32(r.payload());
    *ctx = c;
    return 1;
}
