/*
 * Network family: registration, operator, signal, error rate, cells, network
 * scan and eDRX from the modem's network-access service; mode preference,
 * bands, the LTE EARFCN lock and the BSR value; and the synchronous utilities
 * that firmware modules use (ovra_net_utils_*).
 *
 * Requests are asynchronous: a call returns 1 when the request left, 0 when it
 * could not be sent, -1 for a bad argument, and the answer arrives as one event
 * on the QMI callback thread. Event records belong to the handle: they stay
 * valid until the next answer of the same kind, ovra_net_freeDataResponse or
 * deinit. The band, EARFCN and BSR operations are synchronous (1 done, 0
 * failed, -1 bad argument).
 *
 * Callers: customer applications (request family 9), the network utilities,
 * #BCCHLOCK, the LwM2M agent.
 */
#pragma once

#include "ovra_api_callback.h"
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_net_handle_s *OVRA_NET_HANDLE;

/* Events, also the indication classes 7 and 13. */
enum {
    OVRA_NET_EV_NONE = 0, /* no or wrong answer, no memory: data NULL */
    OVRA_NET_EV_SIGNAL_INFO = 1,
    OVRA_NET_EV_BER = 2,
    OVRA_NET_EV_OPERATOR = 3,
    OVRA_NET_EV_CELL_LIST = 4,
    OVRA_NET_EV_NW_LIST = 5,
    OVRA_NET_EV_REG_STATUS = 6,
    OVRA_NET_REG_STATUS_IND = 7,
    OVRA_NET_EV_EDRX_INFO = 8,
    OVRA_NET_EV_EDRX_SET = 9,
    OVRA_NET_EV_ENABLE_IND = 10,
    OVRA_NET_EV_MODE_PREFERENCE = 11,
    OVRA_NET_EV_MODE_PREFERENCE_SET = 12,
    OVRA_NET_MODE_PREFERENCE_IND = 13,
};

/* rat codes */
enum {
    OVRA_NET_RAT_GSM = 0,
    OVRA_NET_RAT_UMTS = 2,
    OVRA_NET_RAT_LTE_1 = 7,
    OVRA_NET_RAT_LTE_2 = 8,
    OVRA_NET_RAT_LTE_3 = 9,
    OVRA_NET_RAT_NONE = 0xFF,
};

/* Events 6 and 7. reg_status as +CREG: 0 not registered, 1 home, 2 searching,
 * 3 denied, 4 unknown, 5 roaming. */
typedef struct {
    uint8_t error;
    uint8_t reg_status;
    uint8_t rat;
    uint8_t srv_domain;
    uint16_t lac; /* LAC or TAC */
    uint32_t cell_id;
} OVRA_NET_REG_STATUS;

/* Event 3 */
typedef struct {
    uint8_t error;
    uint16_t mcc;
    uint16_t mnc;
    uint8_t rat;
} OVRA_NET_OPERATOR_INFO;

/* Extra records of event 1: UMTS (size 2) and LTE (size 6). */
typedef struct {
    int16_t ecio;
} OVRA_NET_SIGNAL_UMTS;
typedef struct {
    int8_t rsrq;
    int16_t rsrp;
    int16_t snr;
} OVRA_NET_SIGNAL_LTE;

/* Event 1 */
typedef struct {
    uint8_t error;
    uint8_t rat;
    int8_t rssi;
    uint16_t extra_size; /* 0, 2 or 6 */
    void *extra;         /* OVRA_NET_SIGNAL_UMTS / OVRA_NET_SIGNAL_LTE */
} OVRA_NET_SIGNAL_INFO;

/* Event 2: value 0xFFFF when not available. */
typedef struct {
    uint8_t error;
    uint8_t rat;
    uint16_t value;
} OVRA_NET_BER;

/* Event 8: value bits 0-3 cycle, 4-7 paging time window. rat: the radio
 * interface (LTE 8, or 10 / 11 for the LTE sub-modes 2 / 3). */
typedef struct {
    uint8_t error;
    uint8_t rat;
    uint8_t value;
    uint8_t enabled;
} OVRA_NET_EDRX_INFO;

/* Events 9, 10 and 12 */
typedef struct {
    uint8_t error;
    uint8_t done;
} OVRA_NET_SET_RESULT;

