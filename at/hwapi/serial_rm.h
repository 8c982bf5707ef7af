#pragma once

// Dispatchers and release functions of the serial-port families of the
// hardware API: 15 USB, 16 UART. Named by the composition root's family table.

#include "ovra/ovra_rm.h"

extern "C" {

uint32_t ovra_usb_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_uart_dispatcher_req_priv(ovra_rm_request *request, ovra_rm_response *response);
uint32_t ovra_usb_rm_release(void *handle, void *argument);
uint32_t ovra_uart_rm_release(void *handle, void *argument);
}
