#pragma once

// The small pieces that the subsystem records name and that no module offers
// as such: AT module registrations with fixed arguments, start-up and
// main-loop steps of the composition root, and the hook installers.

#include <stdint.h>

#include "ovra/ovra_atp.h"

// AT modules.
int parts_athash_part0(OVRA_ATP_HANDLE handle);
int parts_atm2m(OVRA_ATP_HANDLE handle);
int parts_atvsim(OVRA_ATP_HANDLE handle);
int parts_atsocket_tcpmaxwin(OVRA_ATP_HANDLE handle);

// Start-up steps.
int parts_nv_service(void);
int parts_virtual_serial_devices(void);
int parts_trace_service(void);
int parts_settings_reset(void);
int parts_at_module_registration(void);
int parts_clac_file_remove(void);

// Main-loop steps.
void parts_heap_report(uint64_t pass);
void parts_vsimsetprof_window(uint64_t pass);
void parts_lwm2m_update_markers(uint64_t pass);

// Settings-reset rows.
int parts_ntp_settings_remove(const char *who);
int parts_http_settings_remove(const char *who);

// Hook installers.
void parts_serial_hooks(void);
void parts_low_power_hooks(void);
void parts_gnss_hooks(void);
void parts_ftp_hooks(void);
void parts_http_hooks(void);
void parts_vsim_hooks(void);
void parts_fota_hooks(void);
void parts_ssl_hooks(void);
void parts_lwm2m_hooks(void);
