/*
 * ADC API: the module's analogue inputs, read in millivolts.
 * Implemented in runtime/hw/ over the board's converters (platform/devinfo).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OVRA_ADC_CHANNEL_COUNT 3u /* channels 1..3 */

/* 0 with the input's voltage; -1 for an unknown channel or a NULL out pointer. */
int32_t ovra_adc_read(uint32_t channel, uint32_t *millivolts);

#ifdef __cplusplus
}
#endif
