/*
 * External AT parser channel: one channel per virtual serial device, through
 * which the AT engine reaches the modem's own AT parser; the QMI client of the
 * modem's vendor AT service (0xEB) and its indication table.
 *
 * Owns: the channel list, m2m_qmi_at_clnt. Callers: the AT parser's bridge
 * (ovra_atp_bind_external_parser), the internal AT bridge and the families
 * that use it (qmi_at_client_setup), the multiplexer's power handling
 * (qmi_at_set_cfun_level). Indications arrive on the QMI callback thread.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* State of the QMI AT client. */
typedef struct {
    uint8_t ready; /* 1 = ready */
    uint8_t setup_done;
    void *client; /* qmi_client_type */
    const void *service_object;
    int32_t last_error;
} m2m_qmi_at_clnt_t;
extern m2m_qmi_at_clnt_t m2m_qmi_at_clnt;

/* Callbacks stored in a channel. The state callback's arg carries, for IDLE,
 * the last line's result in bits 0..7 (0 OK, 1 ERROR, 2 +CME ERROR) and the
 * +CME number in bits 8..31: nonzero exactly when the line failed. */
typedef void (*extatp_data_cb)(uint8_t dev);
typedef void (*extatp_state_cb)(uint8_t dev, uint8_t state, uint32_t arg);
typedef void (*extatp_hook_fn)(void);
typedef int (*extatp_ctl_cb)(uint8_t dev, uint32_t cmd, uint32_t argc, void *param);
typedef void (*extatp_ind10_cb)(uint8_t dev, uint8_t flag);

typedef struct {
    uint8_t device;
    extatp_data_cb data_cb;   /* 2 */
    extatp_state_cb state_cb; /* 4 */
    uint8_t port_type;        /* 6 */
    extatp_hook_fn hook_a;    /* 8 */
    extatp_ctl_cb ctl_cb;     /* 14 */
    extatp_hook_fn hook_b;    /* 18 */
    extatp_ind10_cb ind10_cb; /* 21 */
    uint8_t flow_control;     /* 10 */
} ExtAtpChannel;

/* Settings block of requests 0 and 1: the channel from data_cb on. */
#define EXTATP_SETTINGS_SIZE (sizeof(ExtAtpChannel) - offsetof(ExtAtpChannel, data_cb))
#define EXTATP_INVALID_CHANNEL ((ExtAtpChannel *)(intptr_t)-1)

int qmi_at_client_setup(void);
int ovra_extatp_init(void);
int ovra_extatp_setup(void);
/* The channel, or EXTATP_INVALID_CHANNEL. */
ExtAtpChannel *ovra_extatp_channel_open(uint8_t device);
/* Removes and frees a channel; 1 when it was in the list. */
int ovra_extatp_channel_close(ExtAtpChannel *channel);
/* Argument: functions as themselves, values and outputs through pointers. */
int ovra_extatp_ioctl(ExtAtpChannel *channel, uint32_t request, void *arg, uintptr_t further);
int ovra_extatp_get_vsd_ioctl_req(uint32_t cmd, void *param, uint32_t *request, uintptr_t *value);
int ovra_extatp_set_sio_ioctl_res(uint32_t cmd, uintptr_t value, void *param);
/* The update agent's check (1 while an update is installed: the QMI AT
 * client must not be opened then); installed at start-up by the layer that has
 * the update agent. */
typedef int (*extatp_update_check_fn)(void);
void extatp_install_update_check(extatp_update_check_fn fn);

int qmi_at_set_cfun_level(uint32_t level);

/* The AT engine's global hooks set by requests 8 and 18. */
extatp_hook_fn extatp_hook_a(void);
extatp_hook_fn extatp_hook_b(void);

/* Indication table: slots 1..5 state callbacks of devices 0..4, 6 indication
 * 10, 7 the state-changed code 8. */
#define QMI_AT_IND_SLOTS 8
int qmi_at_ind_register(uint8_t slot, void *fn);

#ifdef __cplusplus
}
#endif
