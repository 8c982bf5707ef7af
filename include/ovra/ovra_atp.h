/*
 * AT parser API: command registration, the running command's input and
 * output, final results, unsolicited results and the AT profile store.
 *
 * The parser task "ATPTask" reads every port event and API call from
 * "ATPQueue", assembles command lines per AT instance (0..4), runs registered
 * commands through their callbacks and forwards every other command to the
 * modem's AT parser. Firmware modules, the basic commands and customer
 * applications (through the AT parser family) call these functions; a
 * handler may call them from any task.
 *
 * Results: 1 success, 0 failure, -1 invalid argument unless a line says
 * otherwise.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_atp_handle_s *OVRA_ATP_HANDLE;

#define OVRA_ATP_INSTANCES 5
#define OVRA_ATP_LINE_MAX 6144
#define OVRA_ATP_MAX_ITEMS 32
#define OVRA_ATP_RELEASE_TEXT_MAX 60
#define OVRA_ATP_CMD_HIDDEN 0x80u

/* Events of a command callback. */
#define OVRA_ATP_EV_COMMAND 0
#define OVRA_ATP_EV_DATA 1

/* Event data of OVRA_ATP_EV_COMMAND. */
typedef struct {
    uint16_t instance;
} AtpCommandEvent;

/* Event data of OVRA_ATP_EV_DATA. kind: 0 bytes from the host waiting (value
 * NULL) or an item posted with ovra_atp_data_out_deliver (value = the item),
 * 1 escape sequence received, 2 port output sent, 3 port closed or DTR dropped. */
typedef struct {
    uint16_t instance;
    uint8_t kind;
    uint16_t size;
    void *value;
} AtpDataEvent;

enum {
    OVRA_ATP_DATA_RX = 0,
    OVRA_ATP_DATA_ESCAPE = 1,
    OVRA_ATP_DATA_TX_DONE = 2,
    OVRA_ATP_DATA_CLOSED = 3,
};

/* (owner handle, event, size of data, data, user data); runs on "ATPTask". */
typedef void (*ovra_atp_cmd_cb)(OVRA_ATP_HANDLE handle, uint8_t event, uint16_t size, void *data,
                                void *user_data);

/* Command forms. */
enum {
    OVRA_ATP_SET = 0,  /* NAME=params */
    OVRA_ATP_READ = 1, /* NAME? */
    OVRA_ATP_TEST = 2, /* NAME=? */
    OVRA_ATP_EXEC = 3, /* NAME */
    OVRA_ATP_RAW = 4,  /* parameter text unsplit, no items ("NAME=" or more than 32 items) */
};

/* The parsed parameters of the running command; valid until its release. */
typedef struct {
    const char *command_name; /* upper-case registered name */
    uint8_t type;
    uint16_t param_length;
    char *param_text;
    uint16_t item_count;
    char **items; /* room for OVRA_ATP_MAX_ITEMS; a missing parameter is "" */
} AtpInputParams;

/* Response codes of ovra_atp_release. */
enum {
    OVRA_ATP_OK = 0,
    OVRA_ATP_ERROR = 1,
    OVRA_ATP_CME_ERROR = 2,
    OVRA_ATP_CMS_ERROR = 3,
    OVRA_ATP_TEXT = 4, /* the caller's text, else NO CARRIER */
};
#define OVRA_ATP_NO_ERROR_CODE 0xFFFFu

/* Input modes. */
enum {
    OVRA_ATP_MODE_COMMAND = 0,
    OVRA_ATP_MODE_PROMPT = 1,
    OVRA_ATP_MODE_PROMPT2 = 2,
    OVRA_ATP_MODE_ONLINE_PROMPT = 3,
    OVRA_ATP_MODE_ONLINE_CONNECT = 4,
    OVRA_ATP_MODE_ONLINE = 5,
    OVRA_ATP_MODE_ASYNC = 6,
    OVRA_ATP_MODE_ONLINE_CONNECT2 = 7,
};

/* ---- handles and registration ---- */
/* The first handle created is the main handle. */
int ovra_atp_init(OVRA_ATP_HANDLE *handle, ovra_atp_cmd_cb callback, void *user_data);
/* Removes the handle's commands (their user data is kept) and frees it; the
 * main handle is refused. */
int ovra_atp_deinit(OVRA_ATP_HANDLE handle);
int ovra_atp_get_atp_handle(OVRA_ATP_HANDLE *handle);
/* 1, 0 for a NULL callback or no memory. The newest registration of a name wins. */
int ovra_atp_register_command(OVRA_ATP_HANDLE handle, const char *name, uint16_t type_flags,
                              ovra_atp_cmd_cb callback, void *user_data);
/* 1 when the name was registered by the handle and is removed. */
int atp_unregister_command(OVRA_ATP_HANDLE handle, const char *name);
/* 1 with *out set (unchanged when not registered); 0 for a NULL argument. */
int ovra_atp_get_cmd_userdata(OVRA_ATP_HANDLE handle, const char *name, void **out);
/* Visits every registered command, newest first, under the registry lock (the
 * visitor must not register or unregister); stops when visit returns 0. */
typedef int (*ovra_atp_cmd_visit)(const char *name, uint16_t type_flags, int overridden, void *ctx);
void ovra_atp_foreach_command(ovra_atp_cmd_visit visit, void *ctx);
/* Counter raised by every change of the command list. */
uint32_t ovra_atp_command_list_generation(void);
/* Starts the parser (posts START). */
int ovra_atp_start(OVRA_ATP_HANDLE handle);

