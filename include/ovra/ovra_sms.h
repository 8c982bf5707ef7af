/*
 * SMS service: send and acknowledge raw 3GPP PDUs, write, read, list, retag
 * and delete stored messages, the service centre address, message routes and
 * the storage size, over the modem's messaging service (WMS), with events for
 * new messages and storage indications; and the SMS security switch, kept as
 * the marker file "sms_sec_dis" (present: security disabled).
 *
 * Requests return 1 queued, 0 not queued (no event follows), -1 for bad
 * arguments; the answer arrives as an event on the QMI callback thread:
 * callback(handle, event, payload length, payload, user context). A payload
 * belongs to the handle and stays valid until the next event of its kind or
 * ovra_sms_deinit. New-message and storage indications reach the callback once
 * switched on with ovra_sms_enable_ind.
 *
 * Callers: the LwM2M SMS code, the #SMSSECENA command, customer applications
 * (request family 2, whose events run in the application's own task).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_sms_handle_s *OVRA_SMS_HANDLE;
typedef void (*ovra_sms_callback)(OVRA_SMS_HANDLE handle, uint32_t event, uint16_t length, void *payload,
                                  void *user_context);

/* Events. */
enum {
    OVRA_SMS_EV_NO_RECORD = 0, /* an answer without buffer, or no memory for its record: length 0, NULL */
    OVRA_SMS_EV_SEND = 1,
    OVRA_SMS_EV_WRITE = 2,
    OVRA_SMS_EV_SEND_MEM = 3,
    OVRA_SMS_EV_ACK = 4,
    OVRA_SMS_EV_READ = 5,
    OVRA_SMS_EV_DELETE = 6,
    OVRA_SMS_EV_SET_TAG = 7,
    OVRA_SMS_EV_SET_SMSC = 8,
    OVRA_SMS_EV_GET_SMSC = 9,
    OVRA_SMS_EV_STORE_STAT = 10,
    OVRA_SMS_EV_LIST = 11,
    OVRA_SMS_EV_NEW_MESSAGE = 12,
    OVRA_SMS_EV_MEMORY_FULL = 13,
    OVRA_SMS_EV_MEMORY_AVAILABLE = 14,
};

/* Error byte of every record: 0 success, 1 failure, 2 not supported by the modem. */
enum { OVRA_SMS_ERR_NONE = 0, OVRA_SMS_ERR_FAILED = 1, OVRA_SMS_ERR_NOT_SUPPORTED = 2 };

/* Storage: 0 none, 1 SIM, 2 modem. Tags: 0 received read, 1 received unread,
 * 2 sent, 3 not sent. */
enum { OVRA_SMS_STORAGE_NONE = 0, OVRA_SMS_STORAGE_SIM = 1, OVRA_SMS_STORAGE_MODEM = 2 };
#define OVRA_SMS_PDU_MAX 255u
#define OVRA_SMS_SMSC_MAX 21u

/* Payloads; the fields after the error byte change only with a successful
 * answer (ack and the success flags change in both cases). */
