// Installation of the composition root, and the partial road of tests and
// benchmarks.
#include "system/system.h"

#include <string>

#include "at/serial/hw_asc.h"
#include "at/serial/rdm.h"
#include "at/serial/vsd.h"
#include "platform/efs/efs.h"
#include "platform/modem/modem.h"
#include "platform/serial/serial.h"
#include "platform/tz/tz.h"

void system_install(void) {
    system_install_families();
    system_install_hooks();
}

int system_at_road_up(const char *root, void (*before_start)(void *ctx), void *ctx) {
    if (root == nullptr) return 0;
    std::string r = root;
    system_install();
    if (efs_set_root((r + "/efs").c_str()) != 0) return 0;
    m2m_vsd_driver_init(sio_register_driver);
    modem_set_state_dir((r + "/modem").c_str());
    if (tz_set_root((r + "/modem").c_str()) != 0) return 0;
    if (modem_start(nullptr) != 0) return 0;
    rdm_reset();
    rdm_init();
    rdm_load_config();
    rdm_issue_opens(0);
    for (int p = 1; p <= 4; p++)
        if (serial_endpoint_bind(p, "mem") != 0) return 0;
    if (HW_ASC_Init() != 1 || ovra_atp_startup_create_handle() != 1) return 0;
    if (before_start != nullptr) before_start(ctx);
    return ovra_atp_startup_configure_instances() == 1 && ovra_atp_startup_start() == 1 ? 1 : 0;
}

void system_at_road_down(void) {
    HW_ASC_Deinit();
    modem_stop();
    serial_endpoints_close();
}
