#include <stddef.h>

#include <mutex>

#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"

static_assert(offsetof(OVRA_CHAIN_NODE, next) == 8, "next pointer is the third 32-bit word, widened");

namespace {

constinit std::mutex _prio_mtx;
constinit OVRA_PRIO_NODE *_prio_heads[OVRA_PRIO_LIST_COUNT] = {};

}  // namespace

extern "C" {

void ovra_chain_free(void *first) {
    auto *node = static_cast<OVRA_CHAIN_NODE *>(first);
    while (node != nullptr) {
        OVRA_CHAIN_NODE *next = node->next;
        ovra_os_free(node);
        node = next;
    }
}

void ovra_prio_list_insert(uint32_t index, void *node) {
    if (index >= OVRA_PRIO_LIST_COUNT || node == nullptr) return;
    auto *n = static_cast<OVRA_PRIO_NODE *>(node);
    std::lock_guard<std::mutex> lock(_prio_mtx);
    OVRA_PRIO_NODE *prev = nullptr;
    OVRA_PRIO_NODE *at = _prio_heads[index];
    /* Behind every node of equal or higher priority. */
    while (at != nullptr && at->priority >= n->priority) {
        prev = at;
        at = at->next;
    }
    n->prev = prev;
    n->next = at;
    if (at != nullptr) at->prev = n;
    if (prev != nullptr) {
        prev->next = n;
    } else {
        _prio_heads[index] = n;
    }
}

OVRA_PRIO_NODE *ovra_prio_list_head(uint32_t index) {
    if (index >= OVRA_PRIO_LIST_COUNT) return nullptr;
    std::lock_guard<std::mutex> lock(_prio_mtx);
    return _prio_heads[index];
}

}  // extern "C"
