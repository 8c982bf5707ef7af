#pragma once

// The module's identities and the radio and PDP state as plain texts and
// numbers, one small reader each, over the information, PDP and network
// services. A reader uses the calling task's own service handle from its
// context, or opens a temporary one for the call when the task has none.
//
// Results: 0 success, -1 failure, -2 bad argument; failures are logged under
// the reader's name (" fails! INVALID ARGS", " fails!").
//
// Owner: lwm2m/agent/info. Callers: the LwM2M agent and objects.

#include <stddef.h>
#include <stdint.h>

#include "ovra/ovra_os.h"

// Information item ids.
enum {
    ZAVEL_INFO_IMEI = 0,
    ZAVEL_INFO_FW_VERSION = 1,
    ZAVEL_INFO_SW_VERSION_2 = 2,
    ZAVEL_INFO_MANUFACTURER = 3,
    ZAVEL_INFO_MODEL = 4,
    ZAVEL_INFO_HW_VERSION = 5,
    ZAVEL_INFO_MSISDN = 6,
    ZAVEL_INFO_IMSI = 7,
    ZAVEL_INFO_SVN = 8,
    ZAVEL_INFO_SMSS = 10,
    ZAVEL_INFO_TID = 11,
    ZAVEL_INFO_ICCID = 12,
    ZAVEL_INFO_FACTORY_IMEI = 13,
    ZAVEL_INFO_SW_VERSION = 14,
    ZAVEL_INFO_ID_MAX = 15,
};

// The MSISDN wait: retries after 2 s (the first four), then every 30 s, and
// gives up once this much kernel time has passed since the first read (the
// MSISDN is then empty: -1).
#define ZAVEL_MSISDN_FIRST_RETRIES 4
#define ZAVEL_MSISDN_FIRST_RETRY_MS 2000u
#define ZAVEL_MSISDN_LATER_RETRY_MS 30000u
#define ZAVEL_MSISDN_WAIT_MAX_MS (10u * 60u * 1000u)

// The TID buffer: 32 characters and the NUL.
#define ZAVEL_TID_SIZE 33

// The calling task's own information handle (kind 0), opened once at its
// start so that its readers need no temporary one, and closed at its end: 0,
// -1 (logged).
int zavel_lwm2m_utils_info_init(void);
int zavel_lwm2m_utils_info_deinit(void);

// Copies the item's text (shorter than size) with its NUL. task NULL: the
// calling task.
int zavel_lwm2m_utils_get_info(char *buffer, size_t size, uint32_t id, ovra_os_task task);

int zavel_lwm2m_utils_get_imei(char *buffer, size_t size);
int zavel_lwm2m_utils_get_fw_version(char *buffer, size_t size);
int zavel_lwm2m_utils_get_sw_version_2(char *buffer, size_t size);
int zavel_lwm2m_utils_get_manufacturer(char *buffer, size_t size);
int zavel_lwm2m_utils_get_model(char *buffer, size_t size);
int zavel_lwm2m_utils_get_hw_version(char *buffer, size_t size);
int zavel_lwm2m_utils_get_imsi(char *buffer, size_t size);
// Two digits at least: "" gives "0", "7" gives "07".
int zavel_lwm2m_utils_get_svn(char *buffer, size_t size);
int zavel_lwm2m_utils_get_smss_text(ovra_os_task task, char *buffer, size_t size);
// The SMSS text (1 to 3 digits) as a number.
int zavel_lwm2m_utils_get_smss(ovra_os_task task, int *value);
// size must be ZAVEL_TID_SIZE: the first 32 characters of the TID text.
int zavel_lwm2m_utils_get_tid_value(char *buffer, size_t size);
// The TID type after the 32 characters and the comma: 0 or 1 in *flag.
int zavel_lwm2m_utils_get_tid_flag(uint8_t *flag);
int zavel_lwm2m_utils_get_iccid(char *buffer, size_t size);
int zavel_lwm2m_utils_get_factory_imei(char *buffer, size_t size);
int zavel_lwm2m_utils_get_sw_version(char *buffer, size_t size);

// The MSISDN: the last 10 characters on the VZW agent (1), the last 25 on
// any other. With wait set, an empty or failed read is retried (see the
// ZAVEL_MSISDN_ bounds above).
int zavel_lwm2m_utils_get_msisdn(char *buffer, size_t size, int wait);

// ---- radio and PDP ----
// The radio access technology of the serving-system report.
int zavel_lwm2m_utils_get_rat(int8_t *out);
int zavel_lwm2m_utils_get_cell_id(uint32_t *out);
// The eDRX value and switch bytes of the network's report for that radio
// technology.
int zavel_lwm2m_utils_get_registration_bytes(uint8_t rat, uint8_t *a, uint8_t *b);
// A signal value of the signal report chosen by its radio type: ECIO for
// UMTS (2, 4, 5, 6), RSRP for LTE (7, 8, 9), RSSI otherwise.
int zavel_lwm2m_utils_get_cell_info(int32_t *out);
int zavel_lwm2m_utils_get_apn_name(uint8_t cid, char *buffer, size_t size);
int zavel_lwm2m_utils_get_apn_type(ovra_os_task task, uint8_t cid, uint8_t *out);
// Writes a cid's APN name and PDP type (as the type read gives it): 0, -1.
int zavel_lwm2m_utils_set_apn(uint8_t cid, const char *name, uint8_t type);
// 1 when the context is active, else 0.
int zavel_lwm2m_utils_get_pdp_status(uint8_t cid);
// The PDP status of the calling agent's APN cid (0 for a cid of 20 or more).
int zavel_lwm2m_utils_get_task_cid(void);
// Dual mode is off in this firmware: always 1 and 0.
int zavel_lwm2m_utils_get_dual_mode_flag(int agent);
int zavel_lwm2m_utils_get_dual_mode_byte(int agent);

// ---- resource types ----
struct StaticClient;
// The base type of a resource of the client's definitions: 1..8 as they are,
// the multiple-instance types 9..15 as 2..8, anything else 0.
int zavel_lwm2m_utils_map_resource_type(StaticClient *client, int object, int resource);

// ---- radio-disable window of the host device ----
// Under the static-store mutex: -1 when it cannot be taken, -2 for NULL.
// Times are RTC seconds; the window ends `count` minutes after its start.
#define ZAVEL_HOST_WINDOW_TICK_MS 10000u
int zavel_lwm2m_utils_get_host_dev_count(uint16_t *count);
// Sets the window's times: start now, end after `minutes`.
int zavel_lwm2m_utils_set_host_dev_state(uint16_t minutes);
// 4 no window, 3 before its start, 2 inside it, 1 after its end (the window
// is then cleared); -1 when the mutex or the clock fails.
int zavel_lwm2m_utils_check_host_dev_window(void *client);
// 0 clears the window and stops its timer; another count sets the window and
// starts the 10-second timer when none runs. 0, -1.
int zavel_lwm2m_utils_set_host_dev_count(void *client, uint16_t count);
// The window timer's callback (timer thread): while inside the window it
// runs again, otherwise the timer goes.
void zavel_lwm2m_utils_disable_radio_timer_cbk(ovra_os_tmr timer, void *argument);
