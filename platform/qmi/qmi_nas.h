/*
 * Messages of the modem's network access service (QMI NAS 0x03, version
 * 1.0x13D): fixed little-endian layouts shared by the firmware's network family
 * and the simulated modem that answers them. Optional fields are a valid byte
 * followed by the value, as the service's own definition carries them.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QMI_NAS_MAJOR 1u
#define QMI_NAS_MINOR 0x13Du

/* Message ids (requests and indications share the number where both exist). */
enum {
    QMI_NAS_MSG_INDICATION_REGISTER = 0x03,
    QMI_NAS_MSG_PERFORM_NETWORK_SCAN = 0x21,
    QMI_NAS_MSG_SET_SYS_SEL_PREF = 0x33,
    QMI_NAS_MSG_GET_SYS_SEL_PREF = 0x34,
    QMI_NAS_IND_SYS_SEL_PREF = 0x34,
    QMI_NAS_MSG_GET_CELL_LOCATION_INFO = 0x43,
    QMI_NAS_MSG_GET_SYS_INFO = 0x4D,
    QMI_NAS_IND_SYS_INFO = 0x4E,
    QMI_NAS_MSG_GET_SIG_INFO = 0x4F,
    QMI_NAS_MSG_GET_ERR_RATE = 0x52,
    QMI_NAS_MSG_SET_EDRX_PARAMS = 0xC0,
    QMI_NAS_MSG_GET_EDRX_PARAMS = 0xC1,
};

/* Every response starts with this; result 0 success, otherwise failure. */
#define QMI_NAS_RESULT_SUCCESS 0u
#define QMI_NAS_RESULT_FAILURE 1u
enum {
    QMI_NAS_ERR_NONE = 0,
    QMI_NAS_ERR_MALFORMED = 1,
    QMI_NAS_ERR_INTERNAL = 3,
    QMI_NAS_ERR_INVALID_ARG = 48,
    QMI_NAS_ERR_NOT_SUPPORTED = 94,
};
typedef struct __attribute__((packed)) {
    uint32_t result;
    uint32_t error;
} qmi_nas_resp_hdr;

/* Radio interfaces. */
enum {
    QMI_NAS_RADIO_IF_NO_SVC = 0,
    QMI_NAS_RADIO_IF_GSM = 4,
    QMI_NAS_RADIO_IF_UMTS = 5,
    QMI_NAS_RADIO_IF_LTE = 8,
    QMI_NAS_RADIO_IF_LTE_M = 10, /* the two LTE CIoT sub-modes */
    QMI_NAS_RADIO_IF_NB_IOT = 11,
};

/* ---- 0x03 indication register: one switch per indication kind ---- */
typedef struct __attribute__((packed)) {
    uint8_t valid;
    uint8_t value;
} qmi_nas_switch;
typedef struct __attribute__((packed)) {
    qmi_nas_switch sys_sel_pref; /* indication 0x34 */
    qmi_nas_switch dual_standby_pref;
    qmi_nas_switch subscription_info;
    qmi_nas_switch network_time;
    qmi_nas_switch signal_strength;
    qmi_nas_switch err_rate;
    qmi_nas_switch sys_info; /* indication 0x4E */
} qmi_nas_indication_register_req;
/* answer: the bare qmi_nas_resp_hdr */

/* ---- 0x4D get system information (response), 0x4E its indication ---- */
/* Service status: 0 none, 1 limited, 2 full service, 3 limited regional,
 * 4 power save. Service domain: 0 none, 1 CS, 2 PS, 3 CS and PS, 4 camped. */
