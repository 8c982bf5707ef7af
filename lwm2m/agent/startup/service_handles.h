#pragma once

// The platform services an agent task opens lazily and keeps in the slots
// of its context (NV items 3/4, firmware update 9/19, AT parser 18, GNSS
// 17), the NV text slots in which the objects keep host-device strings
// (item 50155: three 65-byte slots; item 50200: sections of two), the GNSS
// start and stop of the location support and its last position record.
//
// An NV read or write waits for the service's completion on the task's NV
// event group within LWM2M_NV_WAIT_MS of kernel time (the bit is cleared
// before each request), so a lost answer fails the call instead of
// stopping the agent. The GNSS callback keeps only position events that
// carry a whole record.
//
// Results: 0, -1, -2 (bad argument) unless said otherwise.
//
// Owner: lwm2m/agent/startup (the last position). Callers: the agent task,
// the objects, tests.

#include <stddef.h>
#include <stdint.h>

#include "ovra/ovra_fota.h"
#include "ovra/ovra_gnss.h"

#define LWM2M_NV_TEXT_ITEM 50155u
#define LWM2M_NV_SECTION_ITEM 50200u
#define LWM2M_NV_TEXT_SLOT 65
#define LWM2M_NV_TEXT_SLOTS 3
#define LWM2M_NV_SECTION_SLOTS 2
#define LWM2M_NV_WAIT_MS 45000u

int zavel_lwm2m_utils_atp_init(void);
// Type 0 (slot 9) or 1 (slot 19); another type is -2.
int zavel_lwm2m_utils_fota_init(ovra_fota_cb callback, int type);
int zavel_lwm2m_utils_fota_deinit(void);
int zavel_lwm2m_utils_nv_init(void);
int zavel_lwm2m_utils_nv_deinit(void);

// Whole items: a heap copy (ovra_os_free) and its size, or written whole.
// flag 1 maps the result to the service convention (0 -> 1, -1 -> 0, ...).
int zavel_lwm2m_utils_nv_read_item(uint8_t **out, uint32_t *size, uint32_t item, int flag);
int zavel_lwm2m_utils_nv_write_item(const uint8_t *data, uint32_t size, uint32_t item, int flag);
int zavel_lwm2m_utils_map_result(int result);

// Text slot 0..2 of item 50155 (buffer of LWM2M_NV_TEXT_SLOT bytes); a write
// keeps at most 64 characters.
int zavel_lwm2m_utils_nv_read(char *buffer, int slot);
int zavel_lwm2m_utils_nv_write(const char *text, int slot);
// Text slot 0..1 of a section of item 50200.
int zavel_lwm2m_utils_nv_read_section(char *buffer, int slot, int section);
int zavel_lwm2m_utils_nv_write_section(const char *text, int slot, int section);

// Closes every slot of this module the calling task still holds (its end).
void zavel_lwm2m_utils_close_service_handles(void);

// GNSS of the calling task: a second init (or start) without a stop is -1.
int zavel_lwm2m_utils_gnss_init(void);
int zavel_lwm2m_utils_gnss_deinit(void);
int zavel_lwm2m_utils_gnss_start(void);
int zavel_lwm2m_utils_gnss_stop(void);
void zavel_lwm2m_utils_gnss_callback(void *handle, uint32_t event, uint16_t size, void *data, void *user);
// The last position (0), -1 before the first.
int zavel_lwm2m_utils_get_location(OVRA_GNSS_POSITION *out);
