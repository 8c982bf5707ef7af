// Request family 6: the SSL API for customer applications. Every object an
// application makes is recorded in its client under a kind (0 context,
// 1 configuration, 2 connection, 3 certificate store item); a handle of the
// wrong kind is refused, and whatever the application leaves is released
// when it stops. Store items belong to the application: it finds, loads and
// deletes only its own.
//
//  sub  operation                 parameters (ids are the application's)
//   0   create context            () -> out[0] context id
//   1   create configuration      (OVRA_SSL_CONFIG_PARAMS *, int32_t *error) -> out[0] id
//   2   secure socket             (configuration id, context id, socket id, int32_t *error) -> out[0] id
//   3   connect                   (connection id)
//   4   write                     (connection id, buffer, length)
//   5   read                      (connection id, buffer, length)
//   6   shutdown                  (connection id)
//   7   delete context            (context id)
//   8   delete configuration      (configuration id)
//   9   certificate store         (kind, OVRA_SSL_CERT_DATA *, name)
//  10   certificate load          (context id, kind, name)
//  11   certificate item delete   (kind, name)
//  13   configure                 (configuration id, selector, argp)
//  14   pending bytes             (connection id)
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include "ovra/ovra_os.h"
#include "ovra/ovra_rm.h"
#include "runtime/rm/rm_family.h"
#include "security/ssl/ssl_internal.h"
#include "security/ssl/ssl_library.h"

namespace {

enum class _kind : uint32_t { context = 0, config = 1, connection = 2, cert_item = 3 };
constexpr uint32_t _magic = 0x4C535352u;  // "RSSL"

struct _rm_handle {
    uint32_t magic;
    _kind kind;
    void *object;
    const void *owner;
    uint8_t cert_kind;
    char name[OVRA_SSL_CERT_NAME_MAX + 1];
};

// Records of applications' contexts and configurations by object, so that a
// firmware client that took one over deletes it through its record (the
// application's later delete is refused, not a second free).
std::mutex _objects_lock;
std::map<void *, _rm_handle *> _objects;

bool _indexed(_kind k) {
    return k == _kind::context || k == _kind::config;
}

// Store items' records by owner, kind and name, to drop the record of an
// item the application deletes.
std::mutex _items_lock;
std::map<std::tuple<const void *, uint8_t, std::string>, _rm_handle *> _items;

std::tuple<const void *, uint8_t, std::string> _item_key(const void *owner, uint8_t kind, const char *name) {
    return {owner, kind, std::string(name, strnlen(name, OVRA_SSL_CERT_NAME_MAX))};
}

_rm_handle *_find(const ovra_rm_request *r, unsigned i, _kind k) {
    auto *h = static_cast<_rm_handle *>(rm_handle(r, OVRA_RM_FAM_SSL, i));
    return h && h->magic == _magic && h->kind == k ? h : nullptr;
}
bool _held_other_kind(const ovra_rm_request *r, unsigned i) {
    return rm_handle(r, OVRA_RM_FAM_SSL, i) != nullptr;
}

void _release_object(_rm_handle *h) {
    switch (h->kind) {
        case _kind::context:
            ovra_ssl_delete_ctxt(static_cast<sslContextHndl>(h->object));
            break;
        case _kind::config:
            ovra_ssl_delete_config(static_cast<sslConfigHndl>(h->object));
            break;
        case _kind::connection:
            ovra_ssl_shutdown(h->object);
            break;
        case _kind::cert_item: {
            ssl_cert_delete_owned(h->cert_kind, h->name, h->owner);
            std::lock_guard g(_items_lock);
            _items.erase(_item_key(h->owner, h->cert_kind, h->name));
            break;
        }
    }
}

// Records an object; an object that cannot be recorded is released again.
uint32_t _adopt(ovra_rm_request *r, ovra_rm_response *resp, _kind k, void *obj) {
    if (!obj) return OVRA_RM_OK;
    auto *h = static_cast<_rm_handle *>(ovra_os_calloc(sizeof(_rm_handle)));
    uintptr_t id = 0;
    if (h) {
        *h = {_magic, k, obj, r->client, 0, {}};
        std::lock_guard g(_objects_lock);
        if (ovra_rm_client_add_handle(r->client, OVRA_RM_FAM_SSL, h, &id)) {
            if (_indexed(k)) _objects[obj] = h;
            resp->out[0] = id;
            return OVRA_RM_OK;
        }
        ovra_os_free(h);
    }
    _rm_handle tmp{_magic, k, obj, r->client, 0, {}};
    _release_object(&tmp);
    resp->result = OVRA_SSL_ENOMEM;
    resp->out[0] = 0;
    return OVRA_RM_OK;
}

void _forget(ovra_rm_request *r, _rm_handle *h) {
    ovra_rm_client_remove_handle(r->client, OVRA_RM_FAM_SSL, h);
    h->magic = 0;
    ovra_os_free(h);
}

uint32_t _refuse(const ovra_rm_request *r, unsigned i) {
    return _held_other_kind(r, i) ? OVRA_RM_WRONG_KIND : OVRA_RM_INVALID;
}

}  // namespace

