/*
 * The callback type shared by the handle-based API families: one definition,
 * so a unit that includes several of their headers sees it once.
 *
 * Callers: the family headers that take a callback at init.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef OVRA_API_CALLBACK_DEFINED
#define OVRA_API_CALLBACK_DEFINED
/* (handle, event, size of the record, the record, user context). */
typedef void (*ovra_api_callback)(void *handle, uint32_t event, uint16_t size, void *data,
                                  void *user_context);
#endif

#ifdef __cplusplus
}
#endif