typedef struct { /* events 1 and 3 */
    uint8_t error;
    uint16_t reference;
} OVRA_SMS_SEND_RESULT;
typedef struct { /* event 2 */
    uint8_t error;
    uint32_t index;
} OVRA_SMS_WRITE_RESULT;
typedef struct { /* event 4; outcome: the modem's failure cause + 1, 3 failed, 0 done */
    uint8_t error;
    uint8_t outcome;
} OVRA_SMS_ACK_RESULT;
typedef struct { /* event 5: the index is that of this answer's own request */
    uint8_t error;
    uint32_t index;
    uint8_t reserved; /* 0 */
    uint8_t tag;
    uint16_t length;
    uint8_t *pdu; /* length + 1 bytes, the PDU first; NULL when none could be kept */
} OVRA_SMS_READ_RESULT;
typedef struct { /* events 6, 7 and 8 */
    uint8_t error;
    uint8_t success; /* 1 done, 0 failed */
} OVRA_SMS_DONE_RESULT;
typedef struct { /* event 9 */
    uint8_t error;
    char type[4];    /* "145" international, "129" otherwise */
    uint16_t length; /* of the text with its NUL; 0 without an address */
    char *address;
} OVRA_SMS_SMSC_RESULT;
typedef struct { /* event 10 */
    uint8_t error;
    uint8_t storage;
    uint32_t used;
    uint32_t max;
} OVRA_SMS_STORE_STAT_RESULT;
typedef struct { /* event 11 */
    uint8_t error;
    uint8_t storage;
    uint16_t count;
    uint8_t *indexes; /* count bytes: the low 8 bits of each index */
} OVRA_SMS_LIST_RESULT;
typedef struct {    /* event 12 */
    uint8_t error;  /* 0; 1 when the PDU could not be kept (length 0, NULL) */
    uint8_t format; /* 1 3GPP2, 0 3GPP */
    uint8_t sms_on_ims;
    uint8_t storage;         /* 0 when the message was not stored */
    uint32_t transaction_id; /* 0xFFFFFFFF when no acknowledgement is awaited */
    uint32_t index;          /* 0xFFFFFFFF when not stored */
    uint16_t length;         /* bytes at pdu */
    uint8_t *pdu;            /* a 0 byte (empty service centre) then the TPDU; NULL with length 0 */
} OVRA_SMS_NEW_MESSAGE;
typedef struct { /* events 13 and 14 */
    uint8_t reserved[2];
    uint8_t storage;
} OVRA_SMS_STORAGE_IND;

/* Options of ovra_sms_conf: set actions take the value, get actions an
 * uint8_t pointer. */
enum {
    OVRA_SMS_CONF_SET_FORMAT = 0, /* 0 3GPP (default), 1 3GPP2 */
    OVRA_SMS_CONF_GET_FORMAT = 1,
    OVRA_SMS_CONF_SET_IMS = 2, /* SMS over IMS 0/1 */
    OVRA_SMS_CONF_GET_IMS = 3,
    OVRA_SMS_CONF_SET_TAG = 4, /* tag of written messages 0..3, default 3 */
    OVRA_SMS_CONF_GET_TAG = 5,
    OVRA_SMS_CONF_SET_LINK = 6, /* link control 0/1 */
    OVRA_SMS_CONF_GET_LINK = 7,
};

/* 1 with *out; 0 with *out NULL (NULL callback, no memory, no WMS service). */
int ovra_sms_init(OVRA_SMS_HANDLE *out, ovra_sms_callback callback, void *user_context);
/* 1 when closed; 0 when not a live handle, while requests wait for answers or
 * while an indication is being delivered (try again later). */
int ovra_sms_deinit(OVRA_SMS_HANDLE handle);
/* argc: 3 (handle, action, value). 1 done; 0 for a value out of range (the
 * old one stays), an unknown action or a NULL out pointer. */
int ovra_sms_conf(OVRA_SMS_HANDLE handle, uint32_t argc, uint32_t action, uintptr_t value_or_out);
/* indication 12 (new message) or 13/14 (storage, together); enable 0/1 (more
 * counts as 1). 0 for another indication, or a disable while one of that kind
 * is being delivered. */
int ovra_sms_enable_ind(OVRA_SMS_HANDLE handle, uint32_t indication, uint8_t enable);
/* PDUs of 1..255 bytes; longer ones give 0. */
int ovra_sms_send(OVRA_SMS_HANDLE handle, uint16_t length, const uint8_t *pdu);
int ovra_sms_write_mem(OVRA_SMS_HANDLE handle, uint16_t length, const uint8_t *pdu);
int ovra_sms_send_mem(OVRA_SMS_HANDLE handle, uint32_t index);
int ovra_sms_send_ack(OVRA_SMS_HANDLE handle, uint8_t success, uint32_t transaction_id, uint32_t cause1,
                      uint32_t cause2);