uint32_t ovra_ssl_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    if (!r || !resp) return OVRA_RM_INVALID;
    switch (r->sub_id) {
        case OVRA_SSL_SUB_CREATE_CTXT: {
            sslContextHndl c = ovra_ssl_create_ctxt();
            if (c) c->owner = r->client;
            resp->result = c ? OVRA_SSL_OK : OVRA_SSL_ENOMEM;
            return _adopt(r, resp, _kind::context, c);
        }
        case OVRA_SSL_SUB_CREATE_CONFIG: {
            auto *p = rm_arg<const OVRA_SSL_CONFIG_PARAMS *>(r, 0);
            auto *err = rm_arg<int32_t *>(r, 1);
            if (!p) return OVRA_RM_INVALID;
            int32_t e = 0;
            sslConfigHndl c = ovra_ssl_create_config(*p, &e);
            if (err) *err = e;
            resp->result = e;
            return _adopt(r, resp, _kind::config, c);
        }
        case OVRA_SSL_SUB_SECURE_SOCKET: {
            _rm_handle *cfg = _find(r, 0, _kind::config), *ctx = _find(r, 1, _kind::context);
            if (!cfg) return _refuse(r, 0);
            if (!ctx) return _refuse(r, 1);
            void *s = rm_handle(r, OVRA_RM_FAM_SOCKET, 2);
            if (!s) return OVRA_RM_INVALID;
            int32_t e = 0;
            sslConnHndl c = ovra_ssl_secure_socket(static_cast<sslConfigHndl>(cfg->object),
                                                   static_cast<sslContextHndl>(ctx->object),
                                                   int32_t(reinterpret_cast<intptr_t>(s)), &e);
            if (auto *err = rm_arg<int32_t *>(r, 3)) *err = e;
            resp->result = e;
            return _adopt(r, resp, _kind::connection, c);
        }
        case OVRA_SSL_SUB_CONNECT:
        case OVRA_SSL_SUB_WRITE:
        case OVRA_SSL_SUB_READ:
        case OVRA_SSL_SUB_SHUTDOWN:
        case OVRA_SSL_SUB_PENDING: {
            _rm_handle *h = _find(r, 0, _kind::connection);
            if (!h) return _refuse(r, 0);
            if (r->sub_id == OVRA_SSL_SUB_CONNECT) resp->result = ovra_ssl_connect(h->object);
            if (r->sub_id == OVRA_SSL_SUB_WRITE)
                resp->result = ovra_ssl_write(h->object, rm_arg<const void *>(r, 1), rm_arg<int32_t>(r, 2));
            if (r->sub_id == OVRA_SSL_SUB_READ)
                resp->result = ovra_ssl_read(h->object, rm_arg<void *>(r, 1), rm_arg<int32_t>(r, 2));
            if (r->sub_id == OVRA_SSL_SUB_PENDING) resp->result = ovra_ssl_get_pending_bytes(0, h->object);
            if (r->sub_id == OVRA_SSL_SUB_SHUTDOWN) {
                resp->result = ovra_ssl_shutdown(h->object);
                _forget(r, h);
            }
            return OVRA_RM_OK;
        }
        case OVRA_SSL_SUB_DELETE_CTXT:
        case OVRA_SSL_SUB_DELETE_CONFIG: {
            const _kind k = r->sub_id == OVRA_SSL_SUB_DELETE_CTXT ? _kind::context : _kind::config;
            void *object = nullptr;
            {
                std::lock_guard g(_objects_lock);
                _rm_handle *h = _find(r, 0, k);
                if (!h) return _refuse(r, 0);
                auto it = _objects.find(h->object);
                if (it == _objects.end() || it->second != h) return OVRA_RM_INVALID;  // taken over
                _objects.erase(it);
                object = h->object;
                _forget(r, h);
            }
            if (k == _kind::context) {
                ovra_ssl_delete_ctxt(static_cast<sslContextHndl>(object));
                resp->result = OVRA_SSL_OK;
            } else {
                resp->result = ovra_ssl_delete_config(static_cast<sslConfigHndl>(object));
            }
            return OVRA_RM_OK;
        }
        case OVRA_SSL_SUB_CONFIG: {
            _rm_handle *h = _find(r, 0, _kind::config);
            if (!h) return _refuse(r, 0);
            resp->result = ovra_ssl_config(static_cast<sslConfigHndl>(h->object), rm_arg<uint32_t>(r, 1),
                                           rm_arg<const void *>(r, 2));
            return OVRA_RM_OK;
        }
        case OVRA_SSL_SUB_CERT_STORE: {
            auto kind = rm_arg<uint8_t>(r, 0);
            auto *data = rm_arg<const OVRA_SSL_CERT_DATA *>(r, 1);
            auto *name = rm_arg<const char *>(r, 2);
            if (!data || !name) return OVRA_RM_INVALID;
            resp->result = ssl_cert_store_owned(kind, data, name, r->client);
            if (resp->result != OVRA_SSL_OK) return OVRA_RM_OK;
            auto *h = static_cast<_rm_handle *>(ovra_os_calloc(sizeof(_rm_handle)));
            uintptr_t id = 0;
            if (h) {
                *h = {_magic, _kind::cert_item, nullptr, r->client, kind, {}};
                memcpy(h->name, name, strnlen(name, OVRA_SSL_CERT_NAME_MAX));
                if (ovra_rm_client_add_handle(r->client, OVRA_RM_FAM_SSL, h, &id)) {
                    std::lock_guard g(_items_lock);
                    _items[_item_key(r->client, kind, name)] = h;
                    return OVRA_RM_OK;
                }
                ovra_os_free(h);
            }
            ssl_cert_delete_owned(kind, name, r->client);
            resp->result = OVRA_SSL_ENOMEM;
            return OVRA_RM_OK;
        }
        case OVRA_SSL_SUB_CERT_LOAD: {
            _rm_handle *h = _find(r, 0, _kind::context);
            if (!h) return _refuse(r, 0);
            resp->result = ssl_cert_load_owned(static_cast<sslContextHndl>(h->object), rm_arg<uint8_t>(r, 1),
                                               rm_arg<const char *>(r, 2), r->client);
            return OVRA_RM_OK;
        }
        case OVRA_SSL_SUB_CERT_DELETE: {
            auto kind = rm_arg<uint8_t>(r, 0);
            auto *name = rm_arg<const char *>(r, 1);
            if (!name) return OVRA_RM_INVALID;
            resp->result = ssl_cert_delete_owned(kind, name, r->client);
            if (resp->result == OVRA_SSL_OK) {
                _rm_handle *h = nullptr;
                {
                    std::lock_guard g(_items_lock);
                    auto it = _items.find(_item_key(r->client, kind, name));
                    if (it != _items.end()) {
                        h = it->second;
                        _items.erase(it);
                    }
                }
                if (h) _forget(r, h);
            }
            return OVRA_RM_OK;
        }
        default:
            return OVRA_RM_UNKNOWN;
    }
}

