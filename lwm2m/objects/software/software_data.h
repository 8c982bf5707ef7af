#pragma once

// The Software Update object's per-instance record and the steps its handler
// and its refresh share (software_object.cpp, software_flow.cpp).

#include <stdint.h>

#include "lwm2m/agent/pkg/app_manifest.h"
#include "lwm2m/objects/software/software_object.h"
#include "ovra/ovra_fota_http.h"

namespace software_object {

constexpr int kUriSize = 256;
constexpr int kTextSize = 256;
constexpr int kNameSize = 81;
constexpr uint8_t kProtocolHttps = 0, kProtocolNone = 1;

// Download phases.
enum Phase : uint32_t {
    PHASE_IDLE = 0,
    PHASE_MANIFEST = 1,
    PHASE_DELIVERED = 3,
    PHASE_MANIFEST_OK = 5,
    PHASE_NEXT_FILE = 6,
    PHASE_FILE = 7,
    PHASE_ALL_FILES = 9,
};

struct SoftwareData {
    char uri[kUriSize];
    zavel_lwm2m_app_manifest manifest;
    char manifest_name[kNameSize];
    // The entry being fetched, over the files and then the object files.
    uint32_t entry;
    uint32_t state;
    uint32_t phase;
    uint32_t result;
    uint8_t activation;
    uint8_t protocol;
    char pkg_name[kTextSize];
    char pkg_version[kTextSize];
    fota_http_request http;
    StaticClient *client;
    uint16_t instance;
    ovra_os_task task;  // the agent task that made the record
    uint8_t uri_changed;
    uint8_t active;
    uint8_t locked;
};

// Instance 0's record of a client, looked up under the static-store mutex.
SoftwareData *data_of(StaticClient *client, int instance = 0);

// State changes: observers told, the instance persisted; INITIAL also
// cleans the download up. A result of 60 or more leaves the result.
void set_state(SoftwareData *d, uint32_t state, uint32_t result);
void set_result(SoftwareData *d, uint32_t result);
void set_activation(SoftwareData *d, bool on);
void set_text(SoftwareData *d, int which, const char *text);
// The download directory and the manifest record go (the cleanup of INITIAL).
void drop_download(SoftwareData *d);
// Back to INITIAL with empty name, version and URI; keep_active keeps the
// update-active flag.
void reset_state_machine(SoftwareData *d, bool keep_active);

// Install (resource 4): 200, or 500 outside DELIVERED or on failure.
int manage_installation(SoftwareData *d);
// Drops what the update agent parked for the record's task.
void clear_mailbox(SoftwareData *d);

}  // namespace software_object
