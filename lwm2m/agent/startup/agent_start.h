#pragma once

// Bringing an agent up: the LwM2M start of the firmware's start-up task
// (the task "lwm2m" that runs the core's start-up and creates the agent
// tasks), and the body of each agent task: its customization, endpoint
// name, server block and static client, then the agent loop.
//
// The bootstrap server address comes from the agent's "0_0_STS" file (its
// flag 1: a bootstrap server, 0: the management server itself), else from
// the customization. An address of 64 characters or more is refused, as is
// an endpoint name that a registration query cannot carry.
//
// Owner: lwm2m/agent/startup (the task "lwm2m"). Callers: system/ (start-up
// row "LwM2M file areas" and the hooks), tests.

#include <stddef.h>

#include "lwm2m/core/client/lwm2m_static_client.h"

struct zavel_lwm2m_customization;
struct zavel_lwm2m_agent_run;

// The server URI of an address: a "coap:"/"coaps:" text as it is, else
// "coaps://%s:5684" with DTLS or "coap://%s:5683". 0, or -1 (refused).
int zavel_lwm2m_main_server_uri(const char *address, int dtls, char *out, size_t size);
// The server block: fixed periods (1, 60), disable time-out 86400, storing 1.
void zavel_lwm2m_utils_fill_server_block(StaticClientServerBlock *block, int security_mode, const char *uri,
                                         const char *binding, int lifetime, int short_server_id);
// The block's PSK: the identity text (at most 127 characters) and the key
// text as bytes, two hexadecimal digits each (a last odd digit is dropped).
// An injected key (raw) is taken as its own bytes.
void zavel_lwm2m_utils_fill_server_keys(StaticClientServerBlock *block, const char *identity, const char *key,
                                        bool raw);
// Creates and initialises the agent's client in its working directory
// ("lwm2m/<carrier>/"): 0 with *out, -1 (nothing kept).
int zavel_lwm2m_main_start_client(int agent, const zavel_lwm2m_customization *custom, const char *endpoint,
                                  StaticClient **out);

// Keys injected while the client exists go into the Security instance of its
// server (the one of short_server_id, else the bootstrap server's) at once,
// so the next handshake uses them: injected keys win. 0, or -1 (no injected
// pair, or no such instance).
int zavel_lwm2m_main_apply_injected_keys(StaticClient *client, int short_server_id);

// The agent task body: takes the heap lwm2m_agent_start of the core's
// start-up (and frees it). Returns only when the start failed or the agent
// was stopped.
void zavel_lwm2m_main_task_body(void *start);
// Stops every agent task started here (they deregister first) and waits
// for them, up to timeout_ms.
void zavel_lwm2m_main_stop_agents(unsigned timeout_ms);

// The SMS manager's side: the maker agent's customization loaded into the
// manager's own record, and the enable of the maker's agent that a verified
// F01 or an update start asks for (ENABLE_REQ to agent 0: ack mode 0, the
// agent's cid, time-outs 5 s; nothing while its queue is not up).
void zavel_lwm2m_init_sms_appconfig_load(const char *ini_path);
void zavel_lwm2m_init_post_enable_request(void);

// Creates the task "lwm2m" that runs the core's start-up (a module without
// an "lwm2m" folder has nothing to start) and opens the LwM2M API handle
// whose events the core's callback (lwm2mCbk) turns into the #LWM2M URCs:
// 1 up, 0 failed (a start-up step).
int zavel_lwm2m_init_start(void);
// The opener of that handle (1 opened), installed by the composition root.
void zavel_lwm2m_init_set_event_handle_open(int (*open)(void));
