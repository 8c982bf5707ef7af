// Location client over the simulated modem's positioning engine.
#include "platform/location/location.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/efs/efs.h"
#include "platform/kernel/kernel.h"
#include "platform/modem/modem_loc.h"

namespace {

using _clock = std::chrono::steady_clock;

// Serves location clients from one detached thread that runs queued jobs first and otherwise
// delivers NMEA text to tracking clients when they are due. API calls change the shared _state
// under its mutex and return; slower work and engine events are posted as jobs. Client callbacks
// go through _call, which releases the mutex while they run, so they may call the API again. A
// client is initialised, given a buffer, and only then may track or ask for a single shot.
struct _client {
    qapi_Location_Callbacks_t cb{};
    bool buffer = false;
    bool tracking = false;
    uint32_t session = 0;
    uint32_t interval_ms = 1000;
    _clock::time_point due{};
};

struct _state {
    std::mutex m;
    std::condition_variable cv;
    std::map<qapi_loc_client_id, _client> clients;
    std::deque<std::function<void()>> jobs;
    qapi_loc_client_id next_id = 1;
    uint32_t next_session = 1;
    qapi_loc_client_id running = 0;  // client whose callback runs now
    std::thread::id thread_id;
    bool started = false;
    bool refuse_tracking = false;
};

_state &_s() {
    static _state *s = new _state;  // the location thread lives as long as the process
    return *s;
}

_clock::duration _host(uint32_t kernel_ms) {
    // Widened to 64 bits before multiplying: 5000 ms is 5,000,000,000 ns, which does not fit in 32
    // bits.
    return std::chrono::nanoseconds(kernel_host_ns(uint64_t(kernel_ms) * 1000000ull));
}

// Runs fn for the client when it is still live, marking it as running.
template <class Fn>
void _call(std::unique_lock<std::mutex> &lk, qapi_loc_client_id id, Fn fn) {
    _state &s = _s();
    auto it = s.clients.find(id);
    if (it == s.clients.end()) return;
    // A copy, since the callback or another thread may erase the client while the lock is
    // released.
    qapi_Location_Callbacks_t cb = it->second.cb;
    s.running = id;
    lk.unlock();
    fn(cb);
    lk.lock();
    s.running = 0;
    // Wakes a qapi_Loc_Deinit that is waiting for running to change; the location thread itself is
    // not waiting at this point.
    s.cv.notify_all();
}

void _loop() {
    _state &s = _s();
    std::unique_lock lk(s.m);
    for (;;) {
        if (!s.jobs.empty()) {
            // Moved out and run unlocked, because the jobs lock the same non-recursive mutex
            // themselves and callers may post more in the meantime.
            auto job = std::move(s.jobs.front());
            s.jobs.pop_front();
            lk.unlock();
            job();
            lk.lock();
            continue;
        }
        auto now = _clock::now();
        // Sleeps for a second at most when no client is due sooner.
        auto next = now + std::chrono::seconds(1);
        qapi_loc_client_id due = 0;
        for (auto &[id, c] : s.clients) {
            if (!c.tracking) continue;
            // Takes the first due client in id order. Only one is served per pass; others that are
            // due are found on the following passes, after any waiting jobs.
            if (c.due <= now && !due) due = id;
            if (c.due < next) next = c.due;
        }
        if (due) {
            // Counted from now, not from the missed due time, so a late delivery is not followed
            // by a burst. With a host interval of 1 s, a client due at 5.0 s but served at 7.3 s
            // is next due at 8.3 s.
            s.clients[due].due = now + _host(s.clients[due].interval_ms);
            lk.unlock();
            // Fetched without the lock, so API calls are not held up by the engine. The client may
            // vanish meanwhile, which _call checks.
            std::string text = modem_gnss_next_nmea();
            lk.lock();
            _call(lk, due, [&](const qapi_Location_Callbacks_t &cb) {
                if (cb.nmea_cb) cb.nmea_cb(text.c_str(), text.size());
            });
            continue;
        }
        s.cv.wait_until(lk, next);
    }
}

void _post(std::function<void()> job) {
    _state &s = _s();
    {
        std::lock_guard lk(s.m);
        s.jobs.push_back(std::move(job));
    }
    s.cv.notify_all();
}

// Pushed by the engine's control lines.
void _pushed_nmea(const char *text) {
    // The text is copied because the job runs later on the location thread, when the engine's
    // pointer may no longer be valid.
    std::string t = text ? text : "";
    _post([t] {
        _state &s = _s();
        std::unique_lock lk(s.m);
        // The ids are collected first, since _call releases the lock and the map may change
        // between callbacks. A client removed by then is skipped.
        std::vector<qapi_loc_client_id> ids;
        for (auto &[id, c] : s.clients)
            if (c.tracking && c.cb.nmea_cb) ids.push_back(id);
        for (auto id : ids)
            _call(lk, id, [&](const qapi_Location_Callbacks_t &cb) { cb.nmea_cb(t.c_str(), t.size()); });
    });
}

void _pushed_status(int status) {
    _post([status] {
        _state &s = _s();
        std::unique_lock lk(s.m);
        std::vector<qapi_loc_client_id> ids;
        // Statuses go to clients that are not tracking as well, unlike pushed NMEA text.
        for (auto &[id, c] : s.clients)
            if (c.cb.meta_data_cb) ids.push_back(id);
        for (auto id : ids)
            _call(lk, id, [&](const qapi_Location_Callbacks_t &cb) { cb.meta_data_cb(uint32_t(status)); });
    });
}

void _start_thread(std::unique_lock<std::mutex> &) {
    _state &s = _s();
    if (s.started) return;
    s.started = true;
    // The caller holds the mutex, and _loop begins by locking it, so thread_id is set before any
    // callback can run and compare against it.
    std::thread t(_loop);
    s.thread_id = t.get_id();
    t.detach();
    modem_gnss_set_listener(_pushed_nmea, _pushed_status);
}

void _write_if_missing(const char *path, const char *text) {
    struct efs_stat st;
    // An existing file is kept whatever it contains, so changed settings survive later calls.
    if (efs_stat(path, &st) == 0) return;
    efs_mkdir("/location", 0777);
    efs_replace(path, text, strlen(text), 0666);
}

}  // namespace

