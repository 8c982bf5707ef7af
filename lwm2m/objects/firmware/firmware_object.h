#pragma once

// The Firmware Update object (5): a server writes a package URI, the agent's
// step downloads it through the update agent (HTTP, HTTPS; FTP when listed as
// supported) and checks it, and Update leaves the boot-time marker and
// reboots into the package 4 s later. State and Update Result follow the
// LwM2M firmware update state machine.
//
// Results of the update agent arrive on its threads and the reboot timer
// expires on the timer thread: those only park what happened (under the
// static-store mutex); the agent task's step applies it. The reboot timer
// gets the client as its argument.
//
// Owner: lwm2m/objects/firmware (the object's records, the result mailbox).
// Callers: system/ (module table, agent objects table), tests.

#include <stdint.h>

#include "lwm2m/objects/common/object_module.h"
#include "ovra/ovra_fota.h"
#include "ovra/ovra_os.h"

// Resource 4 exists in customization mode 0 only: one module per form.
extern const Lwm2mObjectModule zavel_firmware_object;
extern const Lwm2mObjectModule zavel_firmware_object_mode0;

// States and Update Results.
enum ZavelFirmwareState : uint32_t {
    FW_STATE_IDLE = 0,
    FW_STATE_DOWNLOADING,
    FW_STATE_DOWNLOADED,
    FW_STATE_UPDATING
};
enum ZavelFirmwareResult : uint32_t {
    FW_RESULT_INITIAL = 0,
    FW_RESULT_SUCCESS = 1,
    FW_RESULT_NO_STORAGE = 2,
    FW_RESULT_CONNECTION_LOST = 4,
    FW_RESULT_INTEGRITY = 5,
    FW_RESULT_INVALID_URI = 7,
    FW_RESULT_UPDATE_FAILED = 8,
    FW_RESULT_UNSUPPORTED_PROTOCOL = 9,
};

// The agent's decision hook: (task, request 0 reset / 1 download / 2 update,
// out 0 wait, 1 go on, 2 dropped) -> 0 success. New records start with the
// agent's FOTA decision; the agent start may set another.
typedef int (*ZavelFirmwareHook)(ovra_os_task task, int request, int *out);
int Zavel_FirmwareObject_SetField(StaticClient *client, ZavelFirmwareHook hook);

// The update agent's event callback of the task's firmware-update handle.
void Zavel_FirmwareObject_FotaEvent(OVRA_FOTA_HANDLE handle, uint32_t event, uint32_t size, void *payload,
                                    void *user_data);
// The agent task's step: applies parked results, drives download, check and
// update. 0, or -1 without an instance.
int Zavel_FirmwareObject_Tick(StaticClient *client);
// Seconds between agent steps while an update is ongoing, 0 otherwise.
int Zavel_FirmwareObject_Refresh(StaticClient *client);

// State, Update Result and phase of instance 0 (tests and the agent's views).
int Zavel_FirmwareObject_GetState(StaticClient *client, uint32_t *state, uint32_t *result);

// The HTTP record's default server, a placeholder until a URI is written.
void Zavel_FirmwareObject_SetDefaultServer(const char *host, uint16_t port, const char *path);
// Lets FTP URIs through (off by default: HTTP and HTTPS only).
void Zavel_FirmwareObject_SetFtpSupported(int on);

// Tests: the reboot timer's start (NULL: the agent's one-shot timer).
typedef int (*ZavelFirmwareTimerStart)(ovra_os_tmr *timer, uint32_t ms, ovra_os_tmr_cb callback,
                                       void *argument);
void Zavel_FirmwareObject_SetTimerStart(ZavelFirmwareTimerStart start);

// URI splitting. http(s)://host[:port]/path: 0 with the path keeping its
// leading '/', the port 1..65535 or the scheme's default; -1 otherwise.
int Zavel_FirmwareObject_ParseHttpUri(const char *uri, int secure, char *host, int host_size, uint16_t *port,
                                      char *path, int path_size);
// ftp://user:password@rest: 0 with "ftp://rest"; -1 when a part is empty.
int Zavel_FirmwareObject_ParseFtpUri(const char *uri, char *user, int user_size, char *password,
                                     int password_size, char *url, int url_size);
// The read-back of a URI: the password of "scheme://user:password@..." as
// "******".
void Zavel_FirmwareObject_MaskUri(const char *uri, char *out, int size);
