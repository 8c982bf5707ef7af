#pragma once

// Cell-based positioning: #GTP (answer later on the same instance), #GTPEN
// and #GTPENA (enable flag, then a restart). Requests run in a short-lived
// service task so that the instance is released at once. Started by the AT
// module start-up list.

#include <stdint.h>

#include "ovra/ovra_atp.h"

extern "C" {

typedef void (*gtp_service_cb)(uint32_t first, uint32_t second, uint32_t third);

// Service tasks: each waits for 12-byte messages and hands their three words
// to its callback. Entry number 1..32, or a negative code.
int gtp_create_task_with_queue(const char *name, uint32_t stack_size, uint32_t priority,
                               uint32_t queue_length, gtp_service_cb callback);
int ovra_service_msg_post(int entry, uint32_t first, uint32_t second, uint32_t third);
int gtp_service_find(const char *name);
int gtp_service_delete(int entry);

// The AT module start-up entry.
int atgtp_service_start(OVRA_ATP_HANDLE handle);

// Runs one request and writes its answer to the instance (ASYNC_GTP's callback).
int at_gtp_callback(uint16_t instance);
}
