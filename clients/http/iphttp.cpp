// "HTTPTask": the HTTP client's sessions, one at a time: the task, its
// requests, timers and PDP context. The socket I/O is in iphttp_io.cpp.
#include "clients/http/iphttp.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "at/engine/atp_routing.h"
#include "at/serial/hw_asc.h"
#include "at/serial/vsd.h"
#include "platform/http/http_wire.h"
#include "clients/http/iphttp_session.h"
#include "clients/http/iphttp_tls.h"
#include "net/pdp/atpdp_utils.h"
#include "net/socket/tcp_tuning.h"
#include "ovra/ovra_fota.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_socket.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace iphttp {

OVRA_ATP_HANDLE _atp = nullptr;
std::atomic<const IphttpPartitionWriter *> _writer{nullptr};
IphttpHooks _hooks{};
ProfileSlot _slots[IPHTTP_PROFILES];
Session _s;

namespace {

constexpr uint32_t _queue_messages = 50;
constexpr const char *_timer_names[TMR_COUNT] = {"HTTP_Timer_Idle_Activity", "HTTP_TxTimeout", "HTTP_Kick"};

ovra_os_q _queue = nullptr;
ovra_os_task _task = nullptr;
std::mutex _start_mtx;
std::atomic<uint32_t> _pdp_gen{0};  // tells a live PDP handle's events from a released one's
std::atomic<bool> _active{false};

}  // namespace

bool _post(uint32_t id, uint32_t arg, void *payload) {
    if (!_queue) return false;
    Message m{id, arg, payload};
    return ovra_os_q_tx(_queue, &m, OVRA_OS_NO_WAIT, 0) == OVRA_OS_SUCCESS;
}

namespace {

bool _profile_ok(int p) {
    return p >= 0 && p < IPHTTP_PROFILES;
}

// ---- timers ----

void _timer_cb(ovra_os_tmr, void *arg) {
    const auto v = reinterpret_cast<uintptr_t>(arg);
    const uint32_t profile = v & 0xFF, action = (v >> 8) & 0xFF;
    if (profile >= IPHTTP_PROFILES || action >= TMR_COUNT) return;
    const uint32_t gen = _slots[profile].timer_gen[action].load();
    if (!_post(MSG_TIMER, profile | (action << 8), reinterpret_cast<void *>(uintptr_t(gen))))
        HTTP_LOG(TL_ERROR, "[%s] ERROR sending message to task", __func__);
}

bool _init_timers() {
    for (int p = 0; p < IPHTTP_PROFILES; p++)
        for (int a = 0; a < TMR_COUNT; a++) {
            ovra_os_result rc = os_tmr_create(
                &_slots[p].timer[a], {{OVRA_OS_ATTR_NAME, _timer_names[a]},
                                      {OVRA_OS_TMR_ATTR_CALLBACK, _timer_cb},
                                      {OVRA_OS_TMR_ATTR_ARGUMENT, uintptr_t(p) | (uintptr_t(a) << 8)},
                                      {OVRA_OS_TMR_ATTR_TICKS, 1},
                                      {OVRA_OS_TMR_ATTR_PERIODIC, 0},
                                      {OVRA_OS_TMR_ATTR_AUTO_START, 0}});
            if (rc != OVRA_OS_SUCCESS) {
                HTTP_LOG(TL_ERROR, "[%s] timer %d of profile %d not created", __func__, a, p);
                return false;
            }
        }
    return true;
}

}  // namespace

void _stop_timer(int16_t p, int a) {
    if (!_profile_ok(p) || !_slots[p].timer[a]) return;
    _slots[p].timer_gen[a]++;  // an expiry already queued is stale from now on
    if (ovra_os_tmr_stop(_slots[p].timer[a]) != OVRA_OS_SUCCESS)
        HTTP_LOG(TL_ERROR, "[%s] ovra_os_tmr_stop ERROR for timer %d for prof_id %d", __func__, a, p);
}

namespace {

void _start_timer_ticks(int16_t p, int a, uint32_t ticks) {
    if (!_profile_ok(p) || !_slots[p].timer[a]) return;
    _stop_timer(p, a);
    if (ticks == 0) ticks = 1;
    ovra_os_tmr_setItem(_slots[p].timer[a], 6, ticks);
    ovra_os_tmr_start(_slots[p].timer[a]);
}

}  // namespace

void _start_timer(int16_t p, int a, uint32_t ms) {
    _start_timer_ticks(p, a, ovra_os_ms2ticks(ms));
}

