// The host identity texts over the NV service, one whole-item request at a time.
#include "lwm2m/objects/identity/identity_texts.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_nv.h"
#include "ovra/ovra_os.h"

namespace {

constexpr int kTraceClass = 11;
// An NV request ends within its own bound (10 s per chunk); this is a guard.
constexpr auto kWait = std::chrono::seconds(30);

struct Waiter {
    std::mutex lock;
    std::condition_variable done_cv;
    bool done = false;
    bool ok = false;
};

void on_event(OVRA_NV_HANDLE, uint32_t event, uint16_t, void *data, void *user_data) {
    auto *w = static_cast<Waiter *>(user_data);
    bool ok = false;
    if (event == OVRA_NV_EVENT_READ && data) ok = static_cast<OVRA_NV_READ_EVENT *>(data)->result == 1;
    if (event == OVRA_NV_EVENT_WRITE && data) ok = static_cast<OVRA_NV_WRITE_EVENT *>(data)->result == 1;
    std::lock_guard<std::mutex> g(w->lock);
    w->ok = ok;
    w->done = true;
    w->done_cv.notify_all();
}

// One read (data NULL: into buffer) or write of the whole item.
bool request(uint32_t item, uint8_t *buffer, uint32_t size, bool write) {
    Waiter w;
    OVRA_NV_HANDLE nv = nullptr;
    if (ovra_nv_init(&nv, on_event, &w) != 1 || nv == nullptr) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Failed getting a valid Nv handle");
        return false;
    }
    int rc = write ? ovra_nv_write_req(nv, item, size, buffer) : ovra_nv_read(nv, item, size, buffer);
    bool ok = false;
    if (rc == 1) {
        std::unique_lock<std::mutex> g(w.lock);
        ok = w.done_cv.wait_for(g, kWait, [&] { return w.done; }) && w.ok;
    }
    if (!ok)
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                              write ? "ovra_nv_write error %d" : "ovra_nv_read error %d", rc);
    ovra_nv_deinit(nv);
    return ok;
}

uint32_t item_size(uint32_t item) {
    return item == ZAVEL_NV_IDENTITY_ITEM ? 3 * ZAVEL_NV_TEXT_SIZE
           : item == ZAVEL_NV_HOST_ITEM   ? 6 * ZAVEL_NV_TEXT_SIZE
                                          : 0;
}

// Texts are read and changed one item at a time.
std::mutex g_items;

}  // namespace

int zavel_identity_text_read(uint32_t item, int index, char *out) {
    uint32_t size = item_size(item);
    if (out == nullptr || size == 0 || index < 0 || uint32_t(index + 1) * ZAVEL_NV_TEXT_SIZE > size)
        return -1;
    uint8_t bytes[6 * ZAVEL_NV_TEXT_SIZE] = {};
    std::lock_guard<std::mutex> g(g_items);
    if (!request(item, bytes, size, false)) return -1;
    memcpy(out, bytes + index * ZAVEL_NV_TEXT_SIZE, ZAVEL_NV_TEXT_SIZE);
    out[ZAVEL_NV_TEXT_MAX] = '\0';
    return 0;
}

int zavel_identity_text_write(uint32_t item, int index, const char *text, size_t length) {
    uint32_t size = item_size(item);
    if (text == nullptr || size == 0 || index < 0 || uint32_t(index + 1) * ZAVEL_NV_TEXT_SIZE > size)
        return -1;
    if (length > ZAVEL_NV_TEXT_MAX) return -2;
    uint8_t bytes[6 * ZAVEL_NV_TEXT_SIZE] = {};
    std::lock_guard<std::mutex> g(g_items);
    if (!request(item, bytes, size, false)) return -1;
    uint8_t *slot = bytes + index * ZAVEL_NV_TEXT_SIZE;
    memset(slot, 0, ZAVEL_NV_TEXT_SIZE);
    memcpy(slot, text, length);
    return request(item, bytes, size, true) ? 0 : -1;
}