int ovra_sms_read(OVRA_SMS_HANDLE handle, uint32_t index);
int ovra_sms_delete(OVRA_SMS_HANDLE handle, uint32_t index);
int ovra_sms_set_tag(OVRA_SMS_HANDLE handle, uint32_t index, uint8_t tag);
/* At most 21 characters; longer ones give 0. */
int ovra_sms_set_smsc(OVRA_SMS_HANDLE handle, const char *address);
int ovra_sms_get_smsc(OVRA_SMS_HANDLE handle);
/* Synchronous: 1 when the modem answered. storage 1 SIM, 2 modem, 0 none;
 * receipt action 0 discard, 1 store and notify, 2 transfer, 3 transfer and
 * acknowledge. get_routes leaves both out bytes alone for a class without route. */
int ovra_sms_set_route(OVRA_SMS_HANDLE handle, uint8_t message_class, uint8_t storage,
                       uint8_t receipt_action);
int ovra_sms_get_routes(OVRA_SMS_HANDLE handle, uint8_t message_class, uint8_t *storage,
                        uint8_t *receipt_action);
/* The storage of the requests: 1 SIM (default) or 2 modem. */
int ovra_sms_set_option(OVRA_SMS_HANDLE handle, uint8_t storage);
int ovra_sms_get_store_stat(OVRA_SMS_HANDLE handle);
int ovra_sms_get_list(OVRA_SMS_HANDLE handle, uint8_t tag);
/* action 0 disables SMS security (creates the marker), 1 enables it (removes
 * it): 1 done or nothing to do, 0 on a file error or another action, -1 for a
 * NULL handle. */
int ovra_sms_sec_ena(OVRA_SMS_HANDLE handle, uint8_t action);
/* *enabled: 1 without the marker, 0 with it. 1, or -1 for NULL arguments. */
int ovra_sms_sec_get(OVRA_SMS_HANDLE handle, uint8_t *enabled);

/* Request family 2: sub id = the operation's number; params[0] is the
 * application id of the handle (except for sub 0: callback, user context
 * → out[0] id); the operation's further arguments follow. Events reach the
 * application as indications (msg_id = event) with this body. */
enum {
    OVRA_SMS_SUB_INIT = 0,
    OVRA_SMS_SUB_DEINIT = 1,
    OVRA_SMS_SUB_CONF_SET = 2, /* (id, action, value) */
    OVRA_SMS_SUB_CONF_GET = 3, /* (id, action, uint8_t *out) */
    OVRA_SMS_SUB_ENABLE_IND = 4,
    OVRA_SMS_SUB_SEND = 5,
    OVRA_SMS_SUB_WRITE_MEM = 6,
    OVRA_SMS_SUB_SEND_MEM = 7,
    OVRA_SMS_SUB_SEND_ACK = 8,
    OVRA_SMS_SUB_READ = 9,
    OVRA_SMS_SUB_DELETE = 10,
    OVRA_SMS_SUB_SET_TAG = 11,
    OVRA_SMS_SUB_SET_SMSC = 12,
    OVRA_SMS_SUB_GET_SMSC = 13,
    OVRA_SMS_SUB_SET_ROUTE = 14,
    OVRA_SMS_SUB_GET_ROUTES = 15,
    OVRA_SMS_SUB_SET_OPTION = 16,
    OVRA_SMS_SUB_GET_STORE_STAT = 17,
    OVRA_SMS_SUB_GET_LIST = 18,
    OVRA_SMS_SUB_SEC_ENA = 19,
    OVRA_SMS_SUB_COUNT
};
typedef struct {
    uint16_t size;
    uint16_t reserved;
    uint8_t event;
    uint8_t pad;
    uint16_t length; /* of the payload */
    uintptr_t app_id;
    void *payload;  /* the handle's record, as the callback would get it */
    void *callback; /* the application's own */
    void *user_context;
} ovra_sms_rm_msg;

#ifdef __cplusplus
}
#endif
