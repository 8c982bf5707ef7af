/*
 * Records power votes and runs the host's reboot and halt hooks, with everything held in one state
 * object behind one mutex. Clients and sleep votes are entries in sets that the query functions
 * count or scan. A reboot request marks itself pending and hands over to a detached thread, which
 * waits, calls the hook and then wakes those waiting for the end; a halt calls its hook directly
 * on the caller's thread. Hooks run with the mutex released, so they may call back into these
 * functions. Hooks must be registered before they are needed, since a missing one is skipped
 * without an error.
 */
#include "platform/power/power.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

// One vote on a resource. active and state change together: a request sets both, completing it
// clears both.
struct npa_client {
    std::string resource;
    std::string name;
    uint32_t type = 0;
    bool active = false;
    uint32_t state = 0;
};

namespace {

struct PowerState {
    std::mutex mtx;
    std::condition_variable cv;
    // Owns the clients and also serves as the list of valid handles: a handle that is not in it is
    // ignored without being dereferenced.
    std::set<npa_client *> clients;
    std::set<std::string> sleep_votes;
    void (*reboot_hook)(void) = nullptr;
    void (*halt_hook)(void) = nullptr;
    bool reboot_pending = false;
    unsigned generation = 0;  // bumped by a test reset so a stale reboot thread does nothing
    int reboot_requests = 0;
    int reboot_hook_calls = 0;
    int halt_requests = 0;
};

// Function-local static: no global constructor work, and it outlives detached threads.
PowerState &_state() {
    static PowerState *s = new PowerState();
    return *s;
}

bool _valid_text(const char *s) {
    return s != nullptr && s[0] != '\0';
}

// Runs one accepted reboot. generation is the value at the time of the request; if a reset has
// raised it since, this thread leaves the new state alone.
void _reboot_thread(unsigned generation) {
    std::this_thread::sleep_for(std::chrono::milliseconds(POWER_REBOOT_DELAY_MS));
    auto &s = _state();
    void (*hook)(void) = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mtx);
        if (generation != s.generation) return;
        // Copied under the lock and called after it: the mutex is not recursive, so a hook that
        // asked for a counter would otherwise block itself.
        hook = s.reboot_hook;
        if (hook != nullptr) s.reboot_hook_calls++;
    }
    if (hook != nullptr) hook();
    std::lock_guard<std::mutex> lock(s.mtx);
    // Checked again because a reset may have come while the hook ran; clearing the flag then could
    // end a reboot requested after that reset.
    if (generation != s.generation) return;
    s.reboot_pending = false;
    s.cv.notify_all();
}

}  // namespace

extern "C" {

npa_client_handle npa_create_sync_client(const char *resource, const char *client_name, uint32_t type) {
    if (!_valid_text(resource) || !_valid_text(client_name)) return nullptr;
    auto *c = new (std::nothrow) npa_client();
    if (c == nullptr) return nullptr;
    c->resource = resource;
    c->name = client_name;
    c->type = type;
    auto &s = _state();
    std::lock_guard<std::mutex> lock(s.mtx);
    s.clients.insert(c);
    return c;
}

// A second request by the same client replaces its state; it does not add another vote.
void npa_issue_scalar_request(npa_client_handle client, uint32_t state) {
    auto &s = _state();
    std::lock_guard<std::mutex> lock(s.mtx);
    if (s.clients.count(client) == 0) return;
    client->active = true;
    client->state = state;
}

void npa_complete_request(npa_client_handle client) {
    auto &s = _state();
    std::lock_guard<std::mutex> lock(s.mtx);
    if (s.clients.count(client) == 0) return;
    client->active = false;
    client->state = 0;
}

void npa_destroy_client(npa_client_handle client) {
    auto &s = _state();
    std::lock_guard<std::mutex> lock(s.mtx);
    if (s.clients.erase(client) == 0) return;
    delete client;
}

int power_npa_client_count(const char *resource) {
    if (resource == nullptr) return 0;
    auto &s = _state();
    std::lock_guard<std::mutex> lock(s.mtx);
    int n = 0;
    for (auto *c : s.clients) n += c->resource == resource ? 1 : 0;
    return n;
}

int power_npa_active_requests(const char *resource) {
    if (resource == nullptr) return 0;
    auto &s = _state();
    std::lock_guard<std::mutex> lock(s.mtx);
    int n = 0;
    for (auto *c : s.clients) n += (c->resource == resource && c->active) ? 1 : 0;
    return n;
}

// Takes the maximum over the active clients: with requests of 0x10 and 0x40 the result is 0x40,
// and once the second completes it falls to 0x10.
uint32_t power_npa_resource_state(const char *resource) {
    if (resource == nullptr) return 0;
    auto &s = _state();
    std::lock_guard<std::mutex> lock(s.mtx);
    uint32_t v = 0;
    for (auto *c : s.clients)
        if (c->resource == resource && c->active && c->state > v) v = c->state;
    return v;
}

// Votes are a set of names, not a count per name: after two acquires of one name, a single release
// removes the vote and a second release returns 0.
int power_sleep_vote_acquire(const char *client_name) {
    if (!_valid_text(client_name)) return 0;
    auto &s = _state();
    std::lock_guard<std::mutex> lock(s.mtx);
    s.sleep_votes.insert(client_name);
    return 1;
}

int power_sleep_vote_release(const char *client_name) {
    if (!_valid_text(client_name)) return 0;
    auto &s = _state();
    std::lock_guard<std::mutex> lock(s.mtx);
    return s.sleep_votes.erase(client_name) != 0 ? 1 : 0;
}

int power_sleep_votes_active(void) {
    auto &s = _state();
    std::lock_guard<std::mutex> lock(s.mtx);
    return static_cast<int>(s.sleep_votes.size());
}

// Spins on the monotonic clock instead of sleeping, so the calling thread keeps its CPU busy for
// the whole time and clock changes do not alter the wait.
void power_busywait_us(uint32_t microseconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds);
    while (std::chrono::steady_clock::now() < end) {
    }
}

