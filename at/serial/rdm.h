/*
 * Runtime port map: which platform service owns which serial device. Keeps
 * the device table (ids 0..144), the service table (ids 0..19) with the
 * services' open/close callbacks, the allowed (service, device) pairs and the
 * device → service map persisted in "rdm_config.csv" (exactly 2048 bytes). At
 * start-up it reads "/nv/item_files/zavel/portcfg" (and "selint") and publishes
 * the port configuration for the AT engine, and takes the physical AT ports
 * (UART1, UART2, both USB modem functions) away from every platform service.
 *
 * Owns: the mutex of the map, the ULog "RDM Log", the three files above.
 * Callers: the start-up (rdm_init, rdm_load_config, rdm_issue_opens), the
 * services (rdm_assign_port, rdm_notify), the AT engine (rdm_get_port_config).
 * The modem's dial-up service is reached through smd_dun_register (smd.h).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RDM_DEV_COUNT 145
#define RDM_SRVC_COUNT 20
#define RDM_CONFIG_FILE "rdm_config.csv"
#define RDM_CONFIG_SIZE 2048
#define RDM_PORTCFG_FILE "/nv/item_files/zavel/portcfg"
#define RDM_SELINT_FILE "/nv/item_files/zavel/selint"

typedef enum {
    RDM_NULL_DEV = 0,
    RDM_UART1_DEV = 1,
    RDM_UART2_DEV = 2,
    RDM_UART3_DEV = 3,
    RDM_USB_MDM_DEV = 4,
    RDM_USB_MDM2_DEV = 5,
    RDM_USB_MMC_DEV = 6,
    RDM_USB_SER1_DEV = 7,
    RDM_USB_SER2_DEV = 9,
    RDM_USB_NET_WWAN_DEV = 11,
    RDM_SMD_DS_DEV = 12,
    RDM_SMD_DATA1_DEV = 13,
    RDM_SMD_DATA4_DEV = 16,
    RDM_SMD_DATA11_DEV = 17,
    RDM_MUX_PHYSICAL_DEV = 20,
    RDM_USB_SER6_DEV = 105,
    RDM_M2M_VSD_0_DEV = 139,
    RDM_M2M_VSD_4_DEV = 143,
    RDM_DEV_MAX = 144
} rdm_device_enum_type;

typedef enum {
    RDM_NO_SRVC = -1,
    RDM_DIAG_SRVC = 0,
    RDM_DATA_SRVC = 1,
    RDM_MMC_SRVC = 2,
    RDM_NMEA_SRVC = 3,
    RDM_RPC_SRVC = 4,
    RDM_DATA_WWAN_SRVC = 5,
    RDM_DATA_MUX_SRVC = 6,
    RDM_CSVT_SRVC = 7,
    RDM_DUN_SRVC = 8,
    RDM_SYSM_SRVC = 9,
    RDM_RMTS_SRVC = 10,
    RDM_BREW_SRVC = 11,
    RDM_BREW_EXTENDED_SRVC = 12,
    RDM_STRIDE_SRVC = 13,
    RDM_DIAG_DCI_SRVC = 14,
    RDM_ALT_DIAG_SRVC = 15,
    RDM_ALT_DUN_SRVC = 16,
    RDM_RSP_SRVC = 17,
} rdm_service_enum_type;

/* Assignment statuses given to the callback. */
enum { RDM_DONE_S = 0, RDM_NOT_ALLOWED_S = -1, RDM_APP_BUSY_S = 1, RDM_RESTRICTED_S = 3 };
typedef void (*rdm_assign_cb)(int status, int service, int device);

typedef struct {
    uint16_t id;
    const char *name; /* display name, at most 15 characters kept */
    uint32_t reserved;
    uint8_t available;
    uint16_t port_id;
} rdm_device_desc;

typedef void (*rdm_open_fn)(uint16_t port_id);
typedef void (*rdm_close_fn)(void);
typedef void (*rdm_open_multi_fn)(uint16_t port_id, void *user);
typedef void (*rdm_close_multi_fn)(uint16_t port_id, void *user);

/* Start-up: tables, defaults, mutex, log. Again after rdm_reset (tests). */
void rdm_init(void);
/* Reads or (when invalid) writes "rdm_config.csv", then the port configuration. */
void rdm_load_config(void);
int rdm_load_port_config(void);
/* Opens the services of the map, class 0 or 1. */
void rdm_issue_opens(int service_class);

int rdm_assign_port(int service, int device, rdm_assign_cb cb, int persist);
int rdm_assign_port_persist(int service, int device, rdm_assign_cb cb);
void rdm_notify(int service, int status);
int rdm_send_service_cmd(int service, int command, int device);
int rdm_register_open_func(int service, rdm_open_fn open);
int rdm_register_close_func(int service, rdm_close_fn close);
int rdm_register_func_multi_dev(int service, rdm_open_multi_fn open, rdm_close_multi_fn close, void *user);
int rdm_get_device(int service);
int rdm_get_service(int device);
int rdm_is_srv_dev_compat(int service, int device);
void rdm_register_device(const rdm_device_desc *desc);
void rdm_device_table_add(const rdm_device_desc *desc);
/* The published port configuration byte (0xFF until read). */
uint8_t rdm_get_port_config(void);
/* Names for logs and the file; "" for an unknown id. */
const char *rdm_service_name(int service);
const char *rdm_device_enum_name(int device);

/* Forgets the state of this start-up (tests: a second boot in one process). */
void rdm_reset(void);

#ifdef __cplusplus
}
#endif
