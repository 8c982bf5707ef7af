#pragma once

// Path and whole-file helpers shared by the carrier configuration's files.
//
// Owner: lwm2m/agent/config. Callers: lwm2m/agent/config only.

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/agent/config/carrier_config.h"

namespace carrier_files {

constexpr size_t path_size = 113;  // paths stay below 113 characters

// "lwm2m/<carrier>/config/<name>" into out: false when it does not fit.
bool config_path(int agent, const char *name, char *out, size_t size);
// Makes "lwm2m/<carrier>/config/": false when it cannot be made.
bool make_config_dir(int agent);
// Reads the file whole: 0, -5 missing, -1 unreadable, -102 no memory.
int read_whole(const char *path, zavel_lwm2m_generic_data *out);
// Replaces the file with the bytes (old content kept on failure): 0 or -1.
int write_whole(const char *path, const void *bytes, size_t len);
bool exists(const char *path);

// A copy of the installed context view (its entries may be NULL).
Lwm2mCarrierContextView view();

}  // namespace carrier_files
