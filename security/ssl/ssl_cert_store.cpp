// The certificate store: CA lists, client certificate and key pairs and
// pre-shared keys kept in memory under a kind and a name, newest first. Each
// item belongs to an owner (the firmware, or one customer application): an
// owner finds, loads and deletes only its own items. Which items a context
// selected and loaded is kept in the context, so two contexts load the same
// item each for itself.
#include <string.h>

#include <wolfssl/options.h>
#include <wolfssl/ssl.h>

#include <mutex>

#include "ovra/ovra_os.h"
#include "security/ssl/ssl_internal.h"

namespace {

// One struct serves all kinds. It comes from zeroed memory, so unused pointers are null and count
// is 0, which lets _free_item take an item that was only partly filled.
struct _item {
    uint8_t kind;
    char name[OVRA_SSL_CERT_NAME_MAX + 1];
    const void *owner;
    // Contexts remember this number and not a pointer, so an item deleted after its selection is
    // simply not found any more.
    uint32_t id;
    // kind 0: count blocks of {descriptor, bytes}; kind 1: cert and key; kind 2: text
    uint32_t count;
    OVRA_SSL_CERT_DESC *certs[OVRA_SSL_CA_MAX];
    uint8_t *cert;
    uint32_t cert_len;
    uint8_t *key;
    uint32_t key_len;
    _item *next;  // older
    _item *prev;  // newer
};

// The helpers below that walk or change the list do not lock; their callers hold this. It is not
// recursive, so a function holding it must not call one that takes it.
std::mutex _lock;  // the list and every item in it
_item *_head = nullptr;
_item *_tail = nullptr;
uint32_t _next_id = 1;

void _free_item(_item *it) {
    // count grows only after a block was allocated, so this frees exactly what exists.
    for (uint32_t i = 0; i < it->count; i++) ovra_os_free(it->certs[i]);
    // Key bytes and pre-shared keys are overwritten before their memory goes back to the heap.
    if (it->key) memset(it->key, 0, it->key_len);
    ovra_os_free(it->cert);
    ovra_os_free(it->key);
    ovra_os_free(it);
}

// Newest item of the kind and owner; with a name, that name (40 characters).
_item *_find(uint8_t kind, const char *name, const void *owner) {
    // The list runs from newest to oldest, so a null name yields the newest item of that kind.
    // Owners are compared as pointers, null being an owner of its own. The result may be used only
    // while the lock is held.
    for (_item *it = _head; it; it = it->next)
        if (it->kind == kind && it->owner == owner &&
            (!name || strncmp(it->name, name, OVRA_SSL_CERT_NAME_MAX) == 0))
            return it;
    return nullptr;
}

_item *_by_id(uint32_t id) {
    // No owner check is needed: ssl_cert_load_owned puts a number into a context only after
    // finding the item under its owner.
    for (_item *it = _head; it; it = it->next)
        if (it->id == id) return it;
    return nullptr;
}

void _unlink(_item *it) {
    // A missing neighbour means the item was at that end, so the head or tail moves instead. The
    // item's own links stay as they were and it is not freed.
    if (it->prev)
        it->prev->next = it->next;
    else
        _head = it->next;
    if (it->next)
        it->next->prev = it->prev;
    else
        _tail = it->prev;
}

uint8_t *_copy(const uint8_t *src, uint32_t n) {
    auto *d = static_cast<uint8_t *>(ovra_os_malloc(n));
    if (d) memcpy(d, src, n);
    return d;
}

// Copies the caller's data into the item. A failure can leave it partly filled;
// ssl_cert_store_owned then frees it with what it got so far.
int _fill(_item *it, uint8_t kind, const OVRA_SSL_CERT_DATA *d) {
    switch (kind) {
        case OVRA_SSL_CERT_CA: {
            uint32_t n = d->u.ca.count;
            if (n == 0 || n > OVRA_SSL_CA_MAX) return OVRA_SSL_ERROR;
            // All entries are checked before the first allocation, so a bad one in the middle
            // costs no copying.
            for (uint32_t i = 0; i < n; i++) {
                const OVRA_SSL_CERT_DESC *c = d->u.ca.certs[i];
                if (!c || !c->data || c->length == 0) return OVRA_SSL_ERROR;
            }
            for (uint32_t i = 0; i < n; i++) {
                const OVRA_SSL_CERT_DESC *c = d->u.ca.certs[i];
                // Descriptor and bytes share one allocation, with the bytes right after the
                // descriptor, so a single free releases both and data must never be freed
                // separately.
                auto *block =
                    static_cast<OVRA_SSL_CERT_DESC *>(ovra_os_malloc(sizeof(OVRA_SSL_CERT_DESC) + c->length));
                if (!block) return OVRA_SSL_ENOMEM;
                auto *bytes = reinterpret_cast<uint8_t *>(block + 1);
                memcpy(bytes, c->data, c->length);
                block->data = bytes;
                block->length = c->length;
                it->certs[it->count++] = block;
            }
            return OVRA_SSL_OK;
        }
        case OVRA_SSL_CERT_CLIENT:
            if (!d->u.client.cert || !d->u.client.cert_len) return OVRA_SSL_ERROR;
            if (!d->u.client.key || !d->u.client.key_len) return OVRA_SSL_ERROR;
            if (!(it->cert = _copy(d->u.client.cert, d->u.client.cert_len))) return OVRA_SSL_ENOMEM;
            it->cert_len = d->u.client.cert_len;
            if (!(it->key = _copy(d->u.client.key, d->u.client.key_len))) return OVRA_SSL_ENOMEM;
            it->key_len = d->u.client.key_len;
            return OVRA_SSL_OK;
        case OVRA_SSL_CERT_PSK:
            if (!d->u.psk.text || !d->u.psk.length) return OVRA_SSL_ERROR;
            if (!(it->key = _copy(d->u.psk.text, d->u.psk.length))) return OVRA_SSL_ENOMEM;
            it->key_len = d->u.psk.length;
            return OVRA_SSL_OK;
        default:
            return OVRA_SSL_EINVAL;
    }
}

// The format of a buffer: PEM when it holds "-----".
int _format(const uint8_t *data, uint32_t n) {
    static const char marker[] = "-----";
    // Written as i + 5 <= n because n - 5 would wrap for buffers shorter than five bytes.
    for (uint32_t i = 0; i + 5 <= n; i++)
        if (memcmp(data + i, marker, 5) == 0) return WOLFSSL_FILETYPE_PEM;
    return WOLFSSL_FILETYPE_ASN1;
}

// PEM readers stop at the first zero byte; a stored terminator is not data.
long _pem_len(const uint8_t *data, uint32_t n) {
    while (n && data[n - 1] == 0) n--;
    return long(n);
}

int _load(WOLFSSL_CTX *ctx, const _item *it) {
    char err[80];
    switch (it->kind) {
        case OVRA_SSL_CERT_CA:
            // Each CA entry may have its own format. Trailing zeros are cut only from PEM, as a
            // zero can be a genuine last byte of binary ASN.1. Loading stops at the first entry
            // that fails; those before it stay in the context.
            for (uint32_t i = 0; i < it->count; i++) {
                const OVRA_SSL_CERT_DESC *c = it->certs[i];
                int fmt = _format(c->data, c->length);
                long n = fmt == WOLFSSL_FILETYPE_PEM ? _pem_len(c->data, c->length) : long(c->length);
                int r = wolfSSL_CTX_load_verify_buffer(ctx, c->data, n, fmt);
                if (r != WOLFSSL_SUCCESS) {
                    SSL_LOG(TL_ERROR, "Load CA Error: %s (%d)\n", wolfSSL_ERR_error_string(unsigned(r), err),
                            r);
                    // The translation counts some wolfSSL codes as OK, but at this point the load
                    // has failed, so such a code becomes OVRA_SSL_ERROR.
                    return ovra_ssl_translate_return_code(r) == OVRA_SSL_OK
                               ? OVRA_SSL_ERROR
                               : ovra_ssl_translate_return_code(r);
                }
            }
            return OVRA_SSL_OK;
        case OVRA_SSL_CERT_CLIENT: {
            // Unlike CA entries, the client certificate and key are always read as PEM; their
            // format is not detected.
            int r = wolfSSL_CTX_use_certificate_buffer(ctx, it->cert, _pem_len(it->cert, it->cert_len),
                                                       WOLFSSL_FILETYPE_PEM);
            if (r != WOLFSSL_SUCCESS) {
                SSL_LOG(TL_ERROR, "Use Cert Error: %s (%d)\n", wolfSSL_ERR_error_string(unsigned(r), err), r);
                return OVRA_SSL_ERROR;
            }
            r = wolfSSL_CTX_use_PrivateKey_buffer(ctx, it->key, _pem_len(it->key, it->key_len),
                                                  WOLFSSL_FILETYPE_PEM);
            if (r != WOLFSSL_SUCCESS) {
                SSL_LOG(TL_ERROR, "Use Key Error: %s (%d)\n", wolfSSL_ERR_error_string(unsigned(r), err), r);
                return OVRA_SSL_ERROR;
            }
            return OVRA_SSL_OK;
        }
        case OVRA_SSL_CERT_PSK:
            return OVRA_SSL_OK;  // read by the PSK callback at handshake time
        default:
            SSL_LOG(TL_ERROR, "_ovra_ssl_cert_item_load: cmd unknown");
            return OVRA_SSL_ERROR;
    }
}

}  // namespace

