// ADC family: analogue inputs of the board in millivolts.
#include "ovra/ovra_adc.h"

#include "ovra/ovra_trace.h"
#include "platform/devinfo/devinfo.h"

extern "C" int32_t ovra_adc_read(uint32_t channel, uint32_t *millivolts) {
    if (!millivolts || channel < 1 || channel > OVRA_ADC_CHANNEL_COUNT) {
        ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, TL_ERROR, "%s@%d: invalid arguments", __func__,
                        __LINE__);
        return -1;
    }
    return devinfo_adc_read(channel, millivolts) == DEVINFO_OK ? 0 : -1;
}