enum {
    QMI_NAS_SRV_NONE = 0,
    QMI_NAS_SRV_LIMITED = 1,
    QMI_NAS_SRV_FULL = 2,
    QMI_NAS_SRV_LIMITED_REGIONAL = 3,
    QMI_NAS_SRV_PWR_SAVE = 4,
};
enum {
    QMI_NAS_DOMAIN_NONE = 0,
    QMI_NAS_DOMAIN_CS = 1,
    QMI_NAS_DOMAIN_PS = 2,
    QMI_NAS_DOMAIN_CS_PS = 3,
    QMI_NAS_DOMAIN_CAMPED = 4,
};
typedef struct __attribute__((packed)) {
    uint8_t srv_status;
    uint8_t true_srv_status;
    uint8_t is_pref_data_path;
} qmi_nas_srv_status_info;
typedef struct __attribute__((packed)) {
    uint8_t srv_domain_valid;
    uint8_t srv_domain;
    uint8_t srv_capability_valid;
    uint8_t srv_capability;
    uint8_t roam_status_valid;
    uint8_t roam_status; /* 0 off, 1 on */
    uint8_t is_sys_forbidden_valid;
    uint8_t is_sys_forbidden;
    uint8_t lac_valid; /* LAC for GSM and UMTS, TAC for LTE */
    uint16_t lac;
    uint8_t cell_id_valid;
    uint32_t cell_id;
    uint8_t network_id_valid;
    char mcc[3];
    char mnc[3]; /* third character 0xFF for a two-digit MNC */
} qmi_nas_3gpp_sys_info;
typedef struct __attribute__((packed)) {
    uint8_t gsm_srv_status_valid;
    qmi_nas_srv_status_info gsm_srv_status;
    uint8_t wcdma_srv_status_valid;
    qmi_nas_srv_status_info wcdma_srv_status;
    uint8_t lte_srv_status_valid;
    qmi_nas_srv_status_info lte_srv_status;
    uint8_t gsm_sys_info_valid;
    qmi_nas_3gpp_sys_info gsm_sys_info;
    uint8_t wcdma_sys_info_valid;
    qmi_nas_3gpp_sys_info wcdma_sys_info;
    uint8_t lte_sys_info_valid;
    qmi_nas_3gpp_sys_info lte_sys_info;
    uint8_t lte_op_mode_valid;
    uint8_t lte_op_mode; /* LTE operating sub-mode 1..3 */
} qmi_nas_sys_info;
typedef struct __attribute__((packed)) {
    qmi_nas_resp_hdr hdr;
    qmi_nas_sys_info info;
} qmi_nas_get_sys_info_resp;
typedef qmi_nas_sys_info qmi_nas_sys_info_ind;

/* ---- 0x4F get signal information ---- */
typedef struct __attribute__((packed)) {
    qmi_nas_resp_hdr hdr;
    uint8_t gsm_sig_info_valid;
    int8_t gsm_rssi;
    uint8_t wcdma_sig_info_valid;
    int8_t wcdma_rssi;
    int16_t wcdma_ecio;
    uint8_t lte_sig_info_valid;
    int8_t lte_rssi;
    int8_t lte_rsrq;
    int16_t lte_rsrp;
    int16_t lte_snr;
} qmi_nas_get_sig_info_resp;

/* ---- 0x52 get error rate ---- */
typedef struct __attribute__((packed)) {
    qmi_nas_resp_hdr hdr;
    uint8_t gsm_bit_err_rate_valid;
    uint16_t gsm_bit_err_rate;
    uint8_t wcdma_block_err_rate_valid;
    uint16_t wcdma_block_err_rate;
} qmi_nas_get_err_rate_resp;

