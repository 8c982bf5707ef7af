// Object references of the trusted-execution client: environment, loader,
// controller and application, reference-counted, with fault injection.
#include <errno.h>
#include <mbedtls/md.h>
#include <mbedtls/platform_util.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/efs/efs.h"
#include "platform/modem/modem.h"
#include "platform/tz/tz.h"
#include "platform/tz/tz_internal.h"

namespace {

enum class _kind { env, loader, controller, app };

struct _object {
    _kind kind;
    int refs;
    bool unloaded;
};

struct _fault {
    int32_t code;
    bool once;
};

std::mutex _mtx;
std::unordered_map<_object *, bool> _live;
std::array<_fault, TZ_STEP_COUNT> _faults{};
std::array<unsigned, TZ_STEP_COUNT> _counts{};
int _votes;
tz_record_hook _hook;
void *_hook_user;
std::mutex _app_mtx;  // the application answers one request at a time
std::string _dir;

constexpr char _image_magic[8] = {'O', 'V', 'T', 'Z', 'A', 'P', 'P', '1'};
constexpr size_t _image_len = 8 + 4 + 32;

// Counts the step and gives its injected fault, if any.
int32_t _step(tz_step s) {
    std::lock_guard lk(_mtx);
    _counts[s]++;
    int32_t c = _faults[s].code;
    if (_faults[s].once) _faults[s] = {};
    return c;
}

int32_t _invoke(void *ctx, uint32_t op, tz_arg *args, uint32_t counts);

tz_obj _make(_kind k) {
    auto *o = new _object{k, 1, false};
    std::lock_guard lk(_mtx);
    _live[o] = true;
    return tz_obj{_invoke, o};
}

bool _alive(_object *o) {
    std::lock_guard lk(_mtx);
    return _live.count(o) != 0;
}

bool _image_ok(const uint8_t *p, size_t n) {
    size_t len = 0;
    const uint8_t *want = tz_app_image(&len);
    return p && n == len && memcmp(p, want, len) == 0;
}

int32_t _invoke(void *ctx, uint32_t op, tz_arg *args, uint32_t counts) {
    auto *o = static_cast<_object *>(ctx);
    if (!o || !_alive(o)) return TZ_ERR_NO_OBJECT;
    if (op == TZ_OP_RETAIN) {
        std::lock_guard lk(_mtx);
        o->refs++;
        return TZ_OK;
    }
    if (op == TZ_OP_RELEASE) {
        if (int32_t f = _step(TZ_STEP_RELEASE)) return f;
        std::lock_guard lk(_mtx);
        if (--o->refs == 0) {
            _live.erase(o);
            delete o;
        }
        return TZ_OK;
    }
    switch (o->kind) {
        case _kind::env:
            if (op != 0) return TZ_ERR_INVALID;
            if (int32_t f = _step(TZ_STEP_ENV_OPEN)) return f;
            if (counts != TZ_COUNTS(1, 0, 0, 1) || !args || args[0].b.size != 4 || !args[0].b.ptr)
                return TZ_ERR_INVALID;
            if (tz_rd32(static_cast<const uint8_t *>(args[0].b.ptr)) != TZ_CLASS_APP_LOADER)
                return TZ_ERR_INVALID;
            args[1].o = _make(_kind::loader);
            return TZ_OK;
        case _kind::loader:
            if (op != 0) return TZ_ERR_INVALID;
            if (int32_t f = _step(TZ_STEP_LOAD)) return f;
            if (counts != TZ_COUNTS(1, 0, 0, 1) || !args) return TZ_ERR_INVALID;
            if (!_image_ok(static_cast<const uint8_t *>(args[0].b.ptr), args[0].b.size))
                return TZ_ERR_BAD_IMAGE;
            args[1].o = _make(_kind::controller);
            return TZ_OK;
        case _kind::controller:
            if (op == 1) {
                if (int32_t f = _step(TZ_STEP_UNLOAD)) return f;
                o->unloaded = true;
                return TZ_OK;
            }
            if (op != 2) return TZ_ERR_INVALID;
            if (int32_t f = _step(TZ_STEP_GET_APP)) return f;
            if (counts != TZ_COUNTS(0, 0, 0, 1) || !args || o->unloaded) return TZ_ERR_INVALID;
            args[0].o = _make(_kind::app);
            return TZ_OK;
        case _kind::app: {
            if (op != 0) return TZ_ERR_INVALID;
            if (int32_t f = _step(TZ_STEP_APP_INVOKE)) return f;
            if (counts != TZ_COUNTS(2, 1, 0, 0) || !args) return TZ_ERR_INVALID;
            if (args[0].b.size != 4 || !args[0].b.ptr ||
                tz_rd32(static_cast<const uint8_t *>(args[0].b.ptr)) != 1)
                return TZ_ERR_INVALID;
            auto *req = static_cast<const uint8_t *>(args[1].b.ptr);
            auto *resp = static_cast<uint8_t *>(args[2].b.ptr);
            size_t req_len = args[1].b.size, resp_len = args[2].b.size;
            if (!req || req_len < 4 || !resp || resp_len < 12) return TZ_ERR_INVALID;
            tz_record_hook hook;
            void *user;
            {
                std::lock_guard lk(_app_mtx);
                tz_app_handle(req, req_len, resp, resp_len);
                std::lock_guard l2(_mtx);
                hook = _hook;
                user = _hook_user;
            }
            if (hook) hook(req, req_len, resp, resp_len, user);
            return TZ_OK;
        }
    }
    return TZ_ERR_INVALID;
}

bool _write_image_file() {
    size_t n = 0;
    const uint8_t *img = tz_app_image(&n);
    efs_mkdir("/firmware", 0755);
    efs_mkdir("/firmware/image", 0755);
    return efs_replace(TZ_APP_IMAGE_PATH, img, n, 0644) == 0;
}

}  // namespace

