// The synchronous request of the #LWM2M resource commands (see the header).

#include "lwm2m/commands/atlwm2m_res_call.h"

#include <stdlib.h>

#include "lwm2m/commands/atlwm2m_values.h"
#include "ovra/ovra_os.h"

namespace {

// About 33 minutes: the agent may be deep in a server exchange.
constexpr uint32_t kAnswerWaitMs = 2000000;

OVRA_LWM2M_HANDLE g_handle = nullptr;

bool is_answer(uint32_t event) {
    return event <= 29 || (event >= 90 && event <= 95);
}

void on_event(void *, uint32_t event, uint16_t size, void *payload, void *) {
    if (!is_answer(event)) return;  // indications are not answers
    if (payload == nullptr) return atlwm2m_exchange_fail();
    atlwm2m_exchange_answer(int(event), payload, size);
}

}  // namespace

std::mutex &atlwm2m_res_lock() {
    static std::mutex lock;
    return lock;
}

OVRA_LWM2M_HANDLE atlwm2m_res_handle(uint32_t agent) {
    if (agent > 3) return nullptr;
    if (g_handle == nullptr && ovra_lwm2m_init(&g_handle, on_event, nullptr) != 1) g_handle = nullptr;
    if (g_handle == nullptr || ovra_lwm2m_agent_config(g_handle, agent) != 1) return nullptr;
    return g_handle;
}

bool atlwm2m_res_reboot_blocked(at_cmd &, uint32_t) {
    return false;
}

atlwm2m_call::atlwm2m_call(at_cmd &cmd, size_t slot_size, std::initializer_list<int> answers) : cmd_(cmd) {
    x_ = atlwm2m_exchange_begin(slot_size, answers);
    if (x_ == nullptr) cmd_.cme(cme_code::not_supported, "Not enough space in HEAP");
}

atlwm2m_call::~atlwm2m_call() {
    if (x_ != nullptr) atlwm2m_exchange_end(x_);
}

void *atlwm2m_call::lend(size_t size) {
    return x_ == nullptr ? nullptr : atlwm2m_exchange_lend(x_, size ? size : 1);
}

void *atlwm2m_call::wait(int posted) {
    if (x_ == nullptr || waited_) return nullptr;
    waited_ = true;
    if (posted != 1) {
        cmd_.cme(cme_code::not_allowed, "Internal failure: request not posted");
        return nullptr;
    }
    const int r = atlwm2m_exchange_wait(x_, kAnswerWaitMs);
    if (r == 0) {
        x_ = nullptr;  // abandoned: the late answer frees it
        cmd_.cme(cme_code::not_allowed, "no answer from the agent");
        return nullptr;
    }
    if (r != 1) {
        cmd_.cme(cme_code::not_allowed, "the agent's answer failed");
        return nullptr;
    }
    return atlwm2m_exchange_slot(x_);
}

int atlwm2m_res_type_of(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_URI &path) {
    atlwm2m_exchange *x = atlwm2m_exchange_begin(sizeof(atlwm2m_type_res), {ATLWM2M_EV_GET_TYPE});
    if (x == nullptr) return -1;
    void *out = atlwm2m_exchange_lend(x, 2);
    if (out == nullptr || ovra_lwm2m_get_res_type(h, &path, out) != 1) {
        atlwm2m_exchange_end(x);
        return -1;
    }
    const int r = atlwm2m_exchange_wait(x, kAnswerWaitMs);
    if (r == 0) return -1;
    const auto *a = reinterpret_cast<const atlwm2m_type_res *>(atlwm2m_exchange_slot(x));
    const int type = r == 1 && a->head.result == 0 ? a->type : -1;
    atlwm2m_exchange_end(x);
    return type;
}

atlwm2m_items atlwm2m_res_items(const at_cmd &cmd) {
    atlwm2m_items items{};
    items.count = cmd.count();
    for (int i = 0; i < 6; ++i) items.v[i] = cmd.item(i);
    return items;
}

bool atlwm2m_res_number(const at_cmd &cmd, int i, int cls, size_t digits, uint32_t *out) {
    const char *text = cmd.item(i);
    if (!at_param_check_format(text, cls, digits)) return false;
    const long v = strtol(text, nullptr, 10);
    if (v < 0) return false;
    *out = uint32_t(v);
    return true;
}
