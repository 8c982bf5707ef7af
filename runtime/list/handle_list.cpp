#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>

#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"
#include "runtime/os/os_named.h"

namespace {

struct Node {
    void *item;
    Node *next;
};

}  // namespace

struct ovra_list_s {
    ovra_os_mtx mtx = nullptr;
    /* Owner and depth make the lock re-entrant for the task that holds it,
     * whatever the kernel mutex does. */
    std::atomic<std::thread::id> owner{};
    uint32_t depth = 0;
    Node *head = nullptr;
    Node *tail = nullptr;
    int count = 0;
    uint32_t flags = 0;
    OVRA_LIST_CALLBACKS *callbacks = nullptr;
    /* Guarded by _registry_mtx: one reference for being live plus one per
     * caller inside an operation; the last one frees the record. */
    uint32_t refs = 0;
    bool dead = false;
};

namespace {

constinit std::mutex _registry_mtx;
constinit std::unordered_set<ovra_list_s *> *_registry = nullptr;
/* Serialises first-use creation into a caller's list variable. */
constinit std::mutex _create_mtx;

void _free_record(ovra_list_s *l) {
    if (l->mtx != nullptr) ovra_os_mtx_deinit(l->mtx);
    l->~ovra_list_s();
    ovra_os_free(l);
}

int _pin(OVRA_LIST_HANDLE h, bool allow_dead, ovra_list_s **out) {
    if (h == nullptr) return OVRA_LIST_ERR_NULL;
    std::lock_guard<std::mutex> lock(_registry_mtx);
    if (_registry == nullptr || _registry->find(h) == _registry->end()) return OVRA_LIST_ERR_INVALID;
    if (h->dead && !allow_dead) return OVRA_LIST_ERR_INVALID;
    h->refs++;
    *out = h;
    return 0;
}

void _unpin(ovra_list_s *l) {
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(_registry_mtx);
        last = --l->refs == 0;
        if (last) _registry->erase(l);
    }
    if (last) _free_record(l);
}

int _lock(ovra_list_s *l) {
    if (l->mtx == nullptr) return OVRA_LIST_ERR_NO_LOCK;
    std::thread::id self = std::this_thread::get_id();
    if (l->owner.load() == self) {
        l->depth++;
        return 0;
    }
    if (ovra_os_mtx_get(l->mtx, OVRA_OS_WAIT_FOREVER) != OVRA_OS_SUCCESS) return OVRA_LIST_ERR_MUTEX;
    l->owner.store(self);
    l->depth = 1;
    return 0;
}

int _unlock(ovra_list_s *l) {
    if (l->mtx == nullptr) return OVRA_LIST_ERR_NO_LOCK;
    if (l->owner.load() != std::this_thread::get_id() || l->depth == 0) return OVRA_LIST_ERR_MUTEX;
    if (--l->depth == 0) {
        l->owner.store(std::thread::id());
        if (ovra_os_mtx_put(l->mtx) != OVRA_OS_SUCCESS) return OVRA_LIST_ERR_MUTEX;
    }
    return 0;
}

/* A live list, pinned and locked for the scope of one operation. */
class Held {
   public:
    explicit Held(OVRA_LIST_HANDLE h) {
        ovra_list_s *l = nullptr;
        err_ = _pin(h, false, &l);
        if (err_ != 0) return;
        err_ = _lock(l);
        if (err_ == 0 && l->dead) {
            _unlock(l);
            err_ = OVRA_LIST_ERR_INVALID;
        }
        if (err_ != 0) {
            _unpin(l);
            return;
        }
        l_ = l;
    }
    ~Held() {
        if (l_ != nullptr) {
            _unlock(l_);
            _unpin(l_);
        }
    }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    int err() const { return err_; }
    ovra_list_s *operator->() const { return l_; }
    ovra_list_s *get() const { return l_; }

   private:
    ovra_list_s *l_ = nullptr;
    int err_ = 0;
};

void _release_item(ovra_list_s *l, void *item) {
    if ((l->flags & OVRA_LIST_OWNS_ITEMS) == 0) return;
    if (l->callbacks != nullptr && l->callbacks->release != nullptr) {
        l->callbacks->release(item);
    } else {
        ovra_os_free(item);
    }
}

