/*
 * Location client of the host platform: tracking sessions that deliver NMEA
 * text at their interval, engine statuses, single-shot (cell-based) fixes and
 * engine resets, over the simulated modem's positioning engine.
 *
 * A client is made from a table of callbacks (its size word first, unused
 * slots NULL) and must register a user buffer before it tracks or asks for a
 * single shot. Every callback runs on the location thread ("LOC_CB"), never
 * in the caller's task; a callback may call back into this API. A client that
 * is de-initialised gets no callback after qapi_Loc_Deinit returns (unless
 * called from its own callback, which then is the last one).
 *
 * Plain behaviour chosen here: the size word must equal
 * sizeof(qapi_Location_Callbacks_t); a single shot answers once, at once on the
 * location thread, unless the engine stays silent; while the modem's location
 * service is muted, tracking starts and single shots are refused (general
 * failure); an engine reset completes through its own callback. Callers: the GNSS family (net/gnss).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t qapi_loc_client_id;

enum {
    QAPI_LOCATION_ERROR_SUCCESS = 0,
    QAPI_LOCATION_ERROR_GENERAL_FAILURE = 1,
    QAPI_LOCATION_ERROR_CALLBACK_MISSING = 2,
    QAPI_LOCATION_ERROR_INVALID_PARAMETER = 3,
    QAPI_LOCATION_ERROR_ID_EXISTS = 4,
    QAPI_LOCATION_ERROR_ID_UNKNOWN = 5,
    QAPI_LOCATION_ERROR_ALREADY_STARTED = 6,
    QAPI_LOCATION_ERROR_NOT_INITIALIZED = 7,
    QAPI_LOCATION_ERROR_TIMEOUT = 14, /* a single shot without a position */
};

/* A fix: time stamp (ms since 1970), four doubles, six floats. */
typedef struct {
    uint64_t timestamp;
    double latitude;
    double longitude;
    double altitude;
    double altitude_msl;
    float accuracy; /* horizontal, metres */
    float altitude_accuracy;
    float speed;
    float speed_accuracy;
    float bearing;
    float bearing_accuracy;
} qapi_Location_t;

typedef void (*qapi_Capabilities_Callback)(uint32_t capabilities);
typedef void (*qapi_Response_Callback)(uint32_t err, uint32_t id);
typedef void (*qapi_Collective_Response_Callback)(size_t count, uint32_t *err, uint32_t *ids);
typedef void (*qapi_Tracking_Callback)(qapi_Location_t location);
typedef void (*qapi_Single_Shot_Callback)(qapi_Location_t location, uint32_t err);
typedef void (*qapi_Meta_Data_Callback)(uint32_t engine_status);
typedef void (*qapi_Nmea_Callback)(const char *nmea, size_t length);

/* The 12-word table: size, then the callbacks in this order. */
typedef struct {
    size_t size; /* sizeof(qapi_Location_Callbacks_t) */
    qapi_Capabilities_Callback capabilities_cb;
    qapi_Response_Callback response_cb;
    qapi_Collective_Response_Callback collective_response_cb;
    qapi_Tracking_Callback tracking_cb;
    void *batching_cb;
    void *geofence_breach_cb;
    void *geofence_response_cb;
    qapi_Single_Shot_Callback single_shot_cb;
    qapi_Meta_Data_Callback meta_data_cb;
    qapi_Nmea_Callback nmea_cb;
    void *data_cb;
} qapi_Location_Callbacks_t;

typedef struct {
    size_t size;           /* sizeof(qapi_Location_Options_t) */
    uint32_t min_interval; /* ms between deliveries */
    uint32_t min_distance; /* unused by the engine */
    uint8_t reserved;
} qapi_Location_Options_t;

/* Status 0 with a client id in *client. */
uint32_t qapi_Loc_Init(qapi_loc_client_id *client, const qapi_Location_Callbacks_t *callbacks);
uint32_t qapi_Loc_Deinit(qapi_loc_client_id client);
/* The buffer stays the caller's; it must hold at least 100 bytes. */
uint32_t qapi_Loc_Set_User_Buffer(qapi_loc_client_id client, uint8_t *buffer, size_t size);
uint32_t qapi_Loc_Start_Tracking(qapi_loc_client_id client, const qapi_Location_Options_t *options,
                                 uint32_t *session);
uint32_t qapi_Loc_Stop_Tracking(qapi_loc_client_id client, uint32_t session);
/* Accuracy level 1..3; the answer comes through the single-shot callback. */
uint32_t qapi_Loc_Get_Single_Shot(qapi_loc_client_id client, uint32_t accuracy, uint32_t *session);

/* Engine resets (kind 1: delete the aiding data, kind 2: restart the engine).
 * The completion arrives on the location thread: done(status, user). */
typedef void (*qapi_Loc_Reset_Done)(uint32_t status, void *user);
uint32_t qapi_Loc_Reset_Engine(qapi_loc_client_id client, uint32_t kind, qapi_Loc_Reset_Done done,
                               void *user);

/* Writes "/location/location.conf" ("XTRA_FILE_DURATION_HOURS=24") and
 * "/location/xtra_urc.conf" ("0") when they are missing. */
void qapi_Loc_Config_Files_Ensure(void);

/* Tests: the next tracking start is refused (general failure). */
void location_test_refuse_next_tracking(void);

/* Number of live clients (tests). */
int qapi_Loc_Client_Count(void);

#ifdef __cplusplus
}
#endif