/* ---- 0x43 get cell location information ---- */
#define QMI_NAS_NMR_MAX 6
#define QMI_NAS_CELLS_MAX 8
#define QMI_NAS_FREQS_MAX 4
typedef struct __attribute__((packed)) {
    uint32_t cell_id;
    uint8_t plmn[3]; /* BCD */
    uint16_t lac;
    uint16_t arfcn;
    uint8_t bsic;
    uint16_t rx_lev;
} qmi_nas_geran_nmr_cell;
typedef struct __attribute__((packed)) {
    uint32_t cell_id;
    uint8_t plmn[3];
    uint16_t lac;
    uint16_t arfcn;
    uint8_t bsic;
    uint32_t timing_advance;
    uint16_t rx_lev;
    uint8_t nmr_len;
    qmi_nas_geran_nmr_cell nmr[QMI_NAS_NMR_MAX];
} qmi_nas_geran_info;
typedef struct __attribute__((packed)) {
    uint16_t uarfcn;
    uint16_t psc;
    int16_t rscp;
    int16_t ecio;
} qmi_nas_umts_cell;
typedef struct __attribute__((packed)) {
    uint16_t arfcn;
    uint8_t bsic_ncc;
    uint8_t bsic_bcc;
    int16_t rssi;
} qmi_nas_umts_geran_cell;
typedef struct __attribute__((packed)) {
    uint16_t cell_id;
    uint8_t plmn[3];
    uint16_t lac;
    uint16_t uarfcn;
    uint16_t psc;
    int16_t rscp;
    int16_t ecio;
    uint8_t cells_len;
    qmi_nas_umts_cell cells[QMI_NAS_CELLS_MAX];
    uint8_t geran_len;
    qmi_nas_umts_geran_cell geran[QMI_NAS_CELLS_MAX];
} qmi_nas_umts_info;
/* LTE measurements in tenths of their unit (RSRQ dB, RSRP and RSSI dBm). */
typedef struct __attribute__((packed)) {
    uint16_t pci;
    int16_t rsrq;
    int16_t rsrp;
    int16_t rssi;
    int16_t srxlev;
} qmi_nas_lte_cell;
typedef struct __attribute__((packed)) {
    uint8_t ue_in_idle;
    uint8_t plmn[3];
    uint16_t tac;
    uint32_t global_cell_id;
    uint16_t earfcn;
    uint16_t serving_cell_id; /* PCI */
    uint8_t cell_resel_priority;
    uint8_t s_non_intra_search;
    uint8_t thresh_serving_low;
    uint8_t s_intra_search;
    uint8_t cells_len;
    qmi_nas_lte_cell cells[QMI_NAS_CELLS_MAX];
} qmi_nas_lte_intra_info;
typedef struct __attribute__((packed)) {
    uint16_t earfcn;
    uint8_t thresh_x_low;
    uint8_t thresh_x_high;
    uint8_t cell_resel_priority;
    uint8_t cells_len;
    qmi_nas_lte_cell cells[QMI_NAS_CELLS_MAX];
} qmi_nas_lte_inter_freq;
typedef struct __attribute__((packed)) {
    uint8_t ue_in_idle;
    uint8_t freqs_len;
    qmi_nas_lte_inter_freq freqs[QMI_NAS_FREQS_MAX];
} qmi_nas_lte_inter_info;
typedef struct __attribute__((packed)) {
    uint16_t arfcn;
    uint8_t band_1900;
    uint8_t cell_id_valid;
    uint8_t bsic_id;
    int16_t rssi; /* tenths of dBm */
    int16_t srxlev;
} qmi_nas_lte_gsm_cell;
typedef struct __attribute__((packed)) {
    uint8_t cell_resel_priority;
    uint8_t thresh_gsm_high;
    uint8_t thresh_gsm_low;
    uint8_t ncc_permitted;
    uint8_t cells_len;
    qmi_nas_lte_gsm_cell cells[QMI_NAS_CELLS_MAX];
} qmi_nas_lte_gsm_freq;
typedef struct __attribute__((packed)) {
    uint8_t ue_in_idle;
    uint8_t freqs_len;
    qmi_nas_lte_gsm_freq freqs[QMI_NAS_FREQS_MAX];
} qmi_nas_lte_gsm_info;
typedef struct __attribute__((packed)) {
    uint16_t psc;
    int16_t cpich_rscp; /* tenths */
    int16_t cpich_ecno; /* tenths */
    int16_t srxlev;
} qmi_nas_lte_wcdma_cell;
typedef struct __attribute__((packed)) {
    uint16_t uarfcn;
    uint8_t cell_resel_priority;
    uint16_t thresh_x_high;
    uint16_t thresh_x_low;
    uint8_t cells_len;
    qmi_nas_lte_wcdma_cell cells[QMI_NAS_CELLS_MAX];
} qmi_nas_lte_wcdma_freq;
typedef struct __attribute__((packed)) {
    uint8_t ue_in_idle;
    uint8_t freqs_len;
    qmi_nas_lte_wcdma_freq freqs[QMI_NAS_FREQS_MAX];
} qmi_nas_lte_wcdma_info;
typedef struct __attribute__((packed)) {
    qmi_nas_resp_hdr hdr;
    uint8_t geran_info_valid;
    qmi_nas_geran_info geran_info;
    uint8_t umts_info_valid;
    qmi_nas_umts_info umts_info;
    uint8_t lte_intra_valid;
    qmi_nas_lte_intra_info lte_intra;
    uint8_t lte_inter_valid;
    qmi_nas_lte_inter_info lte_inter;
    uint8_t lte_gsm_valid;
    qmi_nas_lte_gsm_info lte_gsm;
    uint8_t lte_wcdma_valid;
    qmi_nas_lte_wcdma_info lte_wcdma;
} qmi_nas_get_cell_location_info_resp;