/* Called with the list held: marks it dead and releases its items. The record
 * itself goes when the last pin is dropped. */
void _destroy_held(ovra_list_s *l) {
    {
        std::lock_guard<std::mutex> lock(_registry_mtx);
        l->dead = true;
        l->refs--; /* the live reference; the caller's pin keeps the record */
    }
    Node *n = l->head;
    l->head = l->tail = nullptr;
    l->count = 0;
    while (n != nullptr) {
        Node *next = n->next;
        _release_item(l, n->item);
        ovra_os_free(n);
        n = next;
    }
}

ovra_list_s *_create(uint32_t flags, OVRA_LIST_CALLBACKS *callbacks) {
    void *mem = ovra_os_calloc(sizeof(ovra_list_s));
    if (mem == nullptr) return nullptr;
    auto *l = new (mem) ovra_list_s();
    l->flags = flags;
    l->callbacks = callbacks;
    l->refs = 1;

    if (os_mtx_create(&l->mtx, {{OVRA_OS_ATTR_NAME, "hlist"}}) != OVRA_OS_SUCCESS) {
        _free_record(l);
        return nullptr;
    }

    std::lock_guard<std::mutex> lock(_registry_mtx);
    try {
        if (_registry == nullptr) _registry = new std::unordered_set<ovra_list_s *>();
        _registry->insert(l);
    } catch (...) {
        _free_record(l);
        return nullptr;
    }
    return l;
}

bool _is_live(OVRA_LIST_HANDLE h) {
    std::lock_guard<std::mutex> lock(_registry_mtx);
    return h != nullptr && _registry != nullptr && _registry->find(h) != _registry->end() && !h->dead;
}

/* Unlinks the node at index; the caller holds the list. */
Node *_unlink(ovra_list_s *l, int index) {
    if (index < 0 || index >= l->count) return nullptr;
    Node *prev = nullptr;
    Node *n = l->head;
    for (int i = 0; i < index; i++) {
        prev = n;
        n = n->next;
    }
    (prev != nullptr ? prev->next : l->head) = n->next;
    if (l->tail == n) l->tail = prev;
    l->count--;
    return n;
}

}  // namespace

