#pragma once

// StaticClient: the door through which the agent task and the object modules
// use a client's core. One record per agent task; it owns the client (core
// context, CoAP instance) and keeps the settings that must precede Init
// (endpoint name, listen addresses, bootstrap server URI). Every operation
// checks its client and answers a small result code (StaticClientError).
//
// Owner: lwm2m/core/client. Callers: the agent task of the client, tests.

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/model/lwm2m_definition.h"

enum StaticClientError : int {
    StaticClient_Ok = 0,
    StaticClient_BadArgument = 1,
    StaticClient_Absent = 2,
    StaticClient_Failed = 3,
    StaticClient_TooLong = 4,
    StaticClient_NotDefined = 7,
    StaticClient_Locked = 9,
    StaticClient_PathAbsent = 11,
    StaticClient_NotCreated = 17,
    StaticClient_NotDeleted = 18,
    StaticClient_BadDefinition = 19,
    StaticClient_NoClient = 31,
    StaticClient_NotReady = 32,
    StaticClient_NotInitialised = 33,
};

// The server block of an agent: the bootstrap or factory management server.
// Its short server id is also the base of the access control owners.
struct StaticClientServerBlock {
    uint16_t short_server_id;
    char server_uri[256];
    uint8_t bootstrap;  // the security mode of the factory server
    uint8_t identity[128];
    uint8_t secret_key[128];
    int32_t secret_key_len;
    int32_t lifetime;
    int32_t default_pmin;
    int32_t default_pmax;
    int32_t disable_timeout;
    uint8_t notification_storing;
    char binding[10];
};

struct StaticClient {
    Lwm2mClient *client;
    uint8_t bootstrap_info_set;
    uint8_t endpoint_name_set;
    uint8_t listen_set[2];
    uint8_t running;
    uint8_t initialised;
    char bootstrap_server_uri[256];
    int16_t bootstrap_security_instance;
    char listen_address[2][50];
    int32_t listen_port[2];
    uint32_t user_word;
    int32_t default_dm_server_instance;
    uint8_t hide_object_range;
};

// A client of an agent, or NULL when memory is short.
StaticClient *StaticClient_New(int agent);
void StaticClient_Delete(StaticClient *client);

// Settings before Init: 31 no client, 9 once initialised or running.
int StaticClient_SetEndPointName(StaticClient *client, const char *name);
// Socket 0 or 1 (any other selector): 4 for an address of 50 characters or more.
int StaticClient_SetCoAPListenAddressPort(StaticClient *client, const char *address, int port, int socket);
// Before Init: copies at most 255 characters as the bootstrap server.
// After: writes /0/i/0 of the bootstrap Security instance; 1 when refused.
int StaticClient_SetBootstrapServerUri(StaticClient *client, const char *uri);
int StaticClient_SetBootstrapServerInstance(StaticClient *client, int16_t instance_id);
// The maker's reserved object range (33205..33254) hidden from the object
// list (1, a new client's value) or shown (0): 31 no client, 9 once
// initialised or running, else 0 (failures logged). Read with
// StaticClient_GetHideObjRange.
int StaticClient_SetHideObjRange(StaticClient *client, uint8_t hide);
// After Init: the identity text and key bytes into the bootstrap Security
// instance. 1 no key, length 0 or not initialised; 3 a write failed; 0.
int StaticClient_SetBootstrapPsk(StaticClient *client, const char *identity, const uint8_t *key, int key_len);
// The first 12 characters: 0, -1 for no client or no text.
int StaticClient_SetWorkingDir(StaticClient *client, const char *folder);

// Needs an endpoint name, a listen address and the bootstrap server: 0; 31,
// 32 preconditions, 3 the CoAP instance or the objects failed.
int StaticClient_Init(StaticClient *client, const StaticClientServerBlock *block);
// Creates the factory Security and Server instances of a block: 0; 31 for a
// client not initialised, running or without listen address 0, a short
// server id of 0 or 65535, or a value the objects refuse (nothing kept).
int StaticClient_SetFactoryBootstrapInformation(StaticClient *client, const StaticClientServerBlock *block);
// One step: the core's step, then up to budget messages per socket. 0, -2
// no client, -1 no CoAP instance, else the CoAP layer's result.
int StaticClient_Process(StaticClient *client, int budget);
// Deregisters every server; 0.
int StaticClient_Deregister(StaticClient *client);

