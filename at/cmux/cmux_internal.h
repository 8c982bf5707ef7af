// Inside the multiplexer: the channel table, the rings and the state that
// the channels and ports (cmux.cpp) and "CMUX_Main" with the frame output
// (cmux_task.cpp) share, with the locks that guard them.
#pragma once

#include "at/cmux/cmux.h"

#include <string.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "at/cmux/cmux_engine.h"
#include "at/cmux/cmux_frame.h"
#include "at/engine/atp_routing.h"
#include "at/modem/extatp.h"
#include "at/serial/hw_asc.h"
#include "at/serial/vsd.h"
#include "ovra/ovra_os.h"
#include "runtime/os/os_named.h"
#include "ovra/ovra_trace.h"

namespace cmux_impl {

constexpr uint32_t _task_stack = 16 * 1024;
constexpr uint32_t _task_priority = 230;
constexpr uint32_t _queue_depth = 64;
constexpr int _send_checks = 200;
constexpr uint32_t _send_retry_ms = 50;
// Flags, address, control, two length bytes and the FCS around N1 bytes.
constexpr size_t _frame_max = CMUX_N1_MAX + 7;
template <size_t N>
struct ring {
    std::array<uint8_t, N> buf{};
    size_t rd = 0;
    size_t count = 0;

    size_t room() const { return N - count; }
    void clear() { rd = count = 0; }
    size_t put(const uint8_t *p, size_t n) {
        n = std::min(n, room());
        size_t wr = (rd + count) % N;
        size_t first = std::min(n, N - wr);
        memcpy(buf.data() + wr, p, first);
        memcpy(buf.data(), p + first, n - first);
        count += n;
        return n;
    }
    size_t get(uint8_t *p, size_t n) {
        n = std::min(n, count);
        size_t first = std::min(n, N - rd);
        memcpy(p, buf.data() + rd, first);
        memcpy(p + first, buf.data(), n - first);
        rd = (rd + n) % N;
        count -= n;
        return n;
    }
};

using event_cb_fn = int (*)(uint8_t at_port, uint8_t event, int16_t data);

struct channel {
    event_cb_fn event_cb = nullptr;
    uint8_t at_port = 0;            // the AT port the channel carries (0 none)
    std::atomic<bool> open{false};  // carries data (set once the UA went out)
    uint8_t saved_port_id = 0;      // the AT port's attachment before the multiplexer
    std::atomic<bool> resume_posted{false};
    ring<CMUX_RX_QUEUE_SIZE> rx;
    ring<CMUX_TX_RING_SIZE> tx;
};

using guard = std::lock_guard<std::mutex>;
using small_actions = CmuxActionBuffer<8, 2 * (CMUX_N1_MAX + 8)>;
#define LOCAL_LOG(level, ...) ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, (level), __VA_ARGS__)
constexpr uint32_t _hold_ms = 1000;

extern channel _ch[CMUX_CHANNEL_COUNT];
extern CmuxEngine _engine;
extern size_t _rx_queued[CMUX_CHANNEL_COUNT];
extern std::atomic<uint8_t> _state;
extern std::atomic<uint8_t> _phys;
extern std::atomic<uint16_t> _n1;
extern uint8_t _saved_bitrate;
extern bool _bitrate_saved;
extern uint8_t _saved_rx_char_enable;
extern uint8_t _saved_rx_char;
extern std::atomic<bool> _closing;
extern ovra_os_ev _room_ev;
extern std::mutex _ch_mtx;
extern std::mutex _tx_mtx;
extern std::mutex _out_mtx;
extern std::atomic<bool> _rx_posted;
extern std::atomic<bool> _tx_posted;
extern uint8_t _frame_buf[_frame_max];
extern CmuxSplitter _splitter;
extern std::atomic<uint8_t> _wait_dlci;
extern std::atomic<size_t> _wait_room;

bool _channel_ok(uint8_t dlci);
void _deliver_event(const channel &c, uint8_t event, int16_t data);
void _on_resume(uint8_t dlci);
void _apply(CmuxActions &a);
// The task's receive pass: data events held back until _rx_flush.
void _rx_batch(bool on);
void _rx_flush();
bool _post(uint32_t id, uint32_t arg);
void _post_once(std::atomic<bool> &flag, uint32_t id);
void _arm_phys();
void _send_frame(const uint8_t *frame, size_t total);
void _drain();
// Drains on this thread before it returns (what follows must go after the data).
void _drain_now();
bool _ensure_task();

}  // namespace cmux_impl
