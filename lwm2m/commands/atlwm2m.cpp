// The #LWM2M AT module: its record, the two ways of waiting for an agent's
// answer and the registration of the client control commands.
#include "lwm2m/commands/atlwm2m.h"

#include <string.h>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "lwm2m/agent/spine/app_events.h"
#include "lwm2m/commands/atlwm2m_internal.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_power.h"
#include "ovra/ovra_sms.h"
#include "ovra/ovra_trace.h"
#include "platform/kernel/kernel.h"
#include "runtime/os/os_named.h"

namespace {

constexpr at_kit_row _commands[] = {
    {"#LWM2MENA", 0, atlwm2m_ena, atlwm2m_ena_answer},
    {"#LWM2MACK", 0, atlwm2m_ack},
    {"#LWM2MSTAT", 0, atlwm2m_stat},
    {"#SMSSECENA", 0, atlwm2m_smssecena},
    {"#LWM2MSTS", 0, atlwm2m_sts},
    {"#LWM2MSKIP", 3, atlwm2m_skip},
    {"#LWM2MCOAPACK", OVRA_ATP_CMD_HIDDEN, atlwm2m_coapack},
    {"#LWM2MINJKEYS", 0, atlwm2m_injkeys},
    {"#LWM2MCUST", 0, atlwm2m_cust},
    {"#LWM2MREG", 0, atlwm2m_reg},
    {"#LWM2MCIPHERENA", 0, atlwm2m_cipherena},
    {"#LWM2MCFG", 0, atlwm2m_cfg},
};
// Registered only for the "ATT" customization.
constexpr at_kit_row _odis[] = {{"+ODIS", 0, atlwm2m_odis}};

// 200000 kernel ticks: about 34 minutes of kernel time.
constexpr uint64_t _wait_kernel_ns = uint64_t(200000 * KERNEL_TICK_MS * 1e6);
std::atomic<uint32_t> _wait_set_ms{0};  // 0: the default above

struct Instance {
    OVRA_LWM2M_HANDLE handle = nullptr;
    OVRA_ATP_HANDLE atp = nullptr;
    uint16_t number = 0;
    std::vector<int> answers;  // what the running command takes; empty: nothing
};

struct Module {
    ovra_os_mtx mutex = nullptr;
    OVRA_LWM2M_HANDLE sync = nullptr;
    OVRA_SMS_HANDLE sms = nullptr;
    atlwm2m_exchange *slot = nullptr;  // the running synchronous command's record
    std::array<std::atomic<uint8_t>, ATLWM2M_AGENTS> reboot_needed{};
    std::atomic<atlwm2m_indication_hook> indications{nullptr};
    char out[ATLWM2M_OUT_SIZE];
    std::mutex instances_lock;  // the callbacks' side: never held while posting
    std::array<Instance, ATLWM2M_INSTANCES> instances;
};

Module &_m() {
    static auto *m = new Module;
    return *m;
}

uint32_t _wait_ms() {
    if (const uint32_t ms = _wait_set_ms.load()) return ms;
    return uint32_t(kernel_host_ns(_wait_kernel_ns) / 1000000u) + 1;
}

bool _is_answer(uint32_t event) {
    return (event >= 2 && event <= 29) || event == 90 || event == 91 || event == 92 || event == 94 ||
           event == 95;
}

void _sms_events(OVRA_SMS_HANDLE, uint32_t event, uint16_t, void *, void *) {
    ATLWM2M_LOG(TL_LOG, "SMS Event: %d", int(event));
}

// Mutex and synchronous handle exist once, whichever #LWM2M file starts first.
bool _ensure_record() {
    Module &m = _m();
    static std::once_flag once;
    std::call_once(once, [&m] {
        if (os_mtx_create(&m.mutex, {}) != OVRA_OS_SUCCESS) m.mutex = nullptr;
        if (ovra_lwm2m_init(&m.sync, atlwm2m_sync_cb, &m.slot) != 1) {
            ATLWM2M_LOG(TL_ERROR, "Failed to init the synchronous handle");
            m.sync = nullptr;
        }
    });
    return m.mutex != nullptr;
}

bool _customization_is_att() {
    OVRA_INFO_HANDLE info = nullptr;
    if (ovra_info_init(&info) != 1) {
        ATLWM2M_LOG(TL_ERROR, "Failed to init info_handle");
        return false;
    }
    char *text = nullptr;
    bool att = false;
    if (ovra_info_get_customization(info, &text) != 1 || text == nullptr)
        ATLWM2M_LOG(TL_ERROR, "Cannot read module customization");
    else
        att = strcmp(text, "ATT") == 0;
    ovra_info_deinit(info);
    return att;
}

}  // namespace

