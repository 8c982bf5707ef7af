/*
 * Modem configuration (MBN) family: lists the modem's stored configurations,
 * reads their information, shows which one is active or pending, selects one
 * by its position in the list and resets the store, over the modem's PDC
 * service. Requests return 1 sent, 0 not sent, -1 unknown handle; the answer
 * arrives as an event on the QMI callback thread.
 *
 * The MBN list is one per system, shared by every handle and replaced by each
 * list answer. Events 4, 6 and 7 carry it; it may be read inside the callback
 * as it is, and from any other task only between ovra_pdc_mbn_lock and
 * ovra_pdc_mbn_unlock (the #MBNMCFG commands do so).
 *
 * Callers: customer applications, the #MBNMCFG commands.
 */
#pragma once

#include "ovra_api_callback.h"
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_pdc_handle_s *OVRA_PDC_HANDLE;

enum {
    OVRA_PDC_EV_RESET = 0,
    OVRA_PDC_EV_SUPPORTED_MSGS = 1,
    OVRA_PDC_EV_IND_REGISTER = 2,
    OVRA_PDC_EV_CONFIG_CHANGED = 3,
    OVRA_PDC_EV_SELECTED_CONFIG = 4,
    OVRA_PDC_EV_SELECTION_DONE = 5,
    OVRA_PDC_EV_CONFIG_LIST = 6,
    OVRA_PDC_EV_CONFIG_INFO = 7,
    OVRA_PDC_EV_DEFAULT_CONFIG_INFO = 8,
    OVRA_PDC_EV_DEACTIVATION = 9,
    OVRA_PDC_EV_IND_ERROR = 10,
};

/* One configuration of the list. */
typedef struct {
    uint32_t id_len;
    uint32_t version; /* 0 until its information has been read */
    uint32_t pending; /* 1: the modem will activate it */
    uint32_t active;
    uint8_t *id;
    char *desc; /* NULL until its information has been read */
} OVRA_PDC_MBN_ENTRY;

typedef struct {
    uint32_t count;
    OVRA_PDC_MBN_ENTRY *entries;
} OVRA_PDC_MBN_LIST;

int ovra_pdc_init(OVRA_PDC_HANDLE *handle, ovra_api_callback callback, void *user_context);
/* 1 released; 0 with requests pending or a refused release; -1 unknown handle. */
int ovra_pdc_deinit(OVRA_PDC_HANDLE handle);
int ovra_pdc_reset(OVRA_PDC_HANDLE handle);
int ovra_pdc_get_supported_msgs(OVRA_PDC_HANDLE handle);
int ovra_pdc_indication_register(OVRA_PDC_HANDLE handle);
int ovra_pdc_get_selected_config(OVRA_PDC_HANDLE handle);
int ovra_pdc_select_by_index(OVRA_PDC_HANDLE handle, uint32_t index);
int ovra_pdc_list_configs(OVRA_PDC_HANDLE handle);
int ovra_pdc_get_config_info(OVRA_PDC_HANDLE handle, uint32_t index);
int ovra_pdc_get_default_config_info(OVRA_PDC_HANDLE handle);
int ovra_pdc_deactivate_config(OVRA_PDC_HANDLE handle);

/* The shared list (NULL before the first list answer); read it under the lock. */
void ovra_pdc_mbn_lock(void);
void ovra_pdc_mbn_unlock(void);
const OVRA_PDC_MBN_LIST *ovra_pdc_mbn_list(void);

#ifdef __cplusplus
}
#endif
