#pragma once

// The Device object (3): the module's identity and versions, power and
// memory figures, clock and time zone, reboot and factory reset. Identity
// texts come from the agent's device information; time and zone go to the
// module's own clock only (never the host's). Power sources, battery and
// device type are custom values of the white list for every agent, seeded
// when the instance is made: the host and applications set them (servers
// only read them).
//
// Owner: lwm2m/objects/device. Callers: system/ (module table), tests.

#include <stdint.h>

#include "lwm2m/objects/common/object_module.h"
#include "ovra/ovra_fs.h"

extern const Lwm2mObjectModule zavel_device_object;
// The same object in customization mode 0, with resource 30000.
extern const Lwm2mObjectModule zavel_device_object_mode0;

// Arms the 4 s reboot timer and tells the agent (primitive 67 {1, 4000}).
// 0, 1 on failure.
int Zavel_DeviceObject_TriggerReboot(StaticClient *client);

// "[UTC]±HH:MM" (the prefix in mode 0, none in other modes), hours 00..24,
// minutes 00, 15, 30 or 45: 0 and the zone in quarter hours, -1 otherwise.
int zavel_device_parse_utc_offset(const char *text, int length, int mode, int *quarters);
// The read-back text of a zone in quarter hours.
void zavel_device_format_utc_offset(int quarters, int mode, char *out, int size);

// The file-system figures of "/" in KiB, taken in 64 bits (no wrap at
// 4 GiB); the conversion alone for a figure of the caller's.
int zavel_device_memory_kib(int64_t *free_kib, int64_t *total_kib);
void zavel_device_statvfs_kib(const OVRA_FS_STATVFS *st, int64_t *free_kib, int64_t *total_kib);
