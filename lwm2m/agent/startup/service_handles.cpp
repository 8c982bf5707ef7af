#include "lwm2m/agent/startup/service_handles.h"

#include <string.h>

#include <mutex>

#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/os/agent_os.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_nv.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr uint32_t kNvDone = 0x1;
constexpr uint8_t kGnssByAgent = 2;

template <class T>
T slot_handle(int kind) {
    return reinterpret_cast<T>(zavel_lwm2m_init_get_task_handle(nullptr, kind));
}

bool store(int kind, const void *handle) {
    return setTaskLwm2mHandle(nullptr, kind, reinterpret_cast<uintptr_t>(handle)) == 0;
}

// The NV service's answer, on its thread: the status for the waiting task.
void nv_callback(OVRA_NV_HANDLE, uint32_t event, uint16_t, void *data, void *user) {
    auto task = static_cast<ovra_os_task>(user);
    if (!data || (event != OVRA_NV_EVENT_READ && event != OVRA_NV_EVENT_WRITE)) return;
    uint32_t item = event == OVRA_NV_EVENT_READ ? static_cast<OVRA_NV_READ_EVENT *>(data)->item_id
                                                : static_cast<OVRA_NV_WRITE_EVENT *>(data)->item_id;
    uint32_t result = event == OVRA_NV_EVENT_READ ? static_cast<OVRA_NV_READ_EVENT *>(data)->result
                                                  : static_cast<OVRA_NV_WRITE_EVENT *>(data)->result;
    if (item < LWM2M_NV_TEXT_ITEM || item > LWM2M_NV_SECTION_ITEM) {
        ZAVEL_LOG(2, "Error updating NV Data %x", unsigned(item));
        return;
    }
    zavel_lwm2m_init_set_nv_last_result(task, result == 1 ? 0 : -1);
    auto ev = reinterpret_cast<ovra_os_ev>(zavel_lwm2m_init_get_task_handle(task, LWM2M_HANDLE_NV_EVENT));
    if (ev) ovra_os_ev_set(ev, kNvDone, OVRA_OS_EV_OR);
}

// The slot-3 handle, opened for this call when missing (*opened 1).
OVRA_NV_HANDLE nv_handle(bool *opened) {
    *opened = false;
    if (auto h = slot_handle<OVRA_NV_HANDLE>(LWM2M_HANDLE_NV)) return h;
    if (zavel_lwm2m_utils_nv_init() != 0) {
        ZAVEL_LOG(2, "Failed setting up nv handle");
        return nullptr;
    }
    *opened = true;
    return slot_handle<OVRA_NV_HANDLE>(LWM2M_HANDLE_NV);
}

void nv_release(bool opened) {
    if (opened && zavel_lwm2m_utils_nv_deinit() != 0) ZAVEL_LOG(2, "Failed deinitializing nv handler");
}

// Issues a request and waits for its status. A request left without an
// answer is dropped with the handle, so that no late answer reaches the
// caller's buffer.
int nv_request(bool read, uint32_t item, uint32_t size, uint8_t *buffer) {
    bool opened = false;
    OVRA_NV_HANDLE h = nv_handle(&opened);
    auto ev = slot_handle<ovra_os_ev>(LWM2M_HANDLE_NV_EVENT);
    if (!h || !ev) {
        ZAVEL_LOG(2, "Failed getting a valid Nv handle");
        return -1;
    }
    uint32_t bits = 0;
    zavel_lwm2m_utils_os_wait_event_for(ev, kNvDone, &bits, 0);  // a stale bit
    zavel_lwm2m_init_set_nv_last_result(nullptr, -1);
    int sent = read ? ovra_nv_read(h, item, size, buffer) : ovra_nv_write_req(h, item, size, buffer);
    int32_t status = -1;
    if (sent != 1) {
        ZAVEL_LOG(2, read ? "ovra_nv_read error %d" : "ovra_nv_write error %d", sent);
    } else if (zavel_lwm2m_utils_os_wait_event_for(ev, kNvDone, &bits, LWM2M_NV_WAIT_MS) != 0) {
        ZAVEL_LOG(2, "nv %s of item %u not answered", read ? "read" : "write", unsigned(item));
        zavel_lwm2m_utils_nv_deinit();
        return -1;
    } else {
        zavel_lwm2m_init_get_nv_last_result(nullptr, &status);
    }
    nv_release(opened);
    return status;
}

uint32_t item_size(uint32_t item) {
    bool opened = false;
    OVRA_NV_HANDLE h = nv_handle(&opened);
    uint32_t size = h ? ovra_nv_item_lookup(h, item) : 0;
    nv_release(opened);
    return size;
}