// ---- module record ----

OVRA_SMS_HANDLE atlwm2m_sms_locked(void) {
    Module &m = _m();
    if (!m.sms && ovra_sms_init(&m.sms, _sms_events, nullptr) != 1) {
        ATLWM2M_LOG(TL_ERROR, "SMS INIT ERROR");
        m.sms = nullptr;
    }
    return m.sms;
}

bool atlwm2m_lock(void) {
    if (!_ensure_record()) return false;
    return ovra_os_mtx_get_traced(_m().mutex, "atlwm2m", __LINE__) == OVRA_OS_SUCCESS;
}

void atlwm2m_unlock(void) {
    ovra_os_mtx_put_traced(_m().mutex, "atlwm2m", __LINE__);
}

int app_init_atlwm2m(OVRA_ATP_HANDLE handle) {
    if (!_ensure_record()) {
        ATLWM2M_LOG(TL_ERROR, "app_init_atlwm2m: no mutex");
        return 0;
    }
    int ok = at_kit_register_each(handle, _commands);
    if (_customization_is_att() && at_kit_register_each(handle, _odis) != 1) ok = 0;
    if (atlwm2m_lock()) {
        atlwm2m_sms_locked();
        atlwm2m_unlock();
    }
    return ok;
}

// ---- synchronous exchange ----

atlwm2m_sync::atlwm2m_sync(at_cmd &cmd) : cmd_(cmd) {
    held_ = atlwm2m_lock();
    if (!held_) fail("Failed getting the mutex");
}

atlwm2m_sync::~atlwm2m_sync() {
    close();
    if (held_) atlwm2m_unlock();
}

void atlwm2m_sync::fail(const char *why) {
    if (cmd_.done() || silent_) {
        if (why) ATLWM2M_LOG(TL_ERROR, "%s", why);
        return;
    }
    if (plain_)
        cmd_.error(why);
    else
        cmd_.cme(cme_code::not_allowed, why);
}

void atlwm2m_sync::fail4(const char *why) {
    if (plain_ || silent_)
        fail(why);
    else if (!cmd_.done())
        cmd_.cme(cme_code::not_supported, why);
}

bool atlwm2m_sync::open(std::initializer_list<int> answers, size_t slot_size, int agent) {
    close();
    Module &m = _m();
    if (m.slot != nullptr) {
        if (silent_ || cmd_.done())
            ATLWM2M_LOG(TL_ERROR, "Response struct busy");
        else
            cmd_.cme(cme_code::not_allowed, "Response struct busy");
        return false;
    }
    if (slot_size == 0 && answers.size()) slot_size = zavel_lwm2m_app_event_size(*answers.begin());
    x_ = atlwm2m_exchange_begin(slot_size, answers);
    if (x_ == nullptr) {
        fail4("Not enough space in HEAP");
        return false;
    }
    m.slot = x_;
    if (agent >= 0 && (agent >= ATLWM2M_AGENTS || ovra_lwm2m_agent_config(m.sync, uint32_t(agent)) != 1)) {
        close();
        fail4("Wrong result in agent setting");
        return false;
    }
    return true;
}

void *atlwm2m_sync::lend(size_t size) {
    void *p = x_ ? atlwm2m_exchange_lend(x_, size) : nullptr;
    if (p == nullptr) {
        close();
        fail4("Not enough space in HEAP");
    }
    return p;
}

void atlwm2m_set_answer_wait_ms(uint32_t ms) {
    _wait_set_ms = ms;
}

OVRA_LWM2M_HANDLE atlwm2m_sync::handle() const {
    return _m().sync;
}