/* Event 5: status as +COPS: 0 unknown, 1 available, 2 current, 3 forbidden. */
typedef struct OVRA_NET_NW_ENTRY {
    uint16_t mcc;
    uint16_t mnc;
    uint8_t status;
    uint8_t rat;
    struct OVRA_NET_NW_ENTRY *next;
} OVRA_NET_NW_ENTRY;
typedef struct {
    uint8_t error;
    uint16_t count;
    OVRA_NET_NW_ENTRY *list;
} OVRA_NET_NW_LIST;

/* Event 4: cell items and their records. kind 0 serving, 1 neighbour; layout
 * names the record (see the records below). */
typedef struct OVRA_NET_CELL_ITEM {
    uint8_t kind;
    uint8_t rat;
    uint8_t layout;
    uint16_t size;
    void *record;
    struct OVRA_NET_CELL_ITEM *next;
    uint8_t idle; /* LTE reports: the terminal is idle */
} OVRA_NET_CELL_ITEM;
typedef struct {
    uint8_t error;
    uint16_t count;
    OVRA_NET_CELL_ITEM *list;
} OVRA_NET_CELL_LIST;

typedef struct { /* GSM serving, layout 1 */
    uint32_t cell_id;
    uint16_t mcc;
    uint16_t mnc;
    uint16_t lac;
    uint16_t arfcn;
    uint8_t bsic;
    uint32_t timing_advance;
    int16_t rx_lev; /* dBm */
} OVRA_NET_GSM_SERVING;
typedef struct { /* GSM neighbour, layout 2 */
    uint32_t cell_id;
    uint16_t lac;
    uint16_t arfcn;
    uint8_t bsic;
    int16_t rx_lev;
} OVRA_NET_GSM_NEIGHBOUR;
typedef struct { /* UMTS serving, layout 1 */
    uint32_t cell_id;
    uint16_t mcc;
    uint16_t mnc;
    uint16_t lac;
    uint16_t uarfcn;
    uint16_t psc;
    int16_t rscp;
    int16_t ecio;
} OVRA_NET_UMTS_SERVING;
typedef struct { /* UMTS neighbour, layout 2 */
    uint16_t uarfcn;
    uint16_t psc;
    int16_t rscp;
    int16_t ecio;
} OVRA_NET_UMTS_NEIGHBOUR;
typedef struct { /* GSM neighbour seen from UMTS, layout 3 */
    uint16_t arfcn;
    uint8_t bsic;
    int16_t rssi;
} OVRA_NET_UMTS_GSM_NEIGHBOUR;
typedef struct {  /* LTE serving, layout 1 */
    uint8_t kind; /* 0 */
    uint32_t global_cell_id;
    uint16_t mcc;
    uint16_t mnc;
    uint16_t tac;
    uint16_t earfcn;
    uint16_t pci;
    int16_t rsrq;
    int16_t rsrp;
    int16_t rssi;
    int16_t srxlev;
} OVRA_NET_LTE_SERVING;
typedef struct { /* LTE neighbour, layout 2: kind 1 intra-, 2 inter-frequency */
    uint8_t kind;
    uint16_t earfcn;
    uint16_t pci;
    int16_t rsrq;
    int16_t rsrp;
    int16_t rssi;
    int16_t srxlev;
} OVRA_NET_LTE_NEIGHBOUR;
typedef struct { /* GSM neighbour seen from LTE, layout 3 */
    uint16_t arfcn;
    uint8_t bsic;
    int16_t rssi;
    int16_t srxlev;
} OVRA_NET_LTE_GSM_NEIGHBOUR;
typedef struct { /* UMTS neighbour seen from LTE, layout 2 */
    uint16_t uarfcn;
    uint16_t psc;
    int16_t rscp;
    int16_t ecio;
    int16_t srxlev;
} OVRA_NET_LTE_UMTS_NEIGHBOUR;

/* Events 11 and 13 (size 4, three bytes used); the input of the set without
 * the error byte. selected: +WS46 12 GERAN, 28 E-UTRAN, 30 both. ciot: 0 only
 * radio interface 10, 1 only 11, 2 both with 10 first, 3 both with 11 first. */
typedef struct {
    uint8_t error;
    uint8_t selected;
    int8_t ciot;
    uint8_t reserved;
} OVRA_NET_MODE_PREFERENCE;
typedef struct {
    uint8_t selected;
    int8_t ciot;
} OVRA_NET_MODE_PREFERENCE_INPUT;