void _stop_timers(int16_t p) {
    for (int a = 0; a < TMR_COUNT; a++) _stop_timer(p, a);
    if (p == _s.profile) _s.idle_armed = false;
}

namespace {

uint32_t _idle_ticks() {
    return ovra_os_ms2ticks(uint32_t(_s.cfg.timeout_s ? _s.cfg.timeout_s : 1) * 1000u);
}

}  // namespace

// Activity: the idle timer counts from now. It is armed once and, when it
// expires early, re-armed for the rest, so a packet costs no timer calls.
void _restart_idle() {
    _s.last_activity = ovra_os_ticks_get();
    if (_s.idle_armed) return;
    _s.idle_armed = true;
    _start_timer_ticks(_s.profile, TMR_IDLE, _idle_ticks());
}

namespace {

// ---- PDP ----

void _pdp_cb(OVRA_PDP_HANDLE, uint32_t event, uint8_t cid, void *user) {
    if (!_post(MSG_PDP, (event & 0xFF) | (uint32_t(cid) << 8), user))
        HTTP_LOG(TL_ERROR, "[%s] ERROR sending message to task", __func__);
}

// #SGACT took the context down while the session used it.
void _sgact_owner_cb(uint8_t cid) {
    _post(MSG_PDP, OVRA_PDP_EV_DEACTIVATED | (uint32_t(cid) << 8),
          reinterpret_cast<void *>(uintptr_t(_pdp_gen.load())));
}

void _pdp_release() {
    if (_s.cid_locked) {
        if (atpdp_utils_sgact_lock(_s.cid, 0, _sgact_owner_cb) != 1)
            HTTP_LOG(TL_ERROR, "[%s] ERROR unlocking #SGACT in modem", __func__);
        _s.cid_locked = false;
    }
    if (_s.pdp) {
        // Off the cid's list without a deactivation: the context is #SGACT's.
        ovra_pdp_deinit(_s.pdp);
        _s.pdp = nullptr;
        _pdp_gen++;
    }
}

bool _pdp_activate() {
    uint8_t *status = nullptr;
    if (atpdp_utils_sgact_get_var(ATPDP_VAR_STATUS, _s.cid, &status) != 1 || !status || *status != 1) {
        HTTP_LOG(TL_ERROR, "[%s] PDP context is DOWN", __func__);
        return false;
    }
    const uint32_t gen = ++_pdp_gen;
    if (ovra_pdp_init(&_s.pdp, _pdp_cb, reinterpret_cast<void *>(uintptr_t(gen))) != 1 || !_s.pdp) {
        HTTP_LOG(TL_ERROR, "[%s] Cannot init PDP handle", __func__);
        _s.pdp = nullptr;
        return false;
    }
    uint8_t type = 0;
    if (ovra_pdp_type_get(_s.pdp, _s.cid, &type) != 1) {
        HTTP_LOG(TL_ERROR, "[%s] CANNOT get PDP TYPE", __func__);
        _pdp_release();
        return false;
    }
    _s.ip_mode = type == 2 ? OVRA_PDP_IPV6 : type == 3 ? OVRA_PDP_IPV4V6 : OVRA_PDP_IPV4;
    if (ovra_pdp_activate(_s.pdp, _s.cid, nullptr, nullptr, nullptr, _s.ip_mode) != 1) {
        HTTP_LOG(TL_ERROR, "[%s] Cannot activate CID: %d", __func__, _s.cid);
        _pdp_release();
        return false;
    }
    return true;
}

// ---- session ----

}  // namespace

void _ota_drop() {
    if (_s.ota_ctx.block) ovra_os_free(_s.ota_ctx.block);
    _s.ota_ctx = ovra_fota_write_ctx{};
    _s.ota = false;
}

namespace {

void _reset(int16_t profile) {
    if (!_profile_ok(profile) && _profile_ok(_s.profile)) {
        HTTP_LOG(TL_ERROR, "[%s] prof_id: %d %s", __func__, profile, "out of range");
        profile = _s.profile;
    }
    if (_profile_ok(_s.profile)) _stop_timers(_s.profile);
    _ahead_drop();
    if (_s.tls) {
        iphttp_tls_close(_s.tls);
        _s.tls = nullptr;
    }
    if (_s.sock >= 0) {
        ovra_socket_bsd_close(_s.sock);
        _s.sock = -1;
    }
    _pdp_release();
    _ota_drop();
    iphttp_request_free(_s.request);
    _s.request = nullptr;
    ovra_os_free(_s.tx);
    _s.tx = nullptr;
    _s.tx_fill = _s.tx_left = 0;
    _s.rx_pos = _s.rx_len = 0;
    _s.out_pending.clear();
    _s.got = 0;
    _s.receiving = _s.step_pending = false;
    _s.idle_armed = false;
    memset(_s.cfg.password, 0, sizeof _s.cfg.password);
    _s.profile = -1;
    _s.state = State::idle;
    _active = false;
}

}  // namespace

