// Shared by the SSL socket service's files: the connection records, the
// service's result codes and the steps that the core (queue, task, command
// mode, closures), the connect path and the online relay call in each other.
// Only the service's task runs them.
#pragma once

#include <stdint.h>

#include <atomic>

#include "ovra/ovra_pdp.h"
#include "ovra/ovra_trace.h"
#include "security/ssl/ssl_profile_store.h"
#include "security/ipssl/ipssl.h"

#define IPSSL_LOG(level, ...) ovra_trace_emit("ipssl", __LINE__, TC_SOCKET, (level), __VA_ARGS__)

namespace ipssl_svc {

enum class res : uint8_t {
    ok = 0,
    online = 1,
    not_usable = 2,
    closed = 3,
    failed = 7,
    busy = 8,
    unresolved = 10,
    connect_failed = 11,
    not_connected = 15,
    already_connected = 16,
    in_use = 17,
    not_enabled = 18,
    write_failed = 19,
    no_memory = 22,
    tls_fatal = 28,
};

struct Conn {
    std::atomic<uint8_t> state{0}, sub{0}, out_flag{0};
    std::atomic<uint32_t> written{0}, received{0}, pending{0};
    int32_t sock = -1;
    atsslhdl ssl = nullptr;
    OVRA_PDP_HANDLE pdp = nullptr;
    bool cid_locked = false;
    uint32_t timeout = 100;
    uint8_t closure_type = 0;
    uint16_t conn_mode = 1;
    OVRA_ATP_HANDLE at = nullptr;
    uint16_t inst = 0;
    uint8_t ring_sent = 0, last_closure = 0;
    uint64_t rx_kick_at = 0, tx_kick_at = 0, tx_timeout_at = 0, idle_at = 0;
    // online transmit block
    uint8_t *pend = nullptr;
    uint16_t pend_len = 0;
    int32_t last_seen = 0;
    uint32_t idle_ms = 90000;
    uint16_t txTo_ms = 5000, equalizeTx = 0;
    // session parameters
    uint16_t defTo = 100, pkt_size = 300, nocarrier = 0, connTo = 0;
    uint8_t ring_mode = 0, cid = 1;
    // RAM CA of #SSLSECDATA action 3, for this ID's next connection only
    uint8_t ca_present = 0;
    atssl_ram_ca ram_ca{};
    // bytes read from the TLS connection in command mode, not yet taken
    uint8_t *stash = nullptr;
    uint16_t stash_len = 0;
    // an online send request of the port's data is queued and not yet taken
    std::atomic<uint8_t> send_queued{0};
    // the next receive kick reads without looking for data first
    bool rx_probe = false;
    // the socket time-out last set (set again only when it changes)
    int32_t to_sock = -1, to_ms = -1;
};

// The internal message by which the online relay's waker hands the task a
// connection whose socket turned readable or whose port freed room.
constexpr uintptr_t _online_wake_msg = 0x100;

extern Conn _conns[IPSSL_CONNS];
extern ipssl_nocarrier_hook _nocarrier_hook;

// ---- core (ipssl.cpp) ----
uint64_t _now_ms();
// Answers the request once; data passes to the waiting command.
void _answer(ipssl_request *req, res result, uint8_t *data = nullptr, uint16_t length = 0);
void _free_request(ipssl_request *req);
bool _send(ipssl_request *req, uint32_t wait_ticks, bool front = false);
void _config_params(int8_t id);
bool _command_mode(const Conn &c);
void _sock_timeout(Conn &c, int32_t ms);
void _pdp_release(Conn &c);
void _close_socket(Conn &c);
void _handle_closure(ipssl_request *req, res result);
void _owner_cb(uint8_t cid);
void _pdp_cb(OVRA_PDP_HANDLE, uint32_t event, uint8_t cid, void *user);
uint8_t _closure_cause(int32_t err, int result);

// ---- connect path (ipssl_connect.cpp) ----
void _on_connect(ipssl_request *req);
void _on_encrypt(ipssl_request *req);

// ---- online relay (ipssl_online.cpp) ----
void _online_start(Conn &c);
void _force_closure_online(int8_t id, bool linger);
bool _online(const Conn &c);
void _online_send(int8_t id, bool flush);
void _online_receive(int8_t id, bool probe);
void _on_suspend(ipssl_request *req);
void _idle_event(int8_t id);
void _online_wake(int8_t id);
// The waker stops watching the connection (its socket closes or the session
// leaves online mode).
void _wake_off(int8_t id);

}  // namespace ipssl_svc
