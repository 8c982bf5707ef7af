#pragma once

// The agent's own record per Security object instance of a client: which of
// the instance's resources changed since the last store (one mark per
// resource 0..12) and the bootstrap mark. One register of clients, each with
// at most 99 instance records. The client is always the one given: a call
// without a client gets no record (another thread's client is never taken).
// Callers hold the static-store mutex.
//
// Owner: lwm2m/objects/common. Callers: the Security marking, tests.

#include <stdint.h>

struct StaticClient;

#define LWM2M_SECURITY_RECORDS_MAX 99
#define LWM2M_SECURITY_MARKS 13

struct Lwm2mSecurityInstanceRecord {
    Lwm2mSecurityInstanceRecord *next;
    int32_t instance_id;
    int32_t word;  // -1
    uint8_t changed[LWM2M_SECURITY_MARKS];
    uint8_t bootstrap;
};

// The record of an instance, added at the tail with create set while the
// client has fewer than 99; NULL otherwise. count gets the records after any
// addition.
Lwm2mSecurityInstanceRecord *Zavel_SecurityObject_GetData(StaticClient *client, int instance_id, int *count,
                                                          int create);
// Marks a resource of an instance changed (resources below 13); in
// customization mode 0 resource 30000 sets the bootstrap mark. 0, -1 when
// there is no record.
int Zavel_SecurityObject_Mark(StaticClient *client, int resource_id, int instance_id, int mode);
void Zavel_SecurityObject_ReleaseClient(StaticClient *client);