// "URI,flag" of the DM connection set-up, URI at most max_uri: 0, 3 otherwise.
int StaticClient_DMConnectSetup(StaticClient *client, const char *text, size_t max_uri);
// Flag 1: stored and reloaded by the core; 0 and 2: not. 0, 3 on failure.
int StaticClient_SetResourcePersistency(StaticClient *client, int object_id, int resource_id, int flag);
// Entries of a configuration load: short server id, object, instance,
// resource, resource instance (65535: absent level).
struct StaticClientPathList {
    uint16_t (*entries)[5];  // ovra_os_malloc'd; StaticClient_FreePathList
    int count;
};
void StaticClient_FreePathList(StaticClientPathList *list);
// Takes up what the agent stored of section 1 (observations, with their
// tokens and sequence numbers) or 2 (notification attributes); section 3,
// the queued notifications, the agent's queue loads itself. With pending
// entries only those are loaded. not_loaded (emptied first) gets the entries
// whose server or path the client does not have yet. 0 (also when nothing
// is stored), -2 no client or an unknown section, else the store's failure.
int StaticClient_LoadConfiguration(StaticClient *client, const StaticClientPathList *pending,
                                   StaticClientPathList *not_loaded, int section);
// Every stored entry of a section: the same results, and 1 when entries wait
// for their server or path (a later call loads them; a loaded one again is
// taken up unchanged).
int StaticClient_LoadConfiguration(StaticClient *client, int section);

// The factory information of the working folder before Init: the code of
// its most advanced directory goes to the core; with "DEF/" only, the one
// factory bootstrap server's URI, without a directory the "0_0_STS" one,
// into the block (and the client's bootstrap server). 0 when a URI was
// found or the folder holds stored data ("CUR/", "BST/": Init loads it and
// the client counts as bootstrapped), -1 nothing found, -3 two factory
// bootstrap servers, -2 no client or block.
int StaticClient_initFromFactoryFiles(StaticClient *client, StaticClientServerBlock *block);

// Init's part: the instances of "CUR/" or "BST/" of the working folder are
// loaded; with a management server among them the client counts as
// bootstrapped (factory start).
void StaticClient_LoadStoredObjects(StaticClient *client);

// Short server ids whose stored registration could not be restored.
struct StaticClientFailedServers {
    uint16_t *ids;  // ovra_os_malloc'd; StaticClient_FreeFailedServers
    int count;
};
void StaticClient_FreeFailedServers(StaticClientFailedServers *list);
// Restores the stored registration of every server (those of the filter
// when it has ids): its state (with skip_state: kept), times and location;
// one whose lifetime has passed registers anew. 0 (also when nothing is
// stored), -2 no client or list, else the store's failure.
int SC_LoadConnSRVInfo(StaticClient *client, const uint16_t *filter, int filter_count,
                       StaticClientFailedServers *failed, int skip_state);
// The same for every server at the client's start.
int StaticClient_LoadPersistency(StaticClient *client, int skip_state);

// After the clock was set: every server and observer time stamp moves by
// delta ms (forward when the clock moved forward). 0, -2 no client.
int StaticClient_TimeAlignment(StaticClient *client, uint64_t delta, int forward);

// The agent's queued notifications: 0 sent, 7 nothing queued or no queue,
// 3 otherwise or for no client.
int StaticClient_HandleNotificationQueue(StaticClient *client);

// Flag queries: 0 and the flag, 3 (-2 for IsBootstrapped) on NULL arguments.
int StaticClient_GetInactiveFlag(StaticClient *client, bool *inactive);  // bootstrap state 1 or 4
int StaticClient_IsBootstrapped(StaticClient *client, bool *bootstrapped);

// The hidden-object-range flag (1 in a new client): objects 33205..33254
// defined at run time are left out. 31 when an argument is NULL, else 0.
int StaticClient_GetHideObjRange(StaticClient *client, uint8_t *hide);

// Objects and values.
int StaticClient_DefineObject(StaticClient *client, int object_id, const char *name, uint16_t minimum,
                              uint16_t maximum);
int StaticClient_DefineObjectResource(StaticClient *client, int object_id, int resource_id, const char *name,
                                      int type, uint16_t minimum, uint16_t maximum, int8_t operations);
int StaticClient_SetObjectHandler(StaticClient *client, int object_id, Lwm2mOperationHandler handler);
int StaticClient_CreateObjectInstance(StaticClient *client, int object_id, int instance_id);
int StaticClient_SetResourceValue(StaticClient *client, int o, int i, int r, int ri, const uint8_t *value,
                                  int length);
// 1 success, -1 failure; the second form takes the resource instance too.
int StaticClient_ResourceExecute(StaticClient *client, int o, int i, int r, const uint8_t *argument,
                                 int length);
int StaticClient_ResourceExecute(StaticClient *client, int o, int i, int r, int ri, const uint8_t *argument,
                                 int length);
// The type of a resource, 0 for no client; the second form has an ignored
// instance id.
int StaticClient_GetResourceType(StaticClient *client, int object_id, int resource_id);
int StaticClient_GetResourceType(StaticClient *client, int object_id, int instance_id, int resource_id);
int StaticClient_IsResourceReadable(StaticClient *client, int o, int i, int r, int ri = -1);
int StaticClient_IsResourceWritable(StaticClient *client, int o, int i, int r, int ri = -1);
int StaticClient_IsResourceExecutable(StaticClient *client, int o, int i, int r, int ri = -1);