void _confirm(uint32_t code, bool reset, int16_t profile) {
    if (reset) _reset(profile);
    if (code == IPHTTP_RES_NOTHING) return;
    if (_hooks.result) _hooks.result(code, profile);
}

namespace {

void _ring(int16_t status) {
    IphttpResponse r{};
    r.instance = _s.instance;
    r.profile = _s.profile;
    r.status = status;
    const http_wire::Head &h = _s.reader.head();
    const bool head_req = _s.request && _s.request->kind == IPHTTP_HEAD;
    if (status >= 200 && status <= 206 && !head_req) {
        r.content_length = h.has_length ? uint32_t(h.content_length) : 0;
        memcpy(r.content_type, h.content_type, sizeof r.content_type - 1);
    }
    if (_hooks.ring) _hooks.ring(&r);
}

// Status line and headers; the ring follows whatever happened.
void _read_head(int16_t profile) {
    _s.reader = http_wire::ResponseReader(_s.request && _s.request->kind == IPHTTP_HEAD);
    for (;;) {
        if (_s.rx_pos < _s.rx_len) {
            _s.rx_pos += _s.reader.feed_head(_s.rx + _s.rx_pos, _s.rx_len - _s.rx_pos);
            http_wire::Phase ph = _s.reader.phase();
            if (ph != http_wire::Phase::status && ph != http_wire::Phase::headers) break;
            continue;
        }
        Io io = _recv(true);
        if (io != Io::ok) break;
    }
    const http_wire::Phase ph = _s.reader.phase();
    if (ph == http_wire::Phase::status || ph == http_wire::Phase::failed || ph == http_wire::Phase::headers) {
        // No status line, or the head never ended: nothing to read on.
        const int16_t status = ph == http_wire::Phase::headers ? _s.reader.head().status : 0;
        _ring(status);
        _confirm(IPHTTP_RES_NOTHING, true, profile);
        return;
    }
    _s.state = State::connected;
    _ring(_s.reader.head().status);
}

void _do_query(int16_t profile) {
    if (_s.profile != profile || !_s.request) {
        _confirm(IPHTTP_RES_WRONG_STATE, true, profile);
        return;
    }
    IphttpRequest *q = _s.request;
    http_wire::Request r;
    r.method = static_cast<http_wire::Method>(q->kind);
    r.resource = q->resource ? q->resource : "/";
    r.host = _s.cfg.server;
    r.port = _s.cfg.port ? _s.cfg.port : 80;
    r.basic = _s.cfg.auth_type == 1;
    r.user = _s.cfg.user;
    r.password = _s.cfg.password;
    r.content_type = q->content_type;
    r.content_text = q->content_text ? q->content_text : "";
    r.extra_headers = q->extra_headers ? q->extra_headers : "";
    r.body_length = q->length;
    char *hdr = static_cast<char *>(ovra_os_malloc(http_wire::kRequestMax));
    size_t n = hdr ? http_wire::build_request(r, hdr, http_wire::kRequestMax) : 0;
    const bool with_body = q->kind == IPHTTP_POST || q->kind == IPHTTP_PUT;
    Io io = n ? _send_all(hdr, n) : Io::failed;
    if (hdr) {
        memset(hdr, 0, http_wire::kRequestMax);  // it may hold credentials
        ovra_os_free(hdr);
    }
    if (io != Io::ok) {
        HTTP_LOG(TL_ERROR, "[%s] ERROR sending command", __func__);
        if (with_body && q->length > 0) {
            _confirm(IPHTTP_RES_TRANSFER_ERROR, true, profile);
            return;
        }
        _ring(0);
        _confirm(IPHTTP_RES_NOTHING, true, profile);
        return;
    }
    if (with_body && q->length > 0) {
        // The body comes from the host in data mode.
        _s.tx = static_cast<uint8_t *>(ovra_os_malloc(size_t(_s.packet_size) + 2));
        if (!_s.tx) {
            _confirm(IPHTTP_RES_TRANSFER_ERROR, true, profile);
            return;
        }
        _s.tx_left = q->length;
        _s.tx_fill = 0;
        _s.tx_collecting = false;
        _restart_idle();
        _confirm(IPHTTP_RES_READY_FOR_BODY, false, profile);
        return;
    }
    _read_head(profile);
}

void _do_open(IphttpRequest *q) {
    const int16_t profile = q->profile;
    if (_s.state != State::idle || _s.request || _s.sock >= 0) _reset(_s.profile);
    _s.profile = profile;
    _s.instance = q->instance;
    _s.request = q;
    _active = true;
    if (!_hooks.profile || _hooks.profile(profile, &_s.cfg) != 1 || !_s.cfg.server[0]) {
        HTTP_LOG(TL_ERROR, "[%s] no server for profile %d", __func__, profile);
        _confirm(IPHTTP_RES_NOT_OPENED, true, profile);
        return;
    }
    _s.cid = _s.cfg.cid;
    _s.packet_size = _s.cfg.packet_size ? _s.cfg.packet_size : 300;
    if (!_pdp_activate()) {
        HTTP_LOG(TL_ERROR, "[%s] iphttp_pdpActivate FAIL %d", __func__, 0);
        _confirm(IPHTTP_RES_NOT_OPENED, true, profile);
        return;
    }
    const uint16_t port = _s.cfg.port ? _s.cfg.port : 80;
    uint8_t selector = 0;
    if (_s.ip_mode == OVRA_PDP_IPV6) {
        selector = 1;
    } else if (_s.ip_mode == OVRA_PDP_IPV4V6) {
        uint8_t a6[16];
        selector = ovra_pdp_get_my_ip(_s.pdp, _s.cid, 1, a6) == 1 ? 2 : 0;
    }
    ovra_socket_server_addr addr{};
    if (ovra_socket_host_to_sockaddr(_s.cfg.server, uint32_t(strlen(_s.cfg.server)), _s.cid, port, &selector,
                                     &addr) != 0 ||
        addr.family == 0) {
        _confirm(IPHTTP_RES_NOT_RESOLVED, true, profile);
        return;
    }
    const bool v6 = addr.family == OVRA_AF_INET6;
    _s.sock = ovra_socket_bsd_socket(v6 ? OVRA_AF_INET6 : OVRA_AF_INET, OVRA_SOCK_STREAM, OVRA_IPPROTO_TCP);
    bool ok = _s.sock >= 0;
    if (ok) {
        int32_t one = 1;
        if (ovra_socket_bsd_set_sock_opt(_s.sock, OVRA_SOL_SOCKET, OVRA_SO_REUSEADDR, &one, 4) != 0)
            HTTP_LOG(TL_ERROR, "[%s] ovra_socket_bsd_set_sock_opt error", __func__);
        if (ovra_socket_set_cid(_s.sock, _s.cid) != 0) {
            HTTP_LOG(TL_ERROR, "[%s] ovra_socket_set_cid error", __func__);
            ok = false;
        }
    }
    if (ok) {
        ovra_timeval tv{int32_t(_s.cfg.timeout_s ? _s.cfg.timeout_s : 1), 0};
        if (ovra_socket_bsd_set_sock_opt(_s.sock, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, &tv, sizeof tv) != 0)
            HTTP_LOG(TL_ERROR, "[%s] SO_RCVTIMEO error", __func__);
        ovra_socket_bsd_set_sock_opt(_s.sock, OVRA_SOL_SOCKET, OVRA_SO_SNDTIMEO, &tv, sizeof tv);
        atsocket_connect_helper(_s.sock, _s.pdp, _s.cid, v6 ? 1 : 0);
        if (ovra_socket_bsd_connect(_s.sock, reinterpret_cast<const ovra_sockaddr *>(&addr.addr),
                                    v6 ? 28 : 16) != 0) {
            HTTP_LOG(TL_ERROR, "[%s] ovra_socket_bsd_connect error", __func__);
            ok = false;
        }
    }
    if (ok && _s.cfg.tls == 1) {
        int rc = iphttp_tls_open(_s.sock, _s.cfg.server, &_s.tls);
        if (rc != 1) {
            HTTP_LOG(TL_ERROR, "[%s] calling atssl_utils_do_ssl_conn FAIL returns %d", __func__, rc);
            _s.tls = nullptr;
            ok = false;
        }
    }
    if (!ok) {
        _confirm(IPHTTP_RES_NOT_OPENED, true, profile);
        return;
    }
    switch (q->kind) {
        case IPHTTP_GET:
        case IPHTTP_HEAD:
        case IPHTTP_DELETE:
            _s.state = State::connected;
            _confirm(IPHTTP_RES_STEP_DONE, false, profile);
            _post(MSG_QUERY, uint32_t(profile), nullptr);
            return;
        case IPHTTP_POST:
        case IPHTTP_PUT:
            _s.state = State::sending;
            if (q->length == 0) _confirm(IPHTTP_RES_STEP_DONE, false, profile);
            _post(q->length == 0 ? MSG_QUERY : MSG_SEND, uint32_t(profile), nullptr);
            return;
        default:
            HTTP_LOG(TL_ERROR, "[%s] ERROR unknown command", __func__);
            _confirm(IPHTTP_RES_TRANSFER_ERROR, true, profile);
    }
}

// ---- timers and indications ----

void _on_timer(uint32_t arg, uint32_t gen) {
    const int16_t p = int16_t(arg & 0xFF);
    const uint32_t action = (arg >> 8) & 0xFF;
    if (!_profile_ok(p) || action >= TMR_COUNT || _slots[p].timer_gen[action].load() != gen) return;
    if (p != _s.profile) return;
    switch (action) {
        case TMR_IDLE: {
            _s.idle_armed = false;
            if (_s.state == State::idle || _s.state == State::connected) return;
            const uint32_t quiet = ovra_os_ticks_get() - _s.last_activity;
            if (quiet < _idle_ticks()) {
                _s.idle_armed = true;
                _start_timer_ticks(p, TMR_IDLE, _idle_ticks() - quiet);
                return;
            }
            if (_s.state == State::closed) {
                _confirm(IPHTTP_RES_BODY_COMPLETE, true, p);
                return;
            }
            HTTP_LOG(TL_ERROR, "Terminate idle connection");
            _confirm(IPHTTP_RES_TRANSFER_ERROR, true, p);
            return;
        }
        case TMR_TX_TIMEOUT:
            if (_s.state == State::sending || _s.state == State::body_sent) {
                _upload(true);
                return;
            }
            _confirm(IPHTTP_RES_TX_TIMEOUT, true, p);
            return;
        default:
            if (_s.state == State::idle) {
                HTTP_LOG(TL_LOG, "HTTP Idle state");
            } else if (_s.state == State::connected) {
                HTTP_LOG(TL_LOG, "[%s] IPHTTP Connected state", __func__);
            } else if (_s.state == State::sending) {
                _upload(false);
            } else if (_s.receiving) {
                iphttp_post_socket_event(p);
            }
    }
}

void _on_pdp(uint32_t arg, uint32_t gen) {
    const uint32_t event = arg & 0xFF;
    const uint8_t cid = uint8_t(arg >> 8);
    if (gen != _pdp_gen.load() || !_s.pdp || cid != _s.cid) return;  // a released handle's event
    if (event == OVRA_PDP_EV_ACTIVE) {
        if (!_s.cid_locked) {
            if (atpdp_utils_sgact_lock(cid, 1, _sgact_owner_cb) == 1)
                _s.cid_locked = true;
            else
                HTTP_LOG(TL_ERROR, "[%s] ERROR locking #SGACT in modem", __func__);
        }
        return;
    }
    if (event != OVRA_PDP_EV_DEACTIVATED) return;
    HTTP_LOG(TL_WARNING, "[%s] context %d lost", __func__, cid);
    const int16_t p = _s.profile;
    _stop_timers(p);
    _confirm(IPHTTP_RES_PDP_LOST, _s.state != State::idle, p);
}

void _dispatch(const Message &m) {
    switch (m.id) {
        case MSG_OPEN:
            _do_open(static_cast<IphttpRequest *>(m.payload));
            break;
        case MSG_ABORT:
            if (_s.state == State::idle)
                _confirm(IPHTTP_RES_ABORTED, false, int16_t(m.arg));
            else
                _confirm(IPHTTP_RES_ABORTED, true, int16_t(m.arg));
            break;
        case MSG_RECEIVE:
        case MSG_OTA:
            _do_receive(static_cast<IphttpRequest *>(m.payload));
            break;
        case MSG_SOCKET: {
            const int16_t p = int16_t(m.arg & 0xFF);
            if (_profile_ok(p)) _slots[p].event_pending = false;
            if (p != _s.profile) break;
            if (_s.state == State::sending || _s.state == State::body_sent)
                _upload((m.arg >> 8) & 1);
            else if (_s.receiving)
                _download();
            break;
        }
        case MSG_READ_RESPONSE:
            if (int16_t(m.arg) == _s.profile && _s.state == State::connected) _read_head(_s.profile);
            break;
        case MSG_QUERY:
            if (int16_t(m.arg) == _s.profile) _do_query(_s.profile);
            break;
        case MSG_SEND:
            if (int16_t(m.arg) == _s.profile) _do_query(_s.profile);
            break;
        case MSG_TIMER:
            _on_timer(m.arg, uint32_t(reinterpret_cast<uintptr_t>(m.payload)));
            break;
        case MSG_PDP:
            _on_pdp(m.arg, uint32_t(reinterpret_cast<uintptr_t>(m.payload)));
            break;
        default:
            HTTP_LOG(TL_ERROR, "[%s] ERROR unknown message: %d", __func__, int(m.id));
    }
}

void _task_entry(void *) {
    for (;;) {
        Message m{};
        if (ovra_os_q_rx(_queue, &m, OVRA_OS_WAIT_FOREVER) != OVRA_OS_SUCCESS) continue;
        _dispatch(m);
    }
}

}  // namespace
}  // namespace iphttp

