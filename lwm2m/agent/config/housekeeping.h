#pragma once

// Which stored data of an agent survives a module start: staged object
// values ("CUR_DM/" with "0_0_STS_NC") are promoted, a new image
// ("fwUpdated"), a factory reset ("factoryReset") or a new MSISDN clean the
// agent's "CUR/", "BST/", "custom/" and its five connection persistency
// files; "0_0_STS" holding "1_0=0" keeps the data over a new image.
//
// A promotion first writes "0_0_STS_PROMOTE" (what was staged), so a start
// that finds it finishes the promotion: a cut at any step leaves the old set
// or, after the next start, the new one. The checks run before any agent
// task exists.
//
// Owner: lwm2m/agent/config. Callers: the core start-up stub (through its
// hooks, installed from system/), the bootstrap check, the request dispatcher.

#include <stddef.h>

// Removes "CUR/", ("CUR_DM/" with with_staged), "BST/" below the agent
// directory path; "DEF/" stays. 0, -1, -2.
int zavel_lwm2m_utils_clean_persistency_dirs(const char *path, int with_staged);
// The full clean of one agent: 0, -1, -2.
int zavel_lwm2m_utils_clean_client_data(int root_prefix, const char *carrier, int factory_reset,
                                        int with_staged);
// Promotes "0_0_STS_NC" and "CUR_DM/" of one agent: 0, -1, -2.
int zavel_lwm2m_utils_promote_staged_data(const char *carrier);
// Promotion for the maker's agent, then the operator's: 0, -1, -2.
int zavel_lwm2m_utils_clean_fs_at_startup(const char *operator_name);
// The new-image and factory-reset checks: 0, -1, -2.
int zavel_lwm2m_utils_check_new_flashing(const char *operator_name);
// *keep 1 when "0_0_STS" holds a line beginning "1_0=0": 0, -1, -2.
int zavel_lwm2m_utils_keep_data(const char *carrier, int *keep);
// Removes the agent's five connection persistency files: 0, or -1 when the
// first (the servers') stayed.
int zavel_lwm2m_utils_reset_persistency_files(int agent);

// The current MSISDN (up to 50 characters, waiting when asked): 0 or -1.
// The device information's reader unless a test installs another (NULL:
// that reader again).
typedef int (*zavel_lwm2m_msisdn_reader)(char *buffer, size_t size, int wait);
void zavel_lwm2m_utils_set_msisdn_reader(zavel_lwm2m_msisdn_reader reader);
// *changed 1 when the MSISDN differs from the agent's "MSISDN" file, which
// is then rewritten: 0, -1, -2.
int zavel_lwm2m_utils_is_msisdn_changed(const char *carrier, int wait, int *changed);
// Cleans an agent whose MSISDN changed: 0, -1, -2.
int zavel_lwm2m_utils_check_msisdn(int agent);