int ssl_cert_store_owned(uint8_t kind, const OVRA_SSL_CERT_DATA *data, const char *name, const void *owner) {
    if (!data || !name) return OVRA_SSL_EINVAL;
    if (kind > OVRA_SSL_CERT_PSK) return OVRA_SSL_EINVAL;
    std::lock_guard g(_lock);
    // An existing name is refused, not replaced: delete it first. The check and the insertion
    // happen under one lock, so two tasks cannot both add the same name.
    if (_find(kind, name, owner)) return OVRA_SSL_EINVAL;
    auto *it = static_cast<_item *>(ovra_os_calloc(sizeof(_item)));
    if (!it) return OVRA_SSL_ENOMEM;
    it->kind = kind;
    // Longer names are cut to OVRA_SSL_CERT_NAME_MAX, and the zeroed memory supplies the
    // terminator. _find compares the same number of characters, so two names that differ only
    // beyond it are the same name.
    memcpy(it->name, name, strnlen(name, OVRA_SSL_CERT_NAME_MAX));
    it->owner = owner;
    // Filled before it is linked in, so a failed item never shows up in the list.
    int r = _fill(it, kind, data);
    if (r != OVRA_SSL_OK) {
        _free_item(it);
        return r;
    }
    it->id = _next_id++;
    it->next = _head;
    if (_head) _head->prev = it;
    _head = it;
    if (!_tail) _tail = it;
    return OVRA_SSL_OK;
}