/* ---- 0x21 perform network scan ---- */
#define QMI_NAS_SCAN_MAX 16
/* network_status bits: 0-1 1 current serving, 2 available; 2-3 roaming;
 * 4-5 1 forbidden, 2 not forbidden; 6-7 preferred. */
typedef struct __attribute__((packed)) {
    uint16_t mcc;
    uint16_t mnc;
    uint8_t network_status;
    char description[16];
} qmi_nas_scan_network;
typedef struct __attribute__((packed)) {
    uint16_t mcc;
    uint16_t mnc;
    uint8_t rat; /* radio interface */
} qmi_nas_scan_rat;
typedef struct __attribute__((packed)) {
    uint8_t network_type_valid; /* all absent: scan everything */
    uint8_t network_type;
    uint8_t scan_type_valid;
    uint8_t scan_type;
} qmi_nas_perform_network_scan_req;
typedef struct __attribute__((packed)) {
    qmi_nas_resp_hdr hdr;
    uint8_t nas_3gpp_network_info_valid;
    uint8_t nas_3gpp_network_info_len;
    qmi_nas_scan_network nas_3gpp_network_info[QMI_NAS_SCAN_MAX];
    uint8_t nas_network_radio_access_technology_valid;
    uint8_t nas_network_radio_access_technology_len;
    qmi_nas_scan_rat nas_network_radio_access_technology[QMI_NAS_SCAN_MAX];
    uint8_t lte_op_mode_valid;
    uint8_t lte_op_mode_len;
    uint8_t lte_op_mode[QMI_NAS_SCAN_MAX]; /* one per LTE entry, in order */
} qmi_nas_perform_network_scan_resp;

/* ---- 0x33 set / 0x34 get system selection preference, 0x34 indication ---- */
#define QMI_NAS_MODE_PREF_GSM 0x04u
#define QMI_NAS_MODE_PREF_UMTS 0x08u
#define QMI_NAS_MODE_PREF_LTE 0x10u
#define QMI_NAS_CIOT_LTE_M 0x02u /* CIoT operating-mode bits */
#define QMI_NAS_CIOT_NB_IOT 0x04u
#define QMI_NAS_ACQ_ORDER_MAX 10
typedef struct __attribute__((packed)) {
    uint8_t mode_pref_valid;
    uint16_t mode_pref;
    uint8_t ciot_op_mode_pref_valid;
    uint64_t ciot_op_mode_pref;
    uint8_t ciot_acq_order_valid;
    uint8_t ciot_acq_order_len;
    uint8_t ciot_acq_order[QMI_NAS_ACQ_ORDER_MAX]; /* radio interfaces 10, 11 */
} qmi_nas_sys_sel_pref;
typedef struct __attribute__((packed)) {
    qmi_nas_sys_sel_pref pref;
    uint8_t change_duration_valid;
    uint8_t change_duration; /* 0 permanent */
} qmi_nas_set_sys_sel_pref_req;
/* answer of 0x33: the bare qmi_nas_resp_hdr */
typedef struct __attribute__((packed)) {
    qmi_nas_resp_hdr hdr;
    qmi_nas_sys_sel_pref pref;
} qmi_nas_get_sys_sel_pref_resp;
typedef qmi_nas_sys_sel_pref qmi_nas_sys_sel_pref_ind;

