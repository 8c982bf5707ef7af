#pragma once

// Inside "HTTPTask": the session record, the queue's messages and the calls
// that the engine (iphttp.cpp: task, requests, timers, PDP) and the socket
// I/O (iphttp_io.cpp: socket or TLS reads and writes, the upload, the body's
// way to the port or the update partition) make of each other. Used only
// on the task.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/http/http_wire.h"
#include "clients/http/iphttp.h"
#include "ovra/ovra_fota.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_trace.h"

#define HTTP_LOG(lvl, ...) ovra_trace_emit("iphttp", __LINE__, TC_GENERIC, (lvl), __VA_ARGS__)

namespace iphttp {

// ---- messages of "HTTPQue" ----
enum Msg : uint32_t {
    MSG_OPEN = 0,
    MSG_ABORT = 1,
    MSG_RECEIVE = 2,
    MSG_SOCKET = 3,
    MSG_RING = 4,
    MSG_READ_RESPONSE = 5,
    MSG_QUERY = 6,
    MSG_SEND = 7,
    MSG_AT_RESPONSE = 8,
    MSG_TIMER = 9,
    MSG_PDP = 10,
    MSG_OTA = 11,
};

// Four 32-bit words: id, a small argument, a pointer at full width.
struct Message {
    uint32_t id;
    uint32_t arg;
    void *payload;
};
static_assert(sizeof(Message) == 16);

enum class State : uint8_t {
    idle = 0,
    connected = 2,
    body_sent = 3,
    closed = 4,
    sending = 5,
    delivering = 6,
    delivering_limited = 7,
    writing_partition = 8,
};

enum Timer : uint8_t { TMR_IDLE = 0, TMR_TX_TIMEOUT = 1, TMR_KICK = 2, TMR_COUNT = 3 };

constexpr uint32_t _collect_ms = 5000;   // a partial upload packet waits this long for more
constexpr uint32_t _room_retry_ms = 10;  // one tick: the port had no room
constexpr int _select_wait_ms = 20;      // a body read waits this long for the server per turn
constexpr size_t _rx_size = 16384;
constexpr uint32_t _progress_step = 4096;

struct ProfileSlot {
    ovra_os_tmr timer[TMR_COUNT] = {};
    std::atomic<uint32_t> timer_gen[TMR_COUNT] = {};
    std::atomic<bool> event_pending{false};
};

struct Session {
    State state = State::idle;
    int16_t profile = -1;
    int16_t instance = -1;
    IphttpProfile cfg{};
    IphttpRequest *request = nullptr;  // the open request, until the session ends
    int32_t sock = -1;
    void *tls = nullptr;
    OVRA_PDP_HANDLE pdp = nullptr;
    uint8_t cid = 0;
    bool cid_locked = false;
    uint8_t ip_mode = 0;
    uint16_t packet_size = 300;

    http_wire::ResponseReader reader;
    uint8_t *rx = nullptr;  // socket bytes not taken by the reader yet
    size_t rx_pos = 0, rx_len = 0;
    std::vector<uint8_t> out_pending;  // body bytes the port has not taken yet

    uint8_t *tx = nullptr;  // upload packet
    uint32_t tx_fill = 0;
    uint32_t tx_left = 0;
    bool tx_collecting = false;

    uint32_t max_bytes = 0;
    uint32_t got = 0;        // bytes of the current #HTTPRCV
    bool receiving = false;  // a #HTTPRCV (or OTA) is taking the body now
    bool idle_armed = false;
    uint32_t last_activity = 0;  // tick of the last byte moved
    bool step_pending = false;   // its bytes are out once the port takes the rest

    bool ota = false;
    ovra_fota_write_ctx ota_ctx{};
    uint8_t ota_progress = 0;
    uint64_t ota_bytes = 0;
    uint64_t ota_marks = 0;
};

extern OVRA_ATP_HANDLE _atp;
extern std::atomic<const IphttpPartitionWriter *> _writer;
extern IphttpHooks _hooks;
extern ProfileSlot _slots[IPHTTP_PROFILES];
extern Session _s;

// ---- the engine (iphttp.cpp) ----
bool _post(uint32_t id, uint32_t arg, void *payload);
// The result to the AT side; reset ends the session first.
void _confirm(uint32_t code, bool reset, int16_t profile);
void _start_timer(int16_t p, int a, uint32_t ms);
void _stop_timer(int16_t p, int a);
void _stop_timers(int16_t p);
// Activity: the idle timer counts from now. It is armed once and, when it
// expires early, re-armed for the rest, so a packet costs no timer calls.
void _restart_idle();
void _ota_drop();

// ---- socket or TLS, upload, download (iphttp_io.cpp) ----
enum class Io { ok, would_block, closed, failed };
Io _send_all(const void *data, size_t n);
bool _wait_readable(int ms);
// Reads into the receive buffer (which must be empty).
Io _recv(bool wait);
// Ends the body's read-ahead task; the session's socket is this task's again.
void _ahead_drop();
// Moves the upload packet on; timeout: its collection time is over.
void _upload(bool timeout);
// Moves body bytes on to the port or the partition.
void _download();
void _do_receive(IphttpRequest *q);

}  // namespace iphttp