// Reads the item, lets edit change the slot at offset, writes it back.
template <class Edit>
int edit_slot(uint32_t item, size_t offset, Edit edit) {
    uint8_t *bytes = nullptr;
    uint32_t size = 0;
    int rc = zavel_lwm2m_utils_nv_read_item(&bytes, &size, item, 0);
    if (rc == 0 && offset + LWM2M_NV_TEXT_SLOT > size) rc = -1;
    if (rc == 0) {
        edit(reinterpret_cast<char *>(bytes + offset));
        rc = zavel_lwm2m_utils_nv_write_item(bytes, size, item, 0);
    }
    ovra_os_free(bytes);
    return rc;
}

int read_slot(uint32_t item, size_t offset, char *buffer) {
    uint8_t *bytes = nullptr;
    uint32_t size = 0;
    int rc = zavel_lwm2m_utils_nv_read_item(&bytes, &size, item, 0);
    if (rc == 0 && offset < size) {
        size_t n = size - offset < LWM2M_NV_TEXT_SLOT ? size - offset : LWM2M_NV_TEXT_SLOT;
        memcpy(buffer, bytes + offset, n);
        buffer[n < LWM2M_NV_TEXT_SLOT ? n : LWM2M_NV_TEXT_SLOT - 1] = '\0';
    } else if (rc == 0) {
        rc = -1;
    }
    ovra_os_free(bytes);
    return rc;
}

void put_text(char *slot, const char *text) {
    memset(slot, 0, LWM2M_NV_TEXT_SLOT);
    memcpy(slot, text, strnlen(text, LWM2M_NV_TEXT_SLOT - 1));
}

std::mutex s_location_lock;
OVRA_GNSS_POSITION s_location{};
bool s_location_set = false;
// The enabled status the start found, to be given back by the stop.
uint8_t s_gnss_status = 0;

}  // namespace

int zavel_lwm2m_utils_atp_init(void) {
    if (slot_handle<void *>(LWM2M_HANDLE_ATP)) return 0;
    OVRA_ATP_HANDLE h = nullptr;
    if (ovra_atp_get_atp_handle(&h) != 1) {
        ZAVEL_LOG(2, "ovra_atp_get_atp_handle failed");
        return -1;
    }
    if (!h) {
        ZAVEL_LOG(2, "ovra_atp_get_atp_handle failed - Not well initialized");
        return -1;
    }
    return store(LWM2M_HANDLE_ATP, h) ? 0 : -1;
}

