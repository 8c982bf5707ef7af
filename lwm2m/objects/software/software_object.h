#pragma once

// The Software Update object (9): a server writes the https URI of an
// application manifest; the agent's refresh downloads it into
// "temp_app_dwnl/", checks it against its own checksum, downloads every file
// and object definition it lists and checks each by SHA-256, and hands the
// package over (DELIVERED). Install copies the files into place, and the
// module reboots 4 s later with the marker "lwm2m_swmgm_success"; the reset
// at the next start turns INSTALLED into an active package.
//
// Packages carry no signature: the digests come from the manifest itself,
// so the https server's chain and host name are verified against the CA
// file, and nothing but https is taken.
//
// Download results arrive on the update agent's thread and the reboot timer
// expires on the timer thread: they only park what happened (under the
// static-store mutex); the agent task's refresh applies it.
//
// Owner: lwm2m/objects/software (the records, the result mailbox).
// Callers: system/ (module table, agent objects table), tests.

#include <stdint.h>

#include "lwm2m/objects/common/object_module.h"
#include "ovra/ovra_fota.h"
#include "ovra/ovra_os.h"

extern const Lwm2mObjectModule zavel_sw_mgmt_object;

enum ZavelSwUpdateState : uint32_t {
    SW_STATE_INITIAL = 0,
    SW_STATE_DOWNLOAD_STARTED,
    SW_STATE_DOWNLOADED,
    SW_STATE_DELIVERED,
    SW_STATE_INSTALLED
};
enum ZavelSwUpdateResult : uint32_t {
    SW_RESULT_INITIAL = 0,
    SW_RESULT_DOWNLOADING = 1,
    SW_RESULT_INSTALLED = 2,
    SW_RESULT_NO_SPACE = 50,
    SW_RESULT_CONNECTION_LOST = 52,
    SW_RESULT_INTEGRITY = 53,
    SW_RESULT_INVALID_URI = 56,
    SW_RESULT_INSTALL_FAILED = 58,
};

// One refresh step on the agent task: 0, -1 failure, -2 no instance.
int Zavel_SwMgmObject_refreshState(StaticClient *client);
// Seconds between refresh steps: 2 while downloading, else 4; 0 when no
// update is active. 0, -1 no instance, -2 bad argument.
int Zavel_SwMgmObject_GetRefreshPeriod(StaticClient *client, uint32_t *seconds);
// Start-up recovery of instance 0: INSTALLED/2 becomes active, an update
// cut during its download returns to INITIAL. 0, or -1.
int Zavel_SwMgmObject_Reset(StaticClient *client);
// The update agent's event callback of the task's software-update handle.
void Zavel_SwMgmObject_FotaEvent(OVRA_FOTA_HANDLE handle, uint32_t event, uint32_t size, void *payload,
                                 void *user_data);

// State and Update Result of instance 0 (tests and views): 0, -1 none.
int Zavel_SwMgmObject_GetState(StaticClient *client, uint32_t *state, uint32_t *result);

// Tests: the reboot timer's start (NULL: the agent's one-shot timer).
typedef int (*ZavelSwTimerStart)(ovra_os_tmr *timer, uint32_t ms, ovra_os_tmr_cb callback, void *argument);
void Zavel_SwMgmObject_SetTimerStart(ZavelSwTimerStart start);

// The SHA-256 of a manifest's text without its "package_checksum" member,
// the digest the manifest's own checksum holds: 0, -1 for a malformed text.
int Zavel_SwMgmObject_ManifestDigest(const char *text, uint32_t length, uint8_t digest[32]);