bool atlwm2m_sync::wait(int rc) {
    if (x_ == nullptr) return false;
    if (rc != 1) {
        ATLWM2M_LOG(TL_ERROR, "Internal failure, error code (%d)", rc);
        close();
        fail(nullptr);
        return false;
    }
    const int r = atlwm2m_exchange_wait(x_, _wait_ms());
    if (r == 1) return true;
    if (r == 0) {
        // The record is the late answer's now.
        x_ = nullptr;
        _m().slot = nullptr;
        ATLWM2M_LOG(TL_ERROR, "Wait Lwm2m Resource: no answer in time");
    } else {
        ATLWM2M_LOG(TL_ERROR, "Wait Lwm2m Resource: error mask set. AT indication callback in error");
        close();
    }
    fail(nullptr);
    return false;
}

bool atlwm2m_sync::call(int rc) {
    if (!wait(rc)) return false;
    if (slot()[0] != 0) {
        ATLWM2M_LOG(TL_ERROR, "Request failed: result %d", slot()[0]);
        close();
        fail(nullptr);
        return false;
    }
    return true;
}

uint8_t *atlwm2m_sync::slot() {
    return atlwm2m_exchange_slot(x_);
}

void atlwm2m_sync::close() {
    if (x_ == nullptr) return;
    atlwm2m_exchange_end(x_);
    x_ = nullptr;
    _m().slot = nullptr;
}

char *atlwm2m_sync::out() {
    return _m().out;
}

void atlwm2m_sync_cb(void *, uint32_t event, uint16_t size, void *payload, void *user_data) {
    if (payload == nullptr || user_data == nullptr) {
        ATLWM2M_LOG(TL_ERROR, "*******ERROR: event (%d) has resp_struct or userdata set to NULL", int(event));
        atlwm2m_exchange_fail();
        return;
    }
    if (_is_answer(event)) {
        if (atlwm2m_exchange_answer(int(event), payload, size) != 1)
            ATLWM2M_LOG(TL_LOG, "Answer %d without a waiting command", int(event));
        else if (static_cast<const uint8_t *>(payload)[0] != 0)
            ATLWM2M_LOG(TL_LOG, "Event %d result %d", int(event), static_cast<const uint8_t *>(payload)[0]);
        return;
    }
    if (event >= 60 && event <= 66) {
        if (auto hook = _m().indications.load()) hook(event, size, payload);
    }
}

// ---- asynchronous exchange ----

OVRA_LWM2M_HANDLE atlwm2m_get_instance_handle(OVRA_ATP_HANDLE handle, uint16_t instance) {
    if (instance >= ATLWM2M_INSTANCES) return nullptr;
    Module &m = _m();
    Instance &in = m.instances[instance];
    OVRA_LWM2M_HANDLE h = nullptr;
    {
        std::lock_guard g(m.instances_lock);
        h = in.handle;
    }
    // Opened outside the instances' lock: the callbacks take it under the
    // API's own lock.
    if (h == nullptr) {
        if (ovra_lwm2m_init(&h, atlwm2m_async_cb, &in) != 1) {
            ATLWM2M_LOG(TL_ERROR, "Failed to init the handle of instance %d", int(instance));
            return nullptr;
        }
        OVRA_LWM2M_HANDLE spare = nullptr;
        {
            std::lock_guard g(m.instances_lock);
            if (in.handle == nullptr)
                in.handle = h;
            else
                spare = h;
            h = in.handle;
        }
        if (spare) ovra_lwm2m_deinit(spare);
    }
    std::lock_guard g(m.instances_lock);
    in.atp = handle;
    in.number = instance;
    return h;
}

OVRA_LWM2M_HANDLE atlwm2m_async_begin(at_cmd &cmd, std::initializer_list<int> answers) {
    OVRA_LWM2M_HANDLE h = atlwm2m_get_instance_handle(cmd.handle(), cmd.instance());
    if (h == nullptr) {
        cmd.cme(cme_code::not_allowed, "no handle for the instance");
        return nullptr;
    }
    Module &m = _m();
    {
        std::lock_guard g(m.instances_lock);
        m.instances[cmd.instance()].answers.assign(answers);
    }
    if (ovra_atp_change_input_mode(cmd.handle(), cmd.instance(), OVRA_ATP_MODE_ASYNC) != 1)
        ATLWM2M_LOG(TL_ERROR, "[%s] Cannot change input mode on instance: %d", cmd.name(),
                    int(cmd.instance()));
    return h;
}

