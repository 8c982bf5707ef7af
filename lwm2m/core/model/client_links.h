#pragma once

// What the core's model and request handling ask of the client layer above
// (servers, registration, observation): the requester kind and short server
// id of a peer address, server activity, registration-update requests and
// observation marks. The client layer installs one table; until then every
// request with a peer address is a management server's, no server exists.
//
// Owner: lwm2m/core. Installed by the client layer; tests install a fake.

#include <stdint.h>

struct Lwm2mCoreContext;

enum Lwm2mRequesterKind { Lwm2mRequester_Local = 0, Lwm2mRequester_Server = 1, Lwm2mRequester_Bootstrap = 2 };

struct Lwm2mClientLinks {
    // Requester kind of a peer address (NULL: local).
    int (*requester_kind)(Lwm2mCoreContext *core, const void *address);
    // Short server id of a peer address, -1 for none.
    int (*short_server_id)(Lwm2mCoreContext *core, const void *address);
    // Last activity of a server (ms), and its update.
    uint64_t (*server_last_activity)(Lwm2mCoreContext *core, int short_server_id);
    int (*server_set_last_activity)(Lwm2mCoreContext *core, int short_server_id, uint64_t ms);
    // Asks every server for a registration update with a reason.
    void (*request_update)(Lwm2mCoreContext *core, int reason);
    // DefaultMinimumPeriod and DefaultMaximumPeriod of a server: 0 and the
    // periods, -1 for an unknown server.
    int (*server_default_periods)(Lwm2mCoreContext *core, int short_server_id, int *pmin, int *pmax);
    // Servers of the client whose short server id is not 65535.
    int (*count_servers)(Lwm2mCoreContext *core);
    // Agent index of the client, 0 for the maker's agent.
    int (*agent_index)(Lwm2mCoreContext *core);
    // Marks the observations of a path changed; drops them (ids -1 absent).
    void (*observers_mark_changed)(Lwm2mCoreContext *core, int o, int i, int r);
    void (*observers_drop)(Lwm2mCoreContext *core, int o, int i, int r);
};

const Lwm2mClientLinks *lwm2m_client_links(void);
// NULL restores the defaults; entries left NULL take their default.
void lwm2m_client_links_install(const Lwm2mClientLinks *links);
