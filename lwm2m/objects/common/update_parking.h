#pragma once

// Where the update objects (firmware, software) park what other threads
// learn for an agent task's step: the update agent's results per FOTA
// handle, and the clients whose reboot could not be made. Every call takes
// the static-store mutex itself.
//
// Owner: lwm2m/objects/common. Callers: lwm2m/objects/firmware, lwm2m/objects/software.

#include <stdint.h>

#include "lwm2m/agent/context/task_context.h"
#include "ovra/ovra_fota.h"

struct StaticClient;

class Lwm2mUpdateParking {
   public:
    static constexpr int kResults = 2;  // per handle; -1: nothing
    // Parks a result of a handle (a box is made when it has none).
    void park(OVRA_FOTA_HANDLE handle, int which, int16_t result);
    // The handle's results into out (-1 for none), cleared.
    void take(OVRA_FOTA_HANDLE handle, int16_t out[kResults]);
    void clear(OVRA_FOTA_HANDLE handle);
    void reboot_failed(StaticClient *client);
    // True once after reboot_failed of the client.
    bool take_reboot_failed(StaticClient *client);

   private:
    struct Box {
        OVRA_FOTA_HANDLE handle;
        int16_t result[kResults];
    };
    Box *box(OVRA_FOTA_HANDLE handle, bool create);
    Box boxes_[LWM2M_TASK_SLOTS] = {};
    StaticClient *reboot_failed_[LWM2M_TASK_SLOTS] = {};
};