extern "C" {

void qapi_Loc_Config_Files_Ensure(void) {
    _write_if_missing("/location/location.conf", "XTRA_FILE_DURATION_HOURS=24");
    _write_if_missing("/location/xtra_urc.conf", "0");
}

uint32_t qapi_Loc_Init(qapi_loc_client_id *client, const qapi_Location_Callbacks_t *callbacks) {
    if (!client || !callbacks || callbacks->size != sizeof(qapi_Location_Callbacks_t))
        return QAPI_LOCATION_ERROR_INVALID_PARAMETER;
    qapi_Loc_Config_Files_Ensure();
    _state &s = _s();
    std::unique_lock lk(s.m);
    _start_thread(lk);
    qapi_loc_client_id id = s.next_id++;
    // 0 is never given out, because running and the search in _loop use it to mean no client.
    if (id == 0) id = s.next_id++;
    s.clients[id].cb = *callbacks;
    *client = id;
    return QAPI_LOCATION_ERROR_SUCCESS;
}

uint32_t qapi_Loc_Deinit(qapi_loc_client_id client) {
    _state &s = _s();
    std::unique_lock lk(s.m);
    // Erased before waiting, so that no further callback can start for this client; the wait below
    // then covers only the one in progress. The location thread skips the wait, as it would be
    // waiting for itself.
    if (!s.clients.erase(client)) return QAPI_LOCATION_ERROR_ID_UNKNOWN;
    // Not past a callback of this client still running elsewhere.
    if (std::this_thread::get_id() != s.thread_id) s.cv.wait(lk, [&] { return s.running != client; });
    return QAPI_LOCATION_ERROR_SUCCESS;
}

uint32_t qapi_Loc_Set_User_Buffer(qapi_loc_client_id client, uint8_t *buffer, size_t size) {
    if (!buffer || size < 100) return QAPI_LOCATION_ERROR_INVALID_PARAMETER;
    _state &s = _s();
    std::lock_guard lk(s.m);
    auto it = s.clients.find(client);
    if (it == s.clients.end()) return QAPI_LOCATION_ERROR_ID_UNKNOWN;
    // Only the fact that a buffer was supplied is recorded; tracking and single shots test this
    // flag.
    it->second.buffer = true;
    return QAPI_LOCATION_ERROR_SUCCESS;
}

uint32_t qapi_Loc_Start_Tracking(qapi_loc_client_id client, const qapi_Location_Options_t *options,
                                 uint32_t *session) {
    if (!options || !session || options->size != sizeof(qapi_Location_Options_t) ||
        options->min_interval == 0)
        return QAPI_LOCATION_ERROR_INVALID_PARAMETER;
    _state &s = _s();
    {
        std::lock_guard lk(s.m);
        auto it = s.clients.find(client);
        if (it == s.clients.end()) return QAPI_LOCATION_ERROR_ID_UNKNOWN;
        _client &c = it->second;
        if (!c.buffer) return QAPI_LOCATION_ERROR_NOT_INITIALIZED;
        if (c.tracking) return QAPI_LOCATION_ERROR_ALREADY_STARTED;
        // The forced refusal is used up by the first start that gets past the checks above; an
        // earlier error return leaves it pending.
        if (s.refuse_tracking || !modem_gnss_available()) {
            s.refuse_tracking = false;
            return QAPI_LOCATION_ERROR_GENERAL_FAILURE;
        }
        c.tracking = true;
        c.session = s.next_session++;
        c.interval_ms = options->min_interval;
        // The first text comes one full interval after the start, not at once.
        c.due = _clock::now() + _host(c.interval_ms);
        *session = c.session;
    }
    // The location thread may be asleep for up to a second; waking it makes it work out its next
    // due time with this client included.
    s.cv.notify_all();
    return QAPI_LOCATION_ERROR_SUCCESS;
}

uint32_t qapi_Loc_Stop_Tracking(qapi_loc_client_id client, uint32_t session) {
    _state &s = _s();
    std::lock_guard lk(s.m);
    auto it = s.clients.find(client);
    if (it == s.clients.end()) return QAPI_LOCATION_ERROR_ID_UNKNOWN;
    // A session number from an earlier start is refused, so a stale stop cannot end a newer
    // session.
    if (!it->second.tracking || it->second.session != session) return QAPI_LOCATION_ERROR_ID_UNKNOWN;
    it->second.tracking = false;
    return QAPI_LOCATION_ERROR_SUCCESS;
}

uint32_t qapi_Loc_Get_Single_Shot(qapi_loc_client_id client, uint32_t accuracy, uint32_t *session) {
    if (!session || accuracy < 1 || accuracy > 3) return QAPI_LOCATION_ERROR_INVALID_PARAMETER;
    _state &s = _s();
    uint32_t id;
    {
        std::lock_guard lk(s.m);
        auto it = s.clients.find(client);
        if (it == s.clients.end()) return QAPI_LOCATION_ERROR_ID_UNKNOWN;
        if (!it->second.buffer) return QAPI_LOCATION_ERROR_NOT_INITIALIZED;
        if (!it->second.cb.single_shot_cb) return QAPI_LOCATION_ERROR_CALLBACK_MISSING;
        if (!modem_gnss_available()) return QAPI_LOCATION_ERROR_GENERAL_FAILURE;
        // Single shots and tracking draw on the same counter, so the two kinds of session do not
        // share numbers until it wraps.
        id = s.next_session++;
        *session = id;
    }
    // Captures by value, as the job runs after this function may have returned. *session is
    // written before the job is posted, so the caller's number is in place when the response
    // callback reports it.
    _post([client, id] {
        modem_gnss_shot shot;
        bool answers = modem_gnss_single_shot(shot);
        _state &st = _s();
        std::unique_lock lk(st.m);
        // The response comes before the fix and is sent even if the engine stays silent. The
        // second _call looks the client up again, so one that de-initialises itself in the
        // response callback gets no fix.
        _call(lk, client, [&](const qapi_Location_Callbacks_t &cb) {
            if (cb.response_cb) cb.response_cb(QAPI_LOCATION_ERROR_SUCCESS, id);
        });
        if (!answers) return;
        // Starts zeroed, so with a non-zero status the callback receives an all-zero location and
        // has to go by the status.
        qapi_Location_t loc{};
        if (shot.status == 0) {
            loc.timestamp = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
            loc.latitude = shot.lat;
            loc.longitude = shot.lon;
            loc.altitude = shot.alt;
            loc.altitude_msl = shot.alt;
            loc.accuracy = float(shot.accuracy);
        }
        _call(lk, client, [&](const qapi_Location_Callbacks_t &cb) {
            if (cb.single_shot_cb) cb.single_shot_cb(loc, uint32_t(shot.status));
        });
    });
    return QAPI_LOCATION_ERROR_SUCCESS;
}

uint32_t qapi_Loc_Reset_Engine(qapi_loc_client_id client, uint32_t kind, qapi_Loc_Reset_Done done,
                               void *user) {
    if ((kind != 1 && kind != 2) || !done) return QAPI_LOCATION_ERROR_INVALID_PARAMETER;
    {
        _state &s = _s();
        std::lock_guard lk(s.m);
        if (!s.clients.count(client)) return QAPI_LOCATION_ERROR_ID_UNKNOWN;
    }
    // The return value tells only that the reset was queued; its outcome reaches the caller
    // through done, which runs without the mutex held.
    _post([kind, done, user] { done(uint32_t(modem_gnss_reset(int(kind))), user); });
    return QAPI_LOCATION_ERROR_SUCCESS;
}

void location_test_refuse_next_tracking(void) {
    std::lock_guard lk(_s().m);
    _s().refuse_tracking = true;
}

int qapi_Loc_Client_Count(void) {
    std::lock_guard lk(_s().m);
    return int(_s().clients.size());
}

}  // extern "C"