/* ---- 0xC0 set / 0xC1 get eDRX parameters ---- */
typedef struct __attribute__((packed)) {
    uint8_t rat_valid;
    uint32_t radio_if;
    uint8_t lte_op_mode_valid;
    uint32_t lte_op_mode; /* 1..3 */
} qmi_nas_edrx_rat;
typedef struct __attribute__((packed)) {
    uint8_t edrx_enabled_valid;
    uint8_t edrx_enabled;
    uint8_t cycle_length_valid;
    uint8_t cycle_length; /* 0..15 */
    uint8_t paging_time_window_valid;
    uint8_t paging_time_window; /* 0..15 */
    qmi_nas_edrx_rat rat;
} qmi_nas_set_edrx_params_req;
/* answer of 0xC0: the bare qmi_nas_resp_hdr */
typedef struct __attribute__((packed)) {
    qmi_nas_edrx_rat rat;
} qmi_nas_get_edrx_params_req;
typedef struct __attribute__((packed)) {
    qmi_nas_resp_hdr hdr;
    uint8_t edrx_enabled_valid;
    uint8_t edrx_enabled;
    uint8_t cycle_length_valid;
    uint8_t cycle_length;
    uint8_t paging_time_window_valid;
    uint8_t paging_time_window;
    qmi_nas_edrx_rat rat;
} qmi_nas_get_edrx_params_resp;

#ifdef __cplusplus
#define QMI_NAS_ASSERT static_assert
#else
#define QMI_NAS_ASSERT _Static_assert
#endif
QMI_NAS_ASSERT(sizeof(qmi_nas_indication_register_req) == 14, "0x03 request");
QMI_NAS_ASSERT(sizeof(qmi_nas_3gpp_sys_info) == 23, "system information of one RAT");
QMI_NAS_ASSERT(sizeof(qmi_nas_sys_info) == 3 * 4 + 3 * 24 + 2, "0x4E");
QMI_NAS_ASSERT(offsetof(qmi_nas_get_sys_info_resp, info) == 8, "0x4D");
QMI_NAS_ASSERT(sizeof(qmi_nas_get_sig_info_resp) == 8 + 2 + 4 + 7, "0x4F");
QMI_NAS_ASSERT(sizeof(qmi_nas_get_err_rate_resp) == 14, "0x52");
QMI_NAS_ASSERT(sizeof(qmi_nas_lte_cell) == 10 && sizeof(qmi_nas_lte_intra_info) == 99, "0x43 LTE");
QMI_NAS_ASSERT(sizeof(qmi_nas_scan_network) == 21 && sizeof(qmi_nas_scan_rat) == 5, "0x21 entries");
QMI_NAS_ASSERT(sizeof(qmi_nas_sys_sel_pref) == 24 && sizeof(qmi_nas_set_sys_sel_pref_req) == 26, "0x33");
QMI_NAS_ASSERT(sizeof(qmi_nas_edrx_rat) == 10 && sizeof(qmi_nas_set_edrx_params_req) == 16, "0xC0");
QMI_NAS_ASSERT(sizeof(qmi_nas_get_edrx_params_resp) == 24, "0xC1");
#undef QMI_NAS_ASSERT

#ifdef __cplusplus
}
#endif