using namespace iphttp;

extern "C" {

void iphttp_set_partition_writer(const IphttpPartitionWriter *writer) {
    _writer = writer;
}

int iphttp_start(OVRA_ATP_HANDLE handle, const IphttpHooks *hooks) {
    std::lock_guard lk(_start_mtx);
    if (!handle || !hooks) return 0;
    _atp = handle;
    _hooks = *hooks;
    if (_task) return 1;
    if (!_s.rx) _s.rx = static_cast<uint8_t *>(ovra_os_malloc(_rx_size));
    if (!_s.rx) return 0;
    if (!_slots[0].timer[0] && !_init_timers()) return 0;
    if (!_queue &&
        os_q_create(&_queue, {{OVRA_OS_ATTR_NAME, "HTTPQue"},
                              {OVRA_OS_Q_ATTR_MSG_WORDS, sizeof(Message) / 4},
                              {OVRA_OS_Q_ATTR_SIZE, sizeof(Message) * _queue_messages}}) != OVRA_OS_SUCCESS) {
        HTTP_LOG(TL_ERROR, "[%s] Cannot create attr item for que %d, id %d", __func__, 0, 0);
        return 0;
    }
    if (os_task_create(&_task,
                       {{OVRA_OS_ATTR_NAME, "HTTPTask"},
                        {OVRA_OS_TASK_ATTR_STACK_SIZE, 32768},
                        {OVRA_OS_TASK_ATTR_PRIORITY, 231},
                        {OVRA_OS_TASK_ATTR_PREEMPTION, 231},
                        {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                       _task_entry, nullptr) != OVRA_OS_SUCCESS) {
        HTTP_LOG(TL_ERROR, "[%s] Cannot create task %d, id %d", __func__, 0, 0);
        return 0;
    }
    return 1;
}

int iphttp_post_request(IphttpRequest *request) {
    if (!request) return 0;
    uint32_t id = request->kind == IPHTTP_RECEIVE       ? MSG_RECEIVE
                  : request->kind == IPHTTP_RECEIVE_OTA ? MSG_OTA
                                                        : MSG_OPEN;
    if (!_post(id, uint32_t(request->profile), request)) {
        HTTP_LOG(TL_ERROR, "[%s] ERROR sending message to task", __func__);
        iphttp_request_free(request);
        return 0;
    }
    return 1;
}

int iphttp_post_socket_event(int16_t profile) {
    if (!_profile_ok(profile)) return 0;
    if (_slots[profile].event_pending.exchange(true)) return 1;
    if (!_post(MSG_SOCKET, uint32_t(profile), nullptr)) {
        _slots[profile].event_pending = false;
        return 0;
    }
    return 1;
}

int iphttp_post_abort(int16_t profile) {
    return _post(MSG_ABORT, uint32_t(profile), nullptr) ? 1 : 0;
}

void iphttp_request_free(IphttpRequest *request) {
    if (!request) return;
    ovra_os_free(request->resource);
    ovra_os_free(request->content_text);
    ovra_os_free(request->extra_headers);
    ovra_os_free(request);
}

int iphttp_session_active(void) {
    return _active.load() ? 1 : 0;
}

}  // extern "C"
