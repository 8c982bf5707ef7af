// Serial-line requests of AT handlers on the port of an AT instance.
#include <mutex>

#include "at/engine/atp_core.h"
#include "at/engine/atp_routing.h"
#include "ovra/ovra_atp.h"

namespace {

struct _recorded {
    uintptr_t value;
    uint32_t count;
};
std::mutex _mtx;
_recorded _packet_size[ATP_INSTANCE_COUNT];

}  // namespace

extern "C" int ovra_atp_ioctl(OVRA_ATP_HANDLE handle, uint8_t device, uint32_t request, uint16_t argc,
                              uintptr_t value) {
    if (!handle || device >= ATP_INSTANCE_COUNT) return 0;
    if (request == OVRA_ATP_IOCTL_PACKET_SIZE) {
        std::lock_guard lk(_mtx);
        _packet_size[device].value = value;
        _packet_size[device].count++;
        return 1;
    }
    auto *inst = static_cast<AtpInstance *>(atp_instance_ctx_get(device));
    if (!inst) return 0;
    return VSD_Ioctl(uint8_t(inst->at_port), request, argc, &value) == 0 ? 1 : 0;
}

extern "C" int ovra_atp_ioctl_recorded(uint8_t instance, uintptr_t *value, uint32_t *count) {
    if (instance >= ATP_INSTANCE_COUNT) return 0;
    std::lock_guard lk(_mtx);
    if (value) *value = _packet_size[instance].value;
    if (count) *count = _packet_size[instance].count;
    return 1;
}