int ssl_cert_load_owned(sslContextHndl ctx, uint8_t kind, const char *name, const void *owner) {
    if (!ctx || !name) return OVRA_SSL_EINVAL;
    uint32_t id;
    {
        // The lock covers only the lookup and must be free again before ssl_cert_item_load, which
        // takes it itself; holding it across that call would deadlock.
        std::lock_guard g(_lock);
        _item *it = _find(kind, name, owner);
        if (!it) return OVRA_SSL_ENOITEM;
        id = it->id;
    }
    int slot = -1;
    // Selecting the same item again reuses its slot, so repeated calls do not use up the
    // SSL_CTX_SELECT_MAX places.
    for (int i = 0; i < ctx->selected_count; i++)
        if (ctx->selected[i] == id) slot = i;
    if (slot < 0) {
        if (ctx->selected_count >= SSL_CTX_SELECT_MAX) return OVRA_SSL_ENOMEM;
        slot = ctx->selected_count++;
        ctx->selected[slot] = id;
        ctx->loaded[slot] = 0;
    }
    // Without a wolfSSL context yet, only the selection is recorded and the call succeeds; an
    // unusable certificate shows up when it is loaded later.
    if (!ctx->ctx) return OVRA_SSL_OK;
    return ssl_cert_item_load(ctx, id);
}

