#include "lwm2m/objects/common/update_parking.h"

#include "lwm2m/objects/common/object_module.h"

// A box that holds nothing serves another handle: handles of ended tasks
// never use up the boxes.
Lwm2mUpdateParking::Box *Lwm2mUpdateParking::box(OVRA_FOTA_HANDLE handle, bool create) {
    Box *free_box = nullptr;
    for (Box &b : boxes_) {
        if (b.handle == handle) return &b;
        bool empty = true;
        for (int16_t r : b.result) empty = empty && r < 0;
        empty = empty || b.handle == nullptr;
        if (empty && free_box == nullptr) free_box = &b;
    }
    if (!create || free_box == nullptr || handle == nullptr) return nullptr;
    free_box->handle = handle;
    for (int16_t &r : free_box->result) r = -1;
    return free_box;
}

void Lwm2mUpdateParking::park(OVRA_FOTA_HANDLE handle, int which, int16_t result) {
    if (which < 0 || which >= kResults) return;
    zavel_lwm2m_objects_lock();
    if (Box *b = box(handle, true)) b->result[which] = result;
    zavel_lwm2m_objects_unlock();
}

void Lwm2mUpdateParking::take(OVRA_FOTA_HANDLE handle, int16_t out[kResults]) {
    zavel_lwm2m_objects_lock();
    Box *b = box(handle, false);
    for (int i = 0; i < kResults; i++) {
        out[i] = b ? b->result[i] : int16_t(-1);
        if (b) b->result[i] = -1;
    }
    zavel_lwm2m_objects_unlock();
}

void Lwm2mUpdateParking::clear(OVRA_FOTA_HANDLE handle) {
    int16_t ignored[kResults];
    take(handle, ignored);
}

void Lwm2mUpdateParking::reboot_failed(StaticClient *client) {
    zavel_lwm2m_objects_lock();
    for (StaticClient *&c : reboot_failed_)
        if (c == nullptr || c == client) {
            c = client;
            break;
        }
    zavel_lwm2m_objects_unlock();
}

bool Lwm2mUpdateParking::take_reboot_failed(StaticClient *client) {
    bool failed = false;
    zavel_lwm2m_objects_lock();
    for (StaticClient *&c : reboot_failed_)
        if (c == client) {
            c = nullptr;
            failed = true;
        }
    zavel_lwm2m_objects_unlock();
    return failed;
}
