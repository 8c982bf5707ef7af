#pragma once

// What the low-power API needs from above: the AT modem client that sends the
// functionality level (+CFUN) to the modem. Installed by the composition root;
// without it a level change is refused.

#include <stdint.h>

// 0 when the modem took the level.
using ovra_low_power_cfun_fn = int (*)(uint32_t level);
void ovra_low_power_install_cfun(ovra_low_power_cfun_fn fn);
