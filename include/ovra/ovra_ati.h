/*
 * Application AT instances: an application (or a firmware service) types AT
 * command lines into one of the parser's AT instances as a host would and
 * reads the answers back. The instance's port is an application port (port
 * ids 5..10) of the port configuration; each has 4096-byte command and answer
 * buffers.
 *
 * Events of the callback (run on "ATPTask", must not block): 1 answer bytes
 * waiting (size = bytes waiting), 2 answer complete (the final result of the
 * line was written).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_ati_s *OVRA_ATI_HANDLE;
typedef void (*ovra_ati_cb)(OVRA_ATI_HANDLE handle, uint32_t event, uint32_t size, void *data,
                            void *user_data);

#define OVRA_ATI_ANY_INSTANCE 0xFFFFBEEFu
#define OVRA_ATI_BUFFER_SIZE 4096
#define OVRA_ATI_EV_ANSWER 1
#define OVRA_ATI_EV_COMPLETE 2

/* 1 with a handle; 0 when the instance is not offered or taken, the callback
 * is missing or memory is short. */
int ovra_ati_init(OVRA_ATI_HANDLE *handle, uint32_t at_instance, ovra_ati_cb callback, void *user_data);
int ovra_ati_deinit(OVRA_ATI_HANDLE handle);
/* 1 when all bytes were queued to the parser, else 0 (nothing queued). */
int ovra_ati_write(OVRA_ATI_HANDLE handle, const void *bytes, uint32_t length);
/* Writes the text and, when it lacks one, the line end; 1 when written. */
int ovra_ati_send_cmd(OVRA_ATI_HANDLE handle, const char *command);
/* Answer bytes read (0 when none wait), negative on failure. */
int ovra_ati_read_answer(OVRA_ATI_HANDLE handle, void *buffer, uint32_t size);
/* The AT instance of the handle, -1 for an invalid handle. */
int ovra_ati_get_at_instance(OVRA_ATI_HANDLE handle);

#ifdef __cplusplus
}
#endif