extern "C" {

int ovra_CreateHandleList(OVRA_LIST_HANDLE *list, uint32_t flags, OVRA_LIST_CALLBACKS *callbacks) {
    if (list == nullptr) return 0;
    std::lock_guard<std::mutex> lock(_create_mtx);
    if (*list != nullptr) return _is_live(*list) ? 1 : 0;
    ovra_list_s *l = _create(flags, callbacks);
    if (l == nullptr) return 0;
    *list = l;
    return 1;
}

int ovra_initHandleList(OVRA_LIST_HANDLE *list) {
    return ovra_CreateHandleList(list, OVRA_LIST_OWNS_ITEMS, nullptr);
}

int ovra_AddHandleIntoList(OVRA_LIST_HANDLE *list, OVRA_LIST_CALLBACKS *callbacks, void *item) {
    if (list == nullptr || item == nullptr) return 0;
    if (*list == nullptr && ovra_CreateHandleList(list, 0x9, callbacks) != 1) return 0;
    return ovra_AddItemIntoList(*list, item) >= 0 ? 1 : 0;
}

int ovra_AddItemIntoList(OVRA_LIST_HANDLE list, void *item) {
    Held l(list);
    if (l.err() != 0) return l.err();
    if (item == nullptr) return OVRA_LIST_ERR_NO_MEMORY;
    auto *n = static_cast<Node *>(ovra_os_calloc(sizeof(Node)));
    if (n == nullptr) return OVRA_LIST_ERR_NO_MEMORY;
    n->item = item;
    (l->tail != nullptr ? l->tail->next : l->head) = n;
    l->tail = n;
    return l->count++;
}

int ovra_FindItemInList(OVRA_LIST_HANDLE list, const void *key) {
    Held l(list);
    if (l.err() != 0) return l.err();
    ovra_list_cmp_fn cmp = l->callbacks != nullptr ? l->callbacks->compare : nullptr;
    int index = 0;
    for (Node *n = l->head; n != nullptr; n = n->next, index++) {
        if (cmp != nullptr ? cmp(key, n->item) == 0 : key == n->item) return index;
    }
    return OVRA_LIST_ERR_NOT_FOUND;
}

void *ovra_GetItemFromList(OVRA_LIST_HANDLE list, int index) {
    Held l(list);
    if (l.err() != 0 || index < 0 || index >= l->count) return nullptr;
    Node *n = l->head;
    for (int i = 0; i < index; i++) n = n->next;
    return n->item;
}

int ovra_DeleteItemFromList(OVRA_LIST_HANDLE list, int index) {
    Held l(list);
    if (l.err() != 0) return l.err();
    Node *n = _unlink(l.get(), index);
    if (n == nullptr) return OVRA_LIST_ERR_NOT_FOUND;
    _release_item(l.get(), n->item);
    ovra_os_free(n);
    return l->count;
}

void *ovra_PullItemFromList(OVRA_LIST_HANDLE list, int index) {
    Held l(list);
    if (l.err() != 0) return nullptr;
    Node *n = _unlink(l.get(), index);
    if (n == nullptr) return nullptr;
    void *item = n->item;
    ovra_os_free(n);
    return item;
}

int ovra_list_item_count(OVRA_LIST_HANDLE list) {
    Held l(list);
    return l.err() != 0 ? 0 : l->count;
}

int ovra_list_lock(OVRA_LIST_HANDLE list) {
    ovra_list_s *l = nullptr;
    int err = _pin(list, false, &l);
    if (err != 0) return err;
    err = _lock(l);
    if (err == 0 && l->dead) {
        _unlock(l);
        err = OVRA_LIST_ERR_INVALID;
    }
    if (err != 0) _unpin(l);
    return err; /* on success the pin stays until the unlock */
}

int ovra_list_unlock(OVRA_LIST_HANDLE list) {
    /* A list destroyed by its lock holder is still unlocked here. */
    ovra_list_s *l = nullptr;
    int err = _pin(list, true, &l);
    if (err != 0) return err;
    err = _unlock(l);
    if (err == 0) _unpin(l); /* the pin of the matching lock */
    _unpin(l);
    return err;
}

int ovra_list_destroy(OVRA_LIST_HANDLE *list) {
    if (list == nullptr) return OVRA_LIST_ERR_NULL;
    Held l(*list);
    if (l.err() != 0) return l.err();
    _destroy_held(l.get());
    *list = nullptr;
    return 0;
}

int ovra_list_remove_locked(OVRA_LIST_HANDLE *list) {
    if (list == nullptr || *list == nullptr) return OVRA_LIST_ERR_NULL;
    Held l(*list);
    if (l.err() != 0) return l.err();
    if (l->count > 0) return -1;
    _destroy_held(l.get());
    *list = nullptr;
    return 0;
}

int ovra_list_remove_item(OVRA_LIST_HANDLE *list, void *item) {
    if (list == nullptr) return 0;
    OVRA_LIST_HANDLE h = *list;
    if (ovra_list_lock(h) != 0) return 0;
    int index = ovra_FindItemInList(h, item);
    int deleted = index >= 0 && ovra_DeleteItemFromList(h, index) >= 0 ? 1 : 0;
    ovra_list_unlock(h);
    return deleted;
}

int ovra_list_get_callbacks(OVRA_LIST_HANDLE list, ovra_list_cmp_fn *compare, ovra_list_free_fn *release) {
    Held l(list);
    if (l.err() != 0) return 0;
    OVRA_LIST_CALLBACKS *cb = l->callbacks;
    if (compare != nullptr) *compare = cb != nullptr ? cb->compare : nullptr;
    if (release != nullptr) *release = cb != nullptr ? cb->release : nullptr;
    return 1;
}

int ovra_list_set_callbacks(OVRA_LIST_HANDLE list, ovra_list_cmp_fn compare, ovra_list_free_fn release) {
    Held l(list);
    if (l.err() != 0) return 0;
    if (l->callbacks != nullptr) {
        l->callbacks->compare = compare;
        l->callbacks->release = release;
    }
    return 1;
}

int ovra_list_cmp_pair(const void *a, const void *b) {
    if (a == nullptr || b == nullptr) return -1;
    uint32_t x[2];
    uint32_t y[2];
    memcpy(x, a, sizeof x);
    memcpy(y, b, sizeof y);
    return x[0] == y[0] && x[1] == y[1] ? 0 : -1;
}

}  // extern "C"
