#pragma once

// The Firmware Update object's per-instance record and the steps its handler
// and its agent step share (firmware_object.cpp, firmware_flow.cpp).

#include <stdint.h>

#include "fota/agent/fota_ftp_download.h"
#include "lwm2m/objects/firmware/firmware_object.h"
#include "ovra/ovra_fota_http.h"

namespace firmware_object {

constexpr int kUriSize = 256;
constexpr uint32_t kProtocolEnd = 100;
constexpr uint32_t kProtocolHttp = 2, kProtocolHttps = 3, kProtocolFtp = 99;

enum Phase : uint32_t { PHASE_NONE = 0, PHASE_DOWNLOADING, PHASE_CHECKED, PHASE_UPDATING };
enum CheckStatus : uint32_t { CHECK_NONE = 0, CHECK_RUNNING, CHECK_DONE };

struct FirmwareData {
    char uri[kUriSize];
    char second[kUriSize];
    char pending[kUriSize];
    uint32_t protocol;
    uint32_t pending_protocol;
    uint32_t phase;
    uint32_t state;
    uint32_t result;
    uint32_t protocols[5];
    uint32_t protocol_count;
    uint32_t delivery;
    uint8_t check_passed;
    uint32_t check_status;
    char pkg_name[64];
    char pkg_version[64];
    uint8_t supported_objects;
    fota_ftp_request ftp;
    fota_http_request http;
    StaticClient *client;
    ovra_os_task task;  // the agent task that made the record
    uint8_t session_mode;
    uint8_t new_uri;
    uint8_t ongoing;
    ZavelFirmwareHook hook;
};

// Instance 0's record of a client, looked up under the static-store mutex.
FirmwareData *data_of(StaticClient *client);
void reset_sm(FirmwareData *d);
int call_hook(FirmwareData *d, int request, int *out);

void set_state(FirmwareData *d, uint32_t state);
void set_result(FirmwareData *d, uint32_t result);
void set_state_and_result(FirmwareData *d, uint32_t state, uint32_t result);
void reset_check(FirmwareData *d);
int reset_controller(FirmwareData *d);
int set_uris(FirmwareData *d, const char *current, int current_length, uint32_t protocol, const char *pending,
             int pending_length, uint32_t pending_protocol, const char *second, int second_length);
int start_update(FirmwareData *d);
// Drops what the update agent parked for the task's handle (a new URI).
void clear_mailbox(FirmwareData *d);

}  // namespace firmware_object