/* Band records (synchronous readers). */
typedef struct {
    uint8_t first;
    uint8_t second;
    uint16_t fourth;
    uint64_t third;
    uint64_t fifth;
    uint64_t iot1;
    uint64_t iot2;
} OVRA_NET_BANDS;
typedef struct {
    uint32_t earfcn;
    uint16_t pci; /* 0xFFFF: lock off */
} OVRA_NET_EARFCN_LOCK;
typedef struct {
    uint8_t first;
    uint8_t last;
} OVRA_NET_BAND_RANGE;
typedef struct {
    uint32_t low;
    uint32_t high;
} OVRA_NET_CHANNELS;

/* ---- handle ---- */
int ovra_net_init(OVRA_NET_HANDLE *handle, ovra_api_callback callback, void *user_context);
int ovra_net_deinit(OVRA_NET_HANDLE handle);
/* action 1 (value 0/1): asynchronous indication switches; action 2 (uint8_t *): read it. */
int ovra_net_conf(OVRA_NET_HANDLE handle, int action, ...);
int ovra_net_enable_ind(OVRA_NET_HANDLE handle, int ind_class, int enable);
int ovra_net_freeDataResponse(OVRA_NET_HANDLE handle, int event);
void ovra_net_sendInd(OVRA_NET_HANDLE handle, int ind_class, const void *data);

/* ---- information requests ---- */
int ovra_net_get_reg_status_info(OVRA_NET_HANDLE handle);
int ovra_net_get_current_operator_info(OVRA_NET_HANDLE handle);
int ovra_net_get_signal_info(OVRA_NET_HANDLE handle);
int ovra_net_get_ber(OVRA_NET_HANDLE handle);
int ovra_net_get_current_cell_list(OVRA_NET_HANDLE handle);
int ovra_net_get_available_nw_list(OVRA_NET_HANDLE handle);
/* rat: 8, 10, 11 for LTE and its sub-modes, else a radio interface. */
int ovra_net_get_edrx_info(OVRA_NET_HANDLE handle, uint8_t rat);
/* value: bits 0-3 cycle, 4-7 paging time window; mode 0/1 switches eDRX, another keeps it. */
int ovra_net_set_edrx_info(OVRA_NET_HANDLE handle, uint8_t rat, uint8_t value, uint8_t mode);

/* ---- mode preference and radio settings ---- */
int ovra_net_get_mode_preference(OVRA_NET_HANDLE handle);
int ovra_net_set_mode_preference(OVRA_NET_HANDLE handle, const OVRA_NET_MODE_PREFERENCE_INPUT *mode_pref);
int ovra_net_get_current_bands(OVRA_NET_HANDLE handle, OVRA_NET_BANDS *bands);
int ovra_net_get_supported_bands(OVRA_NET_HANDLE handle, OVRA_NET_BANDS *bands);
int ovra_net_get_lte_band_from_channel(OVRA_NET_HANDLE handle, uint32_t channel, uint8_t *band);
int ovra_net_get_channels_from_lte_bands(OVRA_NET_HANDLE handle, const OVRA_NET_BAND_RANGE *bands,
                                         OVRA_NET_CHANNELS *channels);
int ovra_net_get_lte_earfcn_lock(OVRA_NET_HANDLE handle, OVRA_NET_EARFCN_LOCK *lock);
int ovra_net_set_lte_earfcn_lock(OVRA_NET_HANDLE handle, const OVRA_NET_EARFCN_LOCK *lock);
/* request 0 (uint32_t value 1..1800) sets, request 1 (uint32_t *) reads.
 * 1 done, 0 failed, -1 bad handle or request, -2 lock failure, -3 "N/A". */
int ovra_net_bsr_config(OVRA_NET_HANDLE handle, int request, ...);

/* Helpers of the decoders. */
int ovra_net_parse_plmn(const char mcc_text[3], const char mnc_text[3], uint16_t *mcc, uint16_t *mnc);
int ovra_net_decode_bcd_plmn(const uint8_t plmn[3], uint16_t *mcc, uint16_t *mnc);

/* ---- synchronous utilities (firmware modules) ----
 * One request at a time under the shared mutex "OVRA"; each returns 1 when
 * answered and copied, 0 on failure or time-out. */
enum {
    OVRA_NET_UTILS_SIGNAL = 1,
    OVRA_NET_UTILS_BER = 2,
    OVRA_NET_UTILS_OPERATOR = 3,
    OVRA_NET_UTILS_REG_STATUS = 6,
    OVRA_NET_UTILS_EDRX_GET = 8,
    OVRA_NET_UTILS_EDRX_SET = 9,
    OVRA_NET_UTILS_MODE_PREFERENCE = 12,
};
/* What kind 1 writes: error, rat, rssi, then for UMTS (rat 2, 4, 5, 6) the
 * ECIO, for LTE (7, 8, 9) RSRQ, RSRP and SNR. */