int ssl_cert_item_load(sslContextHndl ctx, uint32_t id) {
    if (!ctx || !ctx->ctx) return OVRA_SSL_EINVAL;
    int slot = -1;
    for (int i = 0; i < ctx->selected_count; i++)
        if (ctx->selected[i] == id) slot = i;
    if (slot < 0) return OVRA_SSL_EINVAL;
    // Each context loads an item once; repeated calls end here without touching the store.
    if (ctx->loaded[slot]) return OVRA_SSL_OK;
    std::lock_guard g(_lock);
    _item *it = _by_id(id);
    // The item was deleted between its selection and this load.
    if (!it) return OVRA_SSL_ENOITEM;
    ctx->loaded[slot] = 1;
    return _load(ctx->ctx, it);
}

int ssl_cert_delete_owned(uint8_t kind, const char *name, const void *owner) {
    if (!name) return OVRA_SSL_ERROR;
    std::lock_guard g(_lock);
    _item *it = _find(kind, name, owner);
    if (!it) return OVRA_SSL_ERROR;
    // Unlinked before it is freed, so the list never points to freed memory. A context that
    // selected the item but has not loaded it gets OVRA_SSL_ENOITEM from ssl_cert_item_load.
    _unlink(it);
    _free_item(it);
    return OVRA_SSL_OK;
}

void ssl_cert_delete_all_of(const void *owner) {
    std::lock_guard g(_lock);
    for (_item *it = _head; it;) {
        // Saved first, because the item may be freed before the loop moves on.
        _item *next = it->next;
        if (it->owner == owner) {
            _unlink(it);
            _free_item(it);
        }
        it = next;
    }
}

// Copies the owner's newest pre-shared key to out while the lock is held, so a delete cannot free
// it midway. Returns the number of bytes, 0 when there is none. A stored "abc" with its terminator
// has length 4 and yields 3. The key is cut to size, and no terminator is written.
uint32_t ssl_store_psk(const void *owner, char *out, uint32_t size) {
    std::lock_guard g(_lock);
    _item *it = _find(OVRA_SSL_CERT_PSK, nullptr, owner);
    if (!it || !it->key || !it->key_len) return 0;
    uint32_t n = it->key_len;
    while (n && it->key[n - 1] == 0) n--;  // a stored terminator is not part of the key
    if (n > size) n = size;
    memcpy(out, it->key, n);
    return n;
}

bool ssl_store_has_psk(const void *owner) {
    std::lock_guard g(_lock);
    _item *it = _find(OVRA_SSL_CERT_PSK, nullptr, owner);
    return it && it->key && it->key_len;
}

int ovra_ssl_cert_store(uint8_t kind, OVRA_SSL_CERT_DATA data, const char *name) {
    // The store keeps its own copies, so the caller may release its buffers after the call. A null
    // owner marks the firmware's items.
    return ssl_cert_store_owned(kind, &data, name, nullptr);
}

int ovra_ssl_cert_load(sslContextHndl ctx, uint8_t kind, const char *name) {
    // Looks among the items of the context's owner, whereas storing and deleting through this
    // interface use the null owner. A null context is refused by the called function.
    return ssl_cert_load_owned(ctx, kind, name, ctx ? ctx->owner : nullptr);
}

int ovra_ssl_cert_item_delete(uint8_t kind, const char *name) {
    return ssl_cert_delete_owned(kind, name, nullptr);
}