bool atlwm2m_async_posted(at_cmd &cmd, int rc) {
    if (rc == 1) return true;
    Module &m = _m();
    {
        std::lock_guard g(m.instances_lock);
        m.instances[cmd.instance()].answers.clear();
    }
    ATLWM2M_LOG(TL_ERROR, "Internal failure, error code (%d)", rc);
    cmd.cme(cme_code::not_allowed);
    return false;
}

void atlwm2m_async_cb(void *, uint32_t event, uint16_t size, void *payload, void *user_data) {
    auto *in = static_cast<Instance *>(user_data);
    if (in == nullptr) return;
    Module &m = _m();
    OVRA_ATP_HANDLE atp = nullptr;
    uint16_t number = 0;
    {
        std::lock_guard g(m.instances_lock);
        bool wanted = false;
        for (int a : in->answers) wanted = wanted || a == int(event);
        if (!wanted) return;
        in->answers.clear();
        atp = in->atp;
        number = in->number;
    }
    auto *a = static_cast<atlwm2m_async_answer *>(ovra_os_calloc(sizeof(atlwm2m_async_answer)));
    if (a == nullptr) {
        ATLWM2M_LOG(TL_ERROR, "Event %d: no memory for the answer", int(event));
        ovra_atp_release(atp, number, OVRA_ATP_CME_ERROR, 3, nullptr);
        return;
    }
    a->event = int(event);
    if (payload != nullptr) {
        a->size = size < sizeof a->data ? size : uint16_t(sizeof a->data);
        memcpy(a->data, payload, a->size);
        if (a->size && a->data[0] != 0)
            ATLWM2M_LOG(TL_ERROR, "Event %d failed; status code (%d)", int(event), a->data[0]);
    }
    if (ovra_atp_data_out_deliver(atp, number, a, sizeof *a) != 1) {
        ovra_os_free(a);
        ovra_atp_release(atp, number, OVRA_ATP_CME_ERROR, 3, nullptr);
    }
}

bool atlwm2m_async_take(uint8_t kind, uint16_t size, void *value, atlwm2m_async_answer *out) {
    if (kind != OVRA_ATP_DATA_RX || value == nullptr) return false;
    if (size < sizeof *out) {
        ovra_os_free(value);
        return false;
    }
    memcpy(out, value, sizeof *out);
    ovra_os_free(value);
    return true;
}

// ---- flags, reboot, indications ----

bool atlwm2m_reboot_needed(int agent) {
    if (agent < 0 || agent >= ATLWM2M_AGENTS) {
        ATLWM2M_LOG(TL_ERROR, "Invalid agent %d", agent);
        return false;
    }
    return _m().reboot_needed[size_t(agent)].load() != 0;
}

void atlwm2m_set_reboot_needed(int agent) {
    if (agent >= 0 && agent < ATLWM2M_AGENTS) _m().reboot_needed[size_t(agent)] = 1;
}

bool atlwm2m_reboot_refused(at_cmd &cmd, int agent) {
    if (!atlwm2m_reboot_needed(agent)) return false;
    cmd.cme(cme_code::reboot_needed, "Reboot needed before next LWM2M AT commands");
    return true;
}

void atlwm2m_reboot_module(void) {
    OVRA_POWER_HANDLE power = nullptr;
    if (ovra_power_init(&power, nullptr, nullptr) != 1) {
        ATLWM2M_LOG(TL_ERROR, "Failed to open the power service");
        return;
    }
    ovra_os_taskSleep(ovra_os_ms2ticks(2000));
    const int rc = ovra_power_reboot(power);
    if (rc != 1) {
        ATLWM2M_LOG(TL_ERROR, "Failed attempting to reboot the module: result %d", rc);
        ovra_power_deinit(power);
    }
}

void atlwm2m_set_indication_hook(atlwm2m_indication_hook hook) {
    _m().indications = hook;
}