typedef struct __attribute__((packed)) {
    uint8_t error;
    uint8_t rat;
    int8_t rssi;
    uint8_t spare;
    union {
        int16_t ecio;
        struct __attribute__((packed)) {
            int8_t rsrq;
            uint8_t spare2;
            int16_t rsrp;
            int16_t snr;
        } lte;
    } u;
} OVRA_NET_UTILS_SIGNAL_INFO;
/* Kind 12 writes the set result and, two bytes on, the indication record. */
typedef struct {
    OVRA_NET_SET_RESULT set;
    OVRA_NET_MODE_PREFERENCE ind;
} OVRA_NET_UTILS_MODE_PREFERENCE_RESULT;

OVRA_NET_HANDLE ovra_net_utils_get_handle(void);
int ovra_net_utils_register_cb(ovra_api_callback callback);
int ovra_net_utils_unregister_cb(ovra_api_callback callback);
int ovra_net_utils_deinit(void);
int ovra_net_utils_request(int kind, void *output, const void *input);
int ovra_net_utils_get_signal_info(OVRA_NET_UTILS_SIGNAL_INFO *out);
int ovra_net_utils_get_ber(OVRA_NET_BER *out);
int ovra_net_utils_get_operator_info(OVRA_NET_OPERATOR_INFO *out);
int ovra_net_utils_get_reg_status(OVRA_NET_REG_STATUS *out);
int ovra_net_utils_get_edrx_info(uint8_t rat, OVRA_NET_EDRX_INFO *out);
int ovra_net_utils_set_edrx_info(uint8_t rat, uint8_t value, uint8_t mode);
int ovra_net_utils_set_mode_preference(const OVRA_NET_MODE_PREFERENCE_INPUT *mode_pref);

/* ---- request family 9 (customer applications) ----
 * params[0] is the handle's application id (sub 0: the callback), the
 * operation's arguments follow in order; sub 0 returns the new id in out[0].
 * Events reach the application as indications (msg_id 0) with this body;
 * data is a copy of the event record, valid while the message is delivered
 * (lists and extra records it points to stay the handle's). */
enum {
    OVRA_NET_SUB_INIT = 0, /* (callback, user context) */
    OVRA_NET_SUB_DEINIT = 1,
    OVRA_NET_SUB_CONF = 2,       /* (id, action, value or uint8_t *) */
    OVRA_NET_SUB_ENABLE_IND = 3, /* (id, class, enable) */
    OVRA_NET_SUB_FREE_DATA = 4,  /* (id, event) */
    OVRA_NET_SUB_REG_STATUS = 5,
    OVRA_NET_SUB_OPERATOR = 6,
    OVRA_NET_SUB_SIGNAL = 7,
    OVRA_NET_SUB_BER = 8,
    OVRA_NET_SUB_CELL_LIST = 9,
    OVRA_NET_SUB_NW_LIST = 10,
    OVRA_NET_SUB_EDRX_GET = 11, /* (id, rat) */
    OVRA_NET_SUB_EDRX_SET = 12, /* (id, rat, value, mode) */
    OVRA_NET_SUB_MODE_PREF_GET = 13,
    OVRA_NET_SUB_MODE_PREF_SET = 14, /* (id, OVRA_NET_MODE_PREFERENCE_INPUT *) */
    OVRA_NET_SUB_CURRENT_BANDS = 15, /* (id, OVRA_NET_BANDS *) */
    OVRA_NET_SUB_SUPPORTED_BANDS = 16,
    OVRA_NET_SUB_BAND_FROM_CHANNEL = 17,   /* (id, channel, uint8_t *) */
    OVRA_NET_SUB_CHANNELS_FROM_BANDS = 18, /* (id, OVRA_NET_BAND_RANGE *, OVRA_NET_CHANNELS *) */
    OVRA_NET_SUB_EARFCN_LOCK_GET = 19,     /* (id, OVRA_NET_EARFCN_LOCK *) */
    OVRA_NET_SUB_EARFCN_LOCK_SET = 20,
    OVRA_NET_SUB_BSR_CONFIG = 21, /* (id, request, value or uint32_t *) */
    OVRA_NET_SUB_COUNT
};
typedef struct {
    uint16_t size;
    uint16_t reserved;
    uint32_t event;
    uintptr_t app_id;
    void *callback; /* the application's own */
    void *user_context;
    uint16_t data_size;
    void *data;
} ovra_net_rm_msg;

#ifdef __cplusplus
}
#endif