uint32_t ovra_ssl_rm_release(void *handle, void *argument) {
    (void)argument;
    auto *h = static_cast<_rm_handle *>(handle);
    if (!h || h->magic != _magic) return OVRA_RM_INVALID;
    bool owned = true;
    if (_indexed(h->kind)) {
        std::lock_guard g(_objects_lock);
        auto it = _objects.find(h->object);
        owned = it != _objects.end() && it->second == h;
        if (owned) _objects.erase(it);
    }
    // An object a firmware client took over is deleted by that client.
    if (owned) _release_object(h);
    h->magic = 0;
    ovra_os_free(h);
    return 0;
}

void *ovra_ssl_rm_object(void *client, uintptr_t app_id, uint32_t kind) {
    if (kind > uint32_t(_kind::config)) return nullptr;
    auto *h = static_cast<_rm_handle *>(
        ovra_rm_client_find_handle(static_cast<ovra_rm_client *>(client), OVRA_RM_FAM_SSL, app_id));
    return h && h->magic == _magic && h->kind == _kind(kind) ? h->object : nullptr;
}

namespace {

// Takes the application's record of the object (if any) out of its handle
// table; the caller deletes the object.
void _take_over(void *object) {
    _rm_handle *h = nullptr;
    {
        std::lock_guard g(_objects_lock);
        auto it = _objects.find(object);
        if (it == _objects.end()) return;  // the firmware's own object
        h = it->second;
        _objects.erase(it);
    }
    if (ovra_rm_client_remove_handle(static_cast<ovra_rm_client *>(const_cast<void *>(h->owner)),
                                     OVRA_RM_FAM_SSL, h) != 1)
        return;  // the application is being released: its release frees the record only
    h->magic = 0;
    ovra_os_free(h);
}

}  // namespace

int ovra_ssl_rm_delete_config(void *config) {
    if (!config) return OVRA_SSL_EINVAL;
    _take_over(config);
    return ovra_ssl_delete_config(static_cast<sslConfigHndl>(config));
}

int ovra_ssl_rm_delete_ctxt(void *ctxt) {
    if (!ctxt) return OVRA_SSL_EINVAL;
    _take_over(ctxt);
    ovra_ssl_delete_ctxt(static_cast<sslContextHndl>(ctxt));
    return OVRA_SSL_OK;
}