/* ---- the running command ---- */
int ovra_atp_get_input_data(OVRA_ATP_HANDLE handle, uint16_t instance, AtpInputParams **params);
/* 1 written, 0 port did not take it, -1 NULL text. */
int ovra_atp_msgout(OVRA_ATP_HANDLE handle, uint16_t instance, const char *text);
/* 1 posted; -1 text over 60 characters (nothing released); 0 unknown instance. */
int ovra_atp_release(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t response, uint16_t error_code,
                     const char *text);
int ovra_atp_change_input_mode(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t mode);
int ovra_atp_get_input_mode(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t *mode);
/* Bytes read; with NULL buffer and length -1 the bytes waiting. */
int ovra_atp_rx(OVRA_ATP_HANDLE handle, uint16_t instance, void *buffer, int length);
/* Bytes taken; with NULL buffer and length -1 the free transmit space. */
int ovra_atp_tx(OVRA_ATP_HANDLE handle, uint16_t instance, const void *buffer, int length);
/* The free transmit space of the instance's port (-1 none); with none, first
 * waits up to ticks for the port to free room (woken at once where the port
 * signals room, else a plain sleep), so an online relay never sleeps on a
 * clock. */
int ovra_atp_tx_room_wait(OVRA_ATP_HANDLE handle, uint16_t instance, uint32_t ticks);
/* Posts data that "ATPTask" writes to the port in order with the other
 * output. The buffer must come from ovra_os_malloc; the parser frees it after
 * writing (also when it cannot be written). */
int ovra_atp_data_out_process(OVRA_ATP_HANDLE handle, uint16_t instance, void *buffer, uint32_t length);
/* Hands an ovra_os_malloc item to the running command's data callback (data
 * event kind 0 with the item as value, size = length) while the instance is
 * in input mode 6; the callback owns and frees it. */
int ovra_atp_data_out_deliver(OVRA_ATP_HANDLE handle, uint16_t instance, void *item, uint32_t length);
/* Lets the modem's parser run the running command as typed; 1 when passed on. */
int ovra_atp_forward_parser_command(OVRA_ATP_HANDLE handle, uint16_t instance);
/* Ends the running command and writes text to the modem's parser; the
 * forwarded command's own answer ends it. */
int ovra_atp_forward_parser(OVRA_ATP_HANDLE handle, uint16_t instance, const char *text);

/* ---- unsolicited results (instances 0..2 only) ---- */
int ovra_atp_unsolicited_instance(OVRA_ATP_HANDLE handle, uint16_t instance, const char *text, uint8_t flag);
/* 1 when instances 0, 1 and 2 all took the text. */
int ovra_atp_unsolicited_broadcast(OVRA_ATP_HANDLE handle, const char *text, uint8_t flag);
/* For callers that only have the text: 0 when queued for every instance,
 * -1 while the parser is not running or an instance refused it. */
int ovra_atp_unsolicited_broadcast_text(const char *text);

/* ---- per-instance settings that the basic commands change ---- */
int ovra_atp_get_echo_cfg(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t *echo);
int ovra_atp_set_echo_cfg(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t echo);
/* item 1 S2 (escape character), item 2 S12 (guard time, 1/50 s); 1, -1 bad argument. */
int ovra_atp_set_base_s_cfg(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t item, uint8_t value);
/* 1 stored; -1 NULL handle, instance 5 or more, or value above 2. */
int ovra_atp_set_DCDSOR(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t value);
/* Copies the escape settings into the instance's virtual serial device; 1 when done. */
int ovra_atp_sync_vsd_settings(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t variant);
/* The result format settings: V (0/1), +CMEE (0..2), S3, S4, S5. */
int ovra_atp_get_result_cfg(uint16_t instance, uint8_t *verbose, uint8_t *cmee, uint8_t *s3, uint8_t *s4,
                            uint8_t *s5);

/* ---- AT profiles ---- */
int ovra_atp_profile_param_register(OVRA_ATP_HANDLE handle, const char *name, uint8_t flags,
                                    const void *default_value, uint16_t size);
int ovra_atp_profile_param_set(OVRA_ATP_HANDLE handle, uint16_t instance, const char *name, const void *value,
                               uint16_t size);
int ovra_atp_profile_param_get(OVRA_ATP_HANDLE handle, uint16_t instance, const char *name, void *buffer,
                               uint16_t size);
int ovra_atp_get_active_profile(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t *profile);
int ovra_atp_set_active_profile(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t value);
int atp_profile_save(OVRA_ATP_HANDLE handle, uint16_t instance, const char *name, uint8_t profile);
int atp_profile_restore_defaults(uint16_t instance, const char *name, uint8_t selection);
int ovra_init_profiles(void);

/* ---- serial-line requests ---- */
/* A serial-line request on the AT port of the AT instance that owns device
 * 0..4 (the instance of the same number); 1 when done, 0 for a NULL handle,
 * a device above 4 or a refused request. Request OVRA_ATP_IOCTL_PACKET_SIZE
 * (42, the expected size of the next non-IP packet, 0 for none) is only
 * recorded for the instance: this host's ports have no use for it. */
#define OVRA_ATP_IOCTL_PACKET_SIZE 42u
int ovra_atp_ioctl(OVRA_ATP_HANDLE handle, uint8_t device, uint32_t request, uint16_t argc, uintptr_t value);
/* The value last recorded with request 42 for an instance, and how many
 * times it was given; 0 for an instance above 4. */
int ovra_atp_ioctl_recorded(uint8_t instance, uintptr_t *value, uint32_t *count);

/* ---- start-up steps ---- */
/* "AT parser handle": creates the main handle, "ATPTask" and "ATPQueue". */
int ovra_atp_startup_create_handle(void);
/* "AT parser instance configuration": binds the instances to their ports and
 * the modem's parser channels. */
int ovra_atp_startup_configure_instances(void);
/* "start the AT parser". */
int ovra_atp_startup_start(void);

#ifdef __cplusplus
}
#endif
