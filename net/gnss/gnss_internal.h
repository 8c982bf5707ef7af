#pragma once

// Pieces of the GNSS family shared by its files: the handle record, the
// shared record with the settings cache, the module mutex and the handle list
// check. gnss.cpp owns them; gnss_settings.cpp and gnss_rm.cpp use them.

#include <stdint.h>

#include "ovra/ovra_gnss.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/devinfo/devinfo_service.h"
#include "platform/location/location.h"
#include "platform/qmi/qmi.h"

#define GNSS_TRACE(level, ...) ovra_trace_emit("ovra_gnss", __LINE__, TC_GNSS, level, __VA_ARGS__)

struct gnss_shared_conf {
    uint8_t sessions[32];  // bit n of byte n/8: session id n in use
    uint8_t run_state;
    devinfo_svc_client devinfo;
    // Settings cache (filled at start-up by the GNSS AT module).
    uint8_t item0;
    uint32_t item1;  // seconds between fixes
    uint32_t item2;  // constellation mask
    uint8_t item3;
    uint8_t dpo;
    uint8_t xtra_enable;
    uint8_t xtra_duration;
    uint8_t xtra_urc;
};

struct ovra_gnss_s {
    qmi_client_type loc_client;
    ovra_gnss_callback callback;
    ovra_gnss_events_callback events_cb;
    void *user_context;
    uint16_t session;
    uint8_t session_held;  // its bit is set in the bitmap
    uint32_t event_mask;
    volatile uint8_t position_cb_running;
    OVRA_GNSS_POSITION *position;
    volatile uint8_t gtp_cb_running;
    uint32_t services;
    qapi_loc_client_id gtp_client;
    volatile uint8_t gtp_active;
    qapi_loc_client_id track_client;
    volatile uint8_t nmea_cb_running;
    char *nmea;
    uint8_t tracking;
    uint32_t track_session;
    uint8_t *track_buffer;
    gnss_shared_conf *shared;
};

// The module mutex (NULL before the first init and after the last deinit).
ovra_os_mtx gnss_module_mutex(void);
// True when the handle is in the family's handle list.
bool gnss_handle_live(OVRA_GNSS_HANDLE handle);
// The shared record (NULL while no handle exists).
gnss_shared_conf *gnss_shared(void);
// The module's QMI location injection indication (gnss.cpp receives it).
void gnss_xtra_indication(const void *ind, unsigned len);
// Time between fixes for a tracking start: the cached item 1 (at least 1 s).
uint32_t gnss_tracking_interval_s(gnss_shared_conf *shared);
// Hardware variant (low four bits) and second hardware byte.
void gnss_hw_variant(uint8_t *variant, uint8_t *second);
// NV read of the cell-positioning item into the GTP status (settings file).
int gnss_gtp_status_refresh(void);
extern uint32_t gnss_gtp_status;