extern "C" {

int32_t tz_client_env_get(tz_obj *out) {
    if (!out) return TZ_ERR_INVALID;
    *out = tz_obj{};
    if (int32_t f = _step(TZ_STEP_ENV_GET)) return f;
    *out = _make(_kind::env);
    return TZ_OK;
}

int32_t tz_invoke(tz_obj obj, uint32_t op, tz_arg *args, uint32_t counts) {
    if (!obj.invoke) return TZ_ERR_NO_OBJECT;
    return obj.invoke(obj.ctx, op, args, counts);
}

int32_t tz_retain(tz_obj obj) {
    return tz_invoke(obj, TZ_OP_RETAIN, nullptr, 0);
}

int32_t tz_release(tz_obj obj) {
    return tz_invoke(obj, TZ_OP_RELEASE, nullptr, 0);
}

int tz_bw_vote(uint8_t) {
    std::lock_guard lk(_mtx);
    return ++_votes;
}

int tz_bw_unvote(void) {
    std::lock_guard lk(_mtx);
    if (_votes > 0) --_votes;
    return _votes;
}

int tz_bw_votes(void) {
    std::lock_guard lk(_mtx);
    return _votes;
}

void tz_fault_set(tz_step step, int32_t code, int once) {
    if (step < 0 || step >= TZ_STEP_COUNT) return;
    std::lock_guard lk(_mtx);
    _faults[step] = _fault{code, once != 0};
}

void tz_faults_clear(void) {
    std::lock_guard lk(_mtx);
    _faults = {};
    _counts = {};
}

unsigned tz_step_count(tz_step step) {
    if (step < 0 || step >= TZ_STEP_COUNT) return 0;
    std::lock_guard lk(_mtx);
    return _counts[step];
}

int tz_live_objects(void) {
    std::lock_guard lk(_mtx);
    return int(_live.size());
}

void tz_set_record_hook(tz_record_hook hook, void *user) {
    std::lock_guard lk(_mtx);
    _hook = hook;
    _hook_user = user;
}

const uint8_t *tz_app_image(size_t *length) {
    static const std::array<uint8_t, _image_len> image = [] {
        std::array<uint8_t, _image_len> a{};
        memcpy(a.data(), _image_magic, 8);
        tz_wr32(a.data() + 8, 1);
        mbedtls_md(mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), a.data(), 12, a.data() + 12);
        return a;
    }();
    if (length) *length = image.size();
    return image.data();
}

int tz_set_root(const char *dir) {
    if (!dir || !*dir) return -1;
    std::string d = std::string(dir) + "/tz";
    mkdir(dir, 0700);
    if (mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    chmod(d.c_str(), 0700);
    {
        std::lock_guard lk(_mtx);
        _dir = d;
    }
    // A module that was never provisioned gets the image once; a module that
    // lost it later stays without (its crypto requests then fail).
    std::string mark = d + "/provisioned";
    if (access(mark.c_str(), F_OK) == 0) return 0;
    if (!_write_image_file()) return -1;
    return efs_host_replace(mark.c_str(), "1", 1, 0600) == 0 ? 0 : -1;
}

int tz_app_context_count(void) {
    std::lock_guard lk(_app_mtx);
    return tz_ctx_count();
}

int tz_app_slot_count(void) {
    std::lock_guard lk(_app_mtx);
    return tz_items_count();
}

void tz_app_reset(void) {
    std::lock_guard lk(_app_mtx);
    tz_items_reset();
    tz_ctx_reset();
}

}  // extern "C"
