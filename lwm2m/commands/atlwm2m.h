#pragma once

// The #LWM2M AT module: its one record (module mutex, the synchronous API
// handle with the running command's exchange record, the SMS handle, the
// reboot-needed flags of agents 0..3, the shared output text), the
// per-AT-instance API handles of the asynchronous commands, and the client
// control commands (#LWM2MENA, #LWM2MACK, #LWM2MSTAT, #SMSSECENA, #LWM2MSTS,
// #LWM2MSKIP, +ODIS, #LWM2MCOAPACK, #LWM2MINJKEYS, #LWM2MCUST, #LWM2MREG,
// #LWM2MCIPHERENA, #LWM2MCFG).
//
// The resource, instance and FOTA command files register their own rows
// from module rows of their own and use what this header gives them:
//  - atlwm2m_sync: a synchronous exchange under the module mutex;
//  - atlwm2m_async_begin / _posted / _take: the asynchronous answer path;
//  - atlwm2m_reboot_refused: the reboot-needed check;
//  - atlwm2m_set_indication_hook: the agents' indications (URCs).
//
// Owner: lwm2m/commands. Callers: the AT module start-up list (system/),
// the other #LWM2M command files, tests, benchmarks.

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

#include "at/engine/at_kit.h"
#include "lwm2m/commands/atlwm2m_utils.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_lwm2m.h"

// Shared output text: 6144 characters and the terminator.
#define ATLWM2M_OUT_SIZE 6145
#define ATLWM2M_AGENTS 4
#define ATLWM2M_INSTANCES 5

// Registers the client control commands (each failure logged, the rest go
// on) and opens the synchronous and SMS handles. 1 when all went in.
int app_init_atlwm2m(OVRA_ATP_HANDLE handle);

// ---- synchronous exchange ----

// One synchronous command's hold on the module: the mutex from construction
// to destruction, and one exchange record at a time. Failures answer the
// command themselves (+CME ERROR 3 unless plain_error()) and return false.
class atlwm2m_sync {
   public:
    explicit atlwm2m_sync(at_cmd &cmd);
    ~atlwm2m_sync();
    atlwm2m_sync(const atlwm2m_sync &) = delete;
    atlwm2m_sync &operator=(const atlwm2m_sync &) = delete;

    // false: the mutex could not be taken (the command was answered).
    bool held() const { return held_; }
    // Failures answer plain ERROR instead of +CME ERROR 3 (a busy slot
    // still gives +CME ERROR 3).
    void plain_error() { plain_ = true; }
    // Failures answer nothing: the caller has another way.
    void silent() { silent_ = true; }

    // Opens the response slot for an answer among answers, of the first
    // answer's payload size unless slot_size is given, and selects agent on
    // the handle (-1: no selection). A slot still in use or a failed agent
    // selection refuses the command.
    bool open(std::initializer_list<int> answers, size_t slot_size = 0, int agent = -1);
    // Zeroed memory that lives as long as the record (lent to the request).
    // nullptr: +CME ERROR 4.
    void *lend(size_t size);
    OVRA_LWM2M_HANDLE handle() const;
    // After posting with the handle: rc is the ovra_lwm2m_ call's result.
    // true when the answer came in full; the command is then not answered.
    bool wait(int rc);
    // As wait, and the result byte must be 0.
    bool call(int rc);
    uint8_t *slot();
    template <class T>
    const T &answer() {
        return *reinterpret_cast<const T *>(slot());
    }
    // Frees the record (open does it for the next exchange too).
    void close();
    // The module's output text, ATLWM2M_OUT_SIZE bytes, while held.
    char *out();
    // The failing answer (+CME ERROR 3 or plain ERROR), logging why.
    void fail(const char *why);

   private:
    // +CME ERROR 4 (or the plain or silent failure).
    void fail4(const char *why);
    at_cmd &cmd_;
    atlwm2m_exchange *x_ = nullptr;
    bool held_ = false;
    bool plain_ = false;
    bool silent_ = false;
};

// Tests and benchmarks: how long a synchronous command waits for its
// agent's answer, in host milliseconds (0: 200000 kernel ticks, the
// default). A command that gave up leaves its record to the late answer.
void atlwm2m_set_answer_wait_ms(uint32_t ms);

// The synchronous handle's callback: copies answers into the running
// exchange record, at most what slot and event hold; indications go to the
// indication hook.
void atlwm2m_sync_cb(void *handle, uint32_t event, uint16_t size, void *payload, void *user_data);

// ---- asynchronous exchange ----

// An answer as the instance's answer handler gets it.
struct atlwm2m_async_answer {
    int event;
    uint16_t size;
    uint8_t data[18];
};

// Switches the instance to the asynchronous answer mode and gives its API
// handle, which from now takes only the given answer ids (one of them, once).
// nullptr: the command was answered with +CME ERROR 3.
OVRA_LWM2M_HANDLE atlwm2m_async_begin(at_cmd &cmd, std::initializer_list<int> answers);
// rc: the result of the request posted on that handle; anything but 1
// answers +CME ERROR 3 and gives false.
bool atlwm2m_async_posted(at_cmd &cmd, int rc);
// In a row's answer handler: takes the delivered answer (and frees it).
// false when the item is not one (nothing to answer).
bool atlwm2m_async_take(uint8_t kind, uint16_t size, void *value, atlwm2m_async_answer *out);
// The asynchronous handles' callback.
void atlwm2m_async_cb(void *handle, uint32_t event, uint16_t size, void *payload, void *user_data);
// The instance's API handle (instance below ATLWM2M_INSTANCES), opened on
// first use; nullptr otherwise.
OVRA_LWM2M_HANDLE atlwm2m_get_instance_handle(OVRA_ATP_HANDLE handle, uint16_t instance);

// ---- reboot-needed flags, reboot, indications ----

// The flag of agent 0..3; any other agent reads false.
bool atlwm2m_reboot_needed(int agent);
void atlwm2m_set_reboot_needed(int agent);
// +CME ERROR 1250 when agent's flag is set; true when refused.
bool atlwm2m_reboot_refused(at_cmd &cmd, int agent);
// Reboots through the power API after 2 s (the answer is out by then).
void atlwm2m_reboot_module(void);

// Indications (events 60-66) as the synchronous handle gets them, on the
// agent's task: copy what is kept, never block.
using atlwm2m_indication_hook = void (*)(uint32_t event, uint16_t size, const void *payload);
void atlwm2m_set_indication_hook(atlwm2m_indication_hook hook);