void power_set_host_hooks(void (*reboot)(void), void (*halt)(void)) {
    auto &s = _state();
    std::lock_guard<std::mutex> lock(s.mtx);
    s.reboot_hook = reboot;
    s.halt_hook = halt;
}

// Each accepted call is counted, but only the first starts a thread: two calls within the delay
// give 2 requests and 1 hook call.
int power_request_reboot(void) {
    auto &s = _state();
    unsigned generation = 0;
    {
        std::lock_guard<std::mutex> lock(s.mtx);
        s.reboot_requests++;
        if (s.reboot_pending) return 1;
        s.reboot_pending = true;
        generation = s.generation;
    }
    try {
        std::thread(_reboot_thread, generation).detach();
    } catch (...) {
        // No thread could be started, so the request is taken back; a flag left set would make
        // later requests fold into a reboot that never runs.
        std::lock_guard<std::mutex> lock(s.mtx);
        s.reboot_pending = false;
        s.reboot_requests--;
        return 0;
    }
    return 1;
}

void power_halt(void) {
    auto &s = _state();
    void (*hook)(void) = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mtx);
        s.halt_requests++;
        hook = s.halt_hook;
    }
    if (hook != nullptr) hook();
}

int power_reboot_requests(void) {
    auto &s = _state();
    std::lock_guard<std::mutex> lock(s.mtx);
    return s.reboot_requests;
}

int power_reboot_hook_calls(void) {
    auto &s = _state();
    std::lock_guard<std::mutex> lock(s.mtx);
    return s.reboot_hook_calls;
}

int power_halt_requests(void) {
    auto &s = _state();
    std::lock_guard<std::mutex> lock(s.mtx);
    return s.halt_requests;
}

// The condition is tested before waiting, so this returns 1 at once when nothing is pending, and a
// timeout of 0 works as a poll. A reset also ends the wait.
int power_wait_reboot_done(uint32_t timeout_ms) {
    auto &s = _state();
    std::unique_lock<std::mutex> lock(s.mtx);
    return s.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !s.reboot_pending; }) ? 1
                                                                                                         : 0;
}

void power_reset_for_test(void) {
    auto &s = _state();
    std::lock_guard<std::mutex> lock(s.mtx);
    for (auto *c : s.clients) delete c;
    s.clients.clear();
    s.sleep_votes.clear();
    s.reboot_hook = nullptr;
    s.halt_hook = nullptr;
    s.reboot_pending = false;
    // A reboot thread still in its delay sees the changed number and returns without calling a
    // hook, even one registered after this reset.
    s.generation++;
    s.reboot_requests = 0;
    s.reboot_hook_calls = 0;
    s.halt_requests = 0;
    s.cv.notify_all();
}

}  // extern "C"
