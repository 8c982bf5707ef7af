#include "lwm2m/agent/util/agent_lookups.h"

#include <string.h>

#include <mutex>
#include <vector>

#include "lwm2m/core/model/lwm2m_named_entries.h"
#include "ovra/ovra_os.h"

namespace {

std::mutex shared_text_lock;
char shared_text[ZAVEL_LWM2M_SHARED_TEXT_SIZE];

bool node_ok(const XmlDocument *doc, int node) {
    return doc != nullptr && node >= 0 && static_cast<size_t>(node) < doc->nodes.size();
}

}  // namespace

int zavel_lwm2m_utils_find_record(const void *records, size_t record_size, int count, uint32_t first,
                                  uint32_t second) {
    if (records == nullptr || record_size < 2 * sizeof(uint32_t) || count <= 0 || count > 255) return -1;
    const auto *base = static_cast<const uint8_t *>(records);
    for (int i = 0; i < count; i++) {
        uint32_t words[2];
        memcpy(words, base + static_cast<size_t>(i) * record_size, sizeof words);
        if (words[0] == first && words[1] == second) return i;
    }
    return -1;
}

uintptr_t zavel_lwm2m_init_find_named_entry(const char *name, int len, int id) {
    if (name == nullptr || len <= 0 || id < 0) return 0;
    for (const lwm2m_named_entry &e : lwm2m_named_entry_table) {
        if (e.name != nullptr && strncmp(e.name, name, static_cast<size_t>(len)) == 0 && e.id == id)
            return e.value;
    }
    return 0;
}

int zavel_lwm2m_utils_find_item(const XmlDocument *doc, int node, const char *name,
                                const zavel_lwm2m_xml_attribute **entry) {
    if (!node_ok(doc, node) || name == nullptr || entry == nullptr || *entry != nullptr) return -1;
    for (const zavel_lwm2m_xml_attribute &a : doc->nodes[static_cast<size_t>(node)].attributes) {
        if (a.first == name) {
            *entry = &a;
            return 1;
        }
    }
    return 0;
}

int zavel_lwm2m_utils_find_named_item(const XmlDocument *doc, int node, const char *tag, int n, int *child) {
    if (!node_ok(doc, node) || tag == nullptr || n < 0 || child == nullptr || *child != -1) return -1;
    std::vector<int> named = xml_children_named(*doc, node, tag);
    if (static_cast<size_t>(n) >= named.size()) return 0;
    *child = named[static_cast<size_t>(n)];
    return 1;
}

int zavel_lwm2m_utils_find_item_by_name(const XmlDocument *doc, int node, const char *tag, int **children,
                                        int *count) {
    if (!node_ok(doc, node) || tag == nullptr || children == nullptr || *children != nullptr ||
        count == nullptr)
        return -1;
    std::vector<int> named = xml_children_named(*doc, node, tag);
    *count = 0;
    if (named.empty()) return 1;
    auto *array = static_cast<int *>(ovra_os_malloc(named.size() * sizeof(int)));
    if (array == nullptr) return 0;
    memcpy(array, named.data(), named.size() * sizeof(int));
    *children = array;
    *count = static_cast<int>(named.size());
    return 1;
}

void zavel_lwm2m_utils_set_shared_text(const char *text) {
    std::lock_guard lk(shared_text_lock);
    memset(shared_text, 0, sizeof shared_text);
    if (text != nullptr) strncpy(shared_text, text, sizeof shared_text);
}

void zavel_lwm2m_utils_copy_shared_text(char *buffer) {
    if (buffer == nullptr) return;
    memset(buffer, 0, ZAVEL_LWM2M_SHARED_TEXT_SIZE);
    std::lock_guard lk(shared_text_lock);
    memcpy(buffer, shared_text, ZAVEL_LWM2M_SHARED_TEXT_SIZE);
}