int zavel_lwm2m_utils_fota_init(ovra_fota_cb callback, int type) {
    if (type != 0 && type != 1) {
        ZAVEL_LOG(2, "bad fotaType");
        return -2;
    }
    int kind = type == 0 ? LWM2M_HANDLE_FOTA_1 : LWM2M_HANDLE_FOTA_2;
    if (slot_handle<void *>(kind)) return 0;
    OVRA_FOTA_HANDLE h = nullptr;
    if (ovra_fota_init(&h, callback, nullptr) != 1) {
        ZAVEL_LOG(2, "ovra_fota_init failed");
        return -1;
    }
    if (!h) {
        ZAVEL_LOG(2, "ovra_fota_init failed - Not well initialized");
        return -1;
    }
    if (!store(kind, h)) {
        ZAVEL_LOG(2, "zavel_lwm2m_utils_fota_init: Not able to store handle value");
        ovra_fota_deinit(h);
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_fota_deinit(void) {
    auto h = slot_handle<OVRA_FOTA_HANDLE>(LWM2M_HANDLE_FOTA_1);
    if (!h) return 0;
    store(LWM2M_HANDLE_FOTA_1, nullptr);
    if (ovra_fota_deinit(h) != 1) {
        ZAVEL_LOG(2, "ovra_fota_deinit failed!");
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_nv_init(void) {
    if (slot_handle<void *>(LWM2M_HANDLE_NV)) return 0;
    ovra_os_task self = ovra_os_taskCurrent();
    if (!self) {
        ZAVEL_LOG(2, "zavel_lwm2m_utils_nv_init failed - NULL data ptr");
        return -1;
    }
    ovra_os_ev ev = nullptr;
    OVRA_NV_HANDLE h = nullptr;
    if (zavel_lwm2m_utils_os_ev_init(&ev) != 0) return -1;
    if (ovra_nv_init(&h, nv_callback, self) != 1 || !h) {
        ZAVEL_LOG(2, "ovra_nv_init failed - Not well initialized");
        zavel_lwm2m_utils_os_ev_deinit(ev);
        return -1;
    }
    if (!store(LWM2M_HANDLE_NV_EVENT, ev) || !store(LWM2M_HANDLE_NV, h)) {
        store(LWM2M_HANDLE_NV, nullptr);
        store(LWM2M_HANDLE_NV_EVENT, nullptr);
        ovra_nv_deinit(h);
        zavel_lwm2m_utils_os_ev_deinit(ev);
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_nv_deinit(void) {
    int rc = 0;
    if (auto h = slot_handle<OVRA_NV_HANDLE>(LWM2M_HANDLE_NV)) {
        if (ovra_nv_deinit(h) != 1) {
            ZAVEL_LOG(2, "ovra_nv_deinit deinit failed!");
            rc = -1;
        }
        if (!store(LWM2M_HANDLE_NV, nullptr)) {
            ZAVEL_LOG(2, "nv deinit failed - not able to reset stored handle value");
            rc = -1;
        }
    }
    if (auto ev = slot_handle<ovra_os_ev>(LWM2M_HANDLE_NV_EVENT)) {
        if (zavel_lwm2m_utils_os_ev_deinit(ev) != 0) {
            ZAVEL_LOG(2, "nvOS deinit failed!");
            rc = -1;
        }
        if (!store(LWM2M_HANDLE_NV_EVENT, nullptr)) {
            ZAVEL_LOG(2, "nvOS deinit failed - not able to reset stored handle value");
            rc = -1;
        }
    }
    return rc;
}

int zavel_lwm2m_utils_map_result(int result) {
    switch (result) {
        case 0:
            return 1;
        case -1:
        case -5:
            return 0;
        case -2:
            return -1;
        case -3:
            return -2;
        default:
            ZAVEL_LOG(3, "Unclassified error: %d", result);
            return 0;
    }
}

int zavel_lwm2m_utils_nv_read_item(uint8_t **out, uint32_t *size, uint32_t item, int flag) {
    if (!out || !size) {
        ZAVEL_LOG(2, "Invalid argument(s)");
        return flag == 1 ? zavel_lwm2m_utils_map_result(-2) : -2;
    }
    *out = nullptr;
    uint32_t n = item_size(item);
    int rc = -1;
    auto *buffer = n ? static_cast<uint8_t *>(ovra_os_calloc(n)) : nullptr;
    if (n == 0) {
        ZAVEL_LOG(2, "Invalid nv Item %d size %d", int(item), 0);
    } else if (buffer && (rc = nv_request(true, item, n, buffer)) == 0) {
        *out = buffer;
        *size = n;
        buffer = nullptr;
    }
    ovra_os_free(buffer);
    return flag == 1 ? zavel_lwm2m_utils_map_result(rc) : rc;
}

int zavel_lwm2m_utils_nv_write_item(const uint8_t *data, uint32_t size, uint32_t item, int flag) {
    int rc = -2;
    uint32_t n = data ? item_size(item) : 0;
    if (!data) {
        ZAVEL_LOG(2, "Invalid argument");
    } else if (n == 0 || size != n) {
        ZAVEL_LOG(2, "Invalid nv Item %d size %d", int(item), int(size));
        rc = -1;
    } else if ((rc = nv_request(false, item, size, const_cast<uint8_t *>(data))) != 0) {
        ZAVEL_LOG(2, "nv write error");
    }
    return flag == 1 ? zavel_lwm2m_utils_map_result(rc) : rc;
}

int zavel_lwm2m_utils_nv_read(char *buffer, int slot) {
    if (!buffer || slot < 0 || slot >= LWM2M_NV_TEXT_SLOTS) return -1;
    int rc = read_slot(LWM2M_NV_TEXT_ITEM, size_t(slot) * LWM2M_NV_TEXT_SLOT, buffer);
    if (rc != 0) ZAVEL_LOG(2, "ovra_nv_read error %d", rc);
    return rc;
}

int zavel_lwm2m_utils_nv_write(const char *text, int slot) {
    if (!text || slot < 0 || slot >= LWM2M_NV_TEXT_SLOTS) {
        ZAVEL_LOG(2, "ovra_nv_write error %d - invalid instance %d", -1, slot);
        return -1;
    }
    int rc =
        edit_slot(LWM2M_NV_TEXT_ITEM, size_t(slot) * LWM2M_NV_TEXT_SLOT, [&](char *s) { put_text(s, text); });
    if (rc != 0) ZAVEL_LOG(2, "ovra_nv_write error %d", rc);
    return rc;
}

int zavel_lwm2m_utils_nv_read_section(char *buffer, int slot, int section) {
    if (!buffer || slot < 0 || slot >= LWM2M_NV_SECTION_SLOTS || section < 0) return -1;
    size_t offset = (size_t(section) * LWM2M_NV_SECTION_SLOTS + size_t(slot)) * LWM2M_NV_TEXT_SLOT;
    int rc = read_slot(LWM2M_NV_SECTION_ITEM, offset, buffer);
    if (rc != 0) ZAVEL_LOG(2, "ovra_nv_read error %d SECTION %d", rc, section);
    return rc;
}

int zavel_lwm2m_utils_nv_write_section(const char *text, int slot, int section) {
    if (!text || slot < 0 || slot >= LWM2M_NV_SECTION_SLOTS || section < 0) return -1;
    size_t offset = (size_t(section) * LWM2M_NV_SECTION_SLOTS + size_t(slot)) * LWM2M_NV_TEXT_SLOT;
    int rc = edit_slot(LWM2M_NV_SECTION_ITEM, offset, [&](char *s) { put_text(s, text); });
    if (rc != 0) ZAVEL_LOG(2, "ovra_nv_write error %d SECTION %d", rc, section);
    return rc;
}

void zavel_lwm2m_utils_close_service_handles(void) {
    zavel_lwm2m_utils_nv_deinit();
    zavel_lwm2m_utils_fota_deinit();
    if (auto h = slot_handle<OVRA_FOTA_HANDLE>(LWM2M_HANDLE_FOTA_2)) {
        store(LWM2M_HANDLE_FOTA_2, nullptr);
        ovra_fota_deinit(h);
    }
    zavel_lwm2m_utils_gnss_stop();
}

int zavel_lwm2m_utils_gnss_init(void) {
    if (slot_handle<void *>(LWM2M_HANDLE_GNSS)) return -1;
    OVRA_GNSS_HANDLE h = nullptr;
    if (ovra_gnss_init(&h, zavel_lwm2m_utils_gnss_callback, nullptr) != 1 || !h) {
        ZAVEL_LOG(2, "%s@%d: error in initializing gnss", __func__, __LINE__);
        return -1;
    }
    if (!store(LWM2M_HANDLE_GNSS, h)) {
        ovra_gnss_deinit(h);
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_gnss_deinit(void) {
    auto h = slot_handle<OVRA_GNSS_HANDLE>(LWM2M_HANDLE_GNSS);
    if (!h) return 0;
    store(LWM2M_HANDLE_GNSS, nullptr);
    if (ovra_gnss_deinit(h) != 1) {
        ZAVEL_LOG(2, "%s@%d: error in deinitializing gnss", __func__, __LINE__);
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_gnss_start(void) {
    if (zavel_lwm2m_utils_gnss_init() != 0) return -1;
    auto h = slot_handle<OVRA_GNSS_HANDLE>(LWM2M_HANDLE_GNSS);
    uint8_t status = 0;
    int read = ovra_gnss_get_enabled(h, &status);
    if (read != 1 && read != -3) {
        zavel_lwm2m_utils_gnss_deinit();
        return -1;
    }
    if (ovra_gnss_enable(h, OVRA_GNSS_SERVICE_POSITION) != 1) {
        ZAVEL_LOG(2, "%s@%d: error in gnss enabling", __func__, __LINE__);
        return -1;
    }
    if (ovra_gnss_start(h) != 1) {
        ZAVEL_LOG(2, "%s@%d: error in gnss starting", __func__, __LINE__);
        return -1;
    }
    s_gnss_status = read == 1 ? status : 0;
    if (read == 1 && status == 0 && ovra_gnss_set_enabled(h, kGnssByAgent) != 1)
        ZAVEL_LOG(2, "%s@%d: error in gnss status setting", __func__, __LINE__);
    return 0;
}

int zavel_lwm2m_utils_gnss_stop(void) {
    auto h = slot_handle<OVRA_GNSS_HANDLE>(LWM2M_HANDLE_GNSS);
    if (!h) return 0;
    int rc = 0;
    if (ovra_gnss_stop(h) != 1) {
        ZAVEL_LOG(2, "%s@%d: error in gnss stopping", __func__, __LINE__);
        rc = -1;
    }
    if (ovra_gnss_disable(h, OVRA_GNSS_SERVICE_POSITION) != 1) {
        ZAVEL_LOG(2, "%s@%d: error in gnss disabling", __func__, __LINE__);
        rc = -1;
    }
    uint8_t status = 0;
    if (ovra_gnss_get_enabled(h, &status) == 1 && status == kGnssByAgent)
        ovra_gnss_set_enabled(h, s_gnss_status);
    if (zavel_lwm2m_utils_gnss_deinit() != 0) rc = -1;
    return rc;
}

void zavel_lwm2m_utils_gnss_callback(void *, uint32_t event, uint16_t size, void *data, void *) {
    // A cell-based fix or an NMEA text is not a position record.
    if (event != OVRA_GNSS_EV_POSITION || size != sizeof(OVRA_GNSS_POSITION) || !data) return;
    OVRA_GNSS_POSITION position;
    memcpy(&position, data, sizeof position);
    {
        std::lock_guard lk(s_location_lock);
        s_location = position;
        s_location_set = true;
    }
    if (auto feed = zavel_lwm2m_agent_objects()->set_position) feed(&position);
}

int zavel_lwm2m_utils_get_location(OVRA_GNSS_POSITION *out) {
    if (!out) return -2;
    std::lock_guard lk(s_location_lock);
    if (!s_location_set) return -1;
    *out = s_location;
    return 0;
}
