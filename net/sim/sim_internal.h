#pragma once

// The one SIM context shared by the SIM API (ovra_sim.cpp), the virtual-SIM
// engine (vsim.cpp) and the #VSIM commands, and the small file helpers they
// use for the "/firmware/" state files.
//
// Hand-over of the start and personalisation waits: a releaser sets the
// status or flag and posts the semaphore under `sem_mtx`; only the waiter
// deletes the semaphore, after its wait has ended (also under `sem_mtx`), so
// nobody posts to a deleted semaphore.

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>

#include "ovra/ovra_os.h"
#include "ovra/ovra_sim.h"
#include "ovra/ovra_trace.h"
#include "platform/qmi/qmi.h"

#define SIM_LOG(lvl, fmt, ...) OVRA_TRACE(TC_SIM, (lvl), "%s@%d: " fmt, __func__, __LINE__, ##__VA_ARGS__)

struct ovra_sim_handle_s {
    qmi_client_type client;
    ovra_api_callback callback;
    void *user_data;
    uint8_t pending;                 // QMI requests in flight
    ovra_sim_apdu_event *event_buf;  // event 3, allocated on first use
    const void *owner;               // the application's client, NULL for the firmware
};

struct sim_context {
    int8_t crypto_result = 0;
    std::atomic<uint8_t> selection{0};  // 5 virtual, 6 local
    std::atomic<uint8_t> perso_timed_out{0};
    std::atomic<uint8_t> simos_ready{0};
    std::atomic<uint8_t> perso_stored{0};
    std::atomic<uint8_t> status{0};
    uint16_t crypto_len = 0;
    std::mutex sem_mtx;  // guards the three semaphores below and their flags
    ovra_os_sem perso_sem = nullptr;
    bool perso_posted = false;
    ovra_os_sem start_sem = nullptr;
    bool start_released = false;
    int start_waiters = 0;
    ovra_os_sem init_sem = nullptr;
    std::atomic<uint32_t> apdu_id{0};
    std::mutex handle_mtx;  // current handle and start timer
    OVRA_SIM_HANDLE current = nullptr;
    ovra_hwTmr start_timer = nullptr;
    std::atomic<uint32_t> apdu_id_base{0};
    uint8_t *crypto_resp = nullptr;
    ovra_sim_perso_data perso{};
};
sim_context &sim_ctx();

// Ends the start wait with the status: the semaphore is posted once, and
// deleted at once when nobody waits on it. Safe from any thread.
void sim_release_start(uint8_t status);
// Deletes a released start semaphore nobody waits on. Caller holds sem_mtx.
void sim_start_sem_drop_locked(void);
// Raises an event on the current handle; 0 when there is none.
int sim_raise_event(uint32_t event, uint16_t size, void *data);
// Deletes the SIM API's start timer when it exists.
void sim_delete_start_timer(void);
// Family 8 application bookkeeping: the client of an init made through the
// dispatcher.
int sim_init_for(OVRA_SIM_HANDLE *handle, ovra_api_callback callback, void *user_data, const void *owner);
// Frees a handle that its application still holds (resource manager).
void sim_handle_release(OVRA_SIM_HANDLE handle);

// ---- files ----
bool sim_file_exists(const char *path);
bool sim_dir_exists(const char *path);
// Size of a regular file, -1 when missing.
long sim_file_size(const char *path);
// Reads at most max bytes; the count, -1 when it cannot be opened.
int sim_file_read(const char *path, void *buf, size_t max);
// Replaces the file whole (owner-only); true when written.
bool sim_file_write(const char *path, const void *data, size_t len);
// true when the file is gone afterwards (also when it was missing).
bool sim_file_remove(const char *path);
// Upper-case hexadecimal text of bytes.
void sim_hex(const uint8_t *data, size_t len, char *out);
