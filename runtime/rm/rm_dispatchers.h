#pragma once

// Dispatchers and release functions of the families that the runtime owns:
// the request manager's own, files, OS, hardware timers, trace, application
// manager, system, and the hardware API families. Named by the composition
// root's family table; the runtime's release path calls the OS family's.

#include "ovra/ovra_rm.h"

extern "C" {

uint32_t ovra_rm_own_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_fs_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_os_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_hwTmr_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_trace_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_appMng_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_sys_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_fs_rm_release(void *handle, void *argument);
uint32_t ovra_os_rm_release(void *handle, void *argument);
uint32_t ovra_hwTmr_rm_release(void *handle, void *argument);
uint32_t ovra_sys_rm_release(void *handle, void *argument);

// Hardware families: 14 GPIO device, 17 I2C, 35 GPIO (15 USB and 16 UART are
// at/hwapi/serial_rm.h).
uint32_t ovra_gpio_dev_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_i2c_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_gpio_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_gpio_dev_rm_release(void *handle, void *argument);
uint32_t ovra_i2c_rm_release(void *handle, void *argument);
uint32_t ovra_gpio_rm_release(void *handle, void *argument);
}
