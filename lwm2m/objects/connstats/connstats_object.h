#pragma once

// The Connectivity Statistics object (7): SMS and packet-data counts over a
// collection window the server starts and stops. The "Lwm2mConnStat"
// collector thread samples the module's counters when the window's timer
// fires or a read asks for fresh totals; a read waits (bounded) for that
// sample instead of guessing how long it takes.
//
// Owner: lwm2m/objects/connstats (the collector, shared by all agents).
// Callers: system/ (module table), tests.

#include <stdint.h>

#include "lwm2m/objects/common/object_module.h"

extern const Lwm2mObjectModule zavel_conn_stats_object;

// A timer interval never exceeds this; an open-ended window re-arms it.
#define ZAVEL_CONN_STATS_INTERVAL_MS 180000u
// How long a read waits for the collector's sample.
#define ZAVEL_CONN_STATS_SAMPLE_WAIT_MS 2000u

// Starts a collection on the client's instance: 0, or 1 on failure.
int StartTimerCollector(StaticClient *client);
int Zavel_ConnStatsObject_StartCollectorThread(StaticClient *client);

// Average Message Size: each direction's bytes per packet; the mean of both
// when both carried packets, the one direction's average when only it did,
// 0 without packets.
uint64_t zavel_conn_stats_average(uint64_t tx_bytes, uint64_t tx_packets, uint64_t rx_bytes,
                                  uint64_t rx_packets);
// The sent-SMS count after an 8-bit counter moved from `previous` to
// `current` (a wrap adds 256 - previous + current).
uint32_t zavel_conn_stats_sms_step(uint32_t total, uint32_t previous, uint32_t current);
