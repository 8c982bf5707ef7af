#include "lwm2m/agent/startup/mode_services.h"

#include <stdint.h>

#include "lwm2m/agent/os/agent_os.h"
#include "lwm2m/agent/startup/service_handles.h"

namespace {

// Modes as bits: bit m for customization mode m (0..4).
constexpr uint8_t bit(int m) {
    return uint8_t(1u << m);
}

struct service_row {
    const char *name;
    uint8_t open_modes;
    int (*open)(void);
    uint8_t close_modes;
    int (*close)(void);
};

constexpr uint8_t kAllModes = 0x1F;

// The AT parser handle stays with the task once taken.
int no_close() {
    return 0;
}

constexpr service_row kRows[] = {
    {"PSM", bit(2) | bit(3), zavel_lwm2m_utils_psm_init, bit(2) | bit(3), zavel_lwm2m_utils_psm_deinit},
    {"AT parser", kAllModes, zavel_lwm2m_utils_atp_init, kAllModes, no_close},
};

int run(int mode, bool open) {
    if (mode < 0 || mode > 4) return -1;
    int result = 0;
    for (const service_row &r : kRows) {
        uint8_t modes = open ? r.open_modes : r.close_modes;
        int (*call)(void) = open ? r.open : r.close;
        if ((modes & bit(mode)) && call && call() != 0) result = -1;
    }
    return result;
}

}  // namespace

int zavel_lwm2m_init_open_mode_services(int mode) {
    return run(mode, true);
}

int zavel_lwm2m_init_close_mode_services(int mode) {
    return run(mode, false);
}
