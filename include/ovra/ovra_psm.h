/*
 * Power-saving mode API: read and set the modem's PSM configuration (enabled,
 * active timer, periodic update timer, in seconds) and hear its power-saving
 * status reports.
 *
 * Every get and set returns at once (1 queued, 0 send failed, -1 invalid
 * argument); the answer arrives as an event on the handle's callback, on the
 * modem's callback thread. The data of an event is valid during the callback
 * only. Callers: the #PSMURC module, the AT parser's ring indication, firmware
 * modules and applications. Implemented in net/psm/.
 */
#pragma once

#include "ovra_api_callback.h"
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_psm_handle_s *OVRA_PSM_HANDLE;

/* Events. 0: no answer, an unexpected answer or no memory (size 0, no data). */
enum {
    OVRA_PSM_EV_NONE = 0,
    OVRA_PSM_EV_GET_ENABLED = 1,  /* OVRA_PSM_ENABLED_ANSWER */
    OVRA_PSM_EV_SET_ENABLED = 2,  /* OVRA_PSM_ENABLED_ANSWER, enabled 0 */
    OVRA_PSM_EV_GET_ACTIVE = 3,   /* OVRA_PSM_TIMER_ANSWER */
    OVRA_PSM_EV_SET_ACTIVE = 4,   /* OVRA_PSM_ENABLED_ANSWER, enabled 0 */
    OVRA_PSM_EV_GET_PERIODIC = 5, /* OVRA_PSM_TIMER_ANSWER */
    OVRA_PSM_EV_SET_PERIODIC = 6, /* OVRA_PSM_ENABLED_ANSWER, enabled 0 */
    OVRA_PSM_EV_STATUS = 7,       /* OVRA_PSM_STATUS */
};

/* Result byte of an answer. */
enum {
    OVRA_PSM_RESULT_OK = 0,
    OVRA_PSM_RESULT_NO_VALUE = 1,    /* the modem's answer lacks the value asked for */
    OVRA_PSM_RESULT_MODEM_ERROR = 2, /* the modem answered with an error */
};

typedef struct {
    uint8_t result;
    uint8_t enabled;
} OVRA_PSM_ENABLED_ANSWER;

typedef struct {
    uint8_t result;
    uint32_t value;
} OVRA_PSM_TIMER_ANSWER;

/* The power-saving status as the modem last reported it (one record for all
 * handles): filled from the configuration at init, updated by the
 * configuration-change indications and by each status report. */
typedef struct {
    uint8_t periodic_timer_present;
    uint32_t periodic_timer;
    uint8_t active_timer_present;
    uint32_t active_timer;
    uint8_t status_reported;
} OVRA_PSM_STATUS;

/* 1 with a new handle; 0 when the modem's service cannot be reached or set up;
 * -1 for a NULL out pointer or callback. */
int ovra_psm_init(OVRA_PSM_HANDLE *handle, ovra_api_callback callback, void *user_data);
/* 1 released (also for a handle that is not known); 0 while requests are in
 * flight or the release failed; -1 for NULL. */
int ovra_psm_deinit(OVRA_PSM_HANDLE handle);

int ovra_psm_get_psm_enabled(OVRA_PSM_HANDLE handle);
int ovra_psm_get_active_timer(OVRA_PSM_HANDLE handle);
int ovra_psm_get_periodic_timer(OVRA_PSM_HANDLE handle);
/* enabled 0 or 1 (-1 otherwise, nothing sent). */
int ovra_psm_set_psm_enabled(OVRA_PSM_HANDLE handle, uint8_t enabled);
int ovra_psm_set_active_timer(OVRA_PSM_HANDLE handle, uint32_t value);
int ovra_psm_set_periodic_timer(OVRA_PSM_HANDLE handle, uint32_t value);

/* 1 once the modem has reported that it entered power saving. */
uint8_t ovra_psm_status_reported(void);

#ifdef __cplusplus
}
#endif
