#include "lwm2m/agent/sms/sms_push.h"

#include <string.h>

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr int kEncodingBytes = 2;
constexpr int kEncodingHexText = 3;

struct Slot {
    bool in_use = false;
    std::vector<std::string> senders;
    std::deque<std::vector<uint8_t>> messages;
};

struct Store {
    std::mutex lock;
    Slot slots[ZAVEL_LWM2M_SMS_PUSH_SLOTS];
};

Store &store() {
    static Store s;
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// Equal, or equal once the first character of the one longer by exactly
// one is skipped (a "+" or a prefix digit).
bool numbers_match(std::string_view n, std::string_view e) {
    if (n.size() == e.size()) return n == e;
    if (n.size() == e.size() + 1) return n.substr(1) == e;
    if (e.size() == n.size() + 1) return e.substr(1) == n;
    return false;
}

bool slot_ok(uint8_t slot) {
    return slot < ZAVEL_LWM2M_SMS_PUSH_SLOTS && store().slots[slot].in_use;
}

}  // namespace

int zavel_lwm2m_sms_push_init(uint8_t *slot) {
    if (!slot) return -1;
    std::lock_guard lk(store().lock);
    for (uint8_t k = 0; k < ZAVEL_LWM2M_SMS_PUSH_SLOTS; k++) {
        Slot &s = store().slots[k];
        if (s.in_use) continue;
        s = Slot{};
        s.in_use = true;
        *slot = k;
        return 0;
    }
    return -1;
}

int zavel_lwm2m_sms_push_register(uint8_t slot, const char *number) {
    if (!number || strlen(number) > ZAVEL_LWM2M_SMS_PUSH_NUMBER_MAX) {
        ZAVEL_LOG(TL_ERROR, "invalid function parameters");
        return -1;
    }
    std::lock_guard lk(store().lock);
    if (!slot_ok(slot) || store().slots[slot].senders.size() >= ZAVEL_LWM2M_SMS_PUSH_SENDERS) {
        ZAVEL_LOG(TL_ERROR, "sms handler or sms pool invalid");
        return -1;
    }
    store().slots[slot].senders.emplace_back(number);
    return 0;
}

int zavel_lwm2m_sms_push_process(const char *number, uint8_t *slots, uint8_t *count) {
    if (!number || !slots || !count || *count == 0) {
        ZAVEL_LOG(TL_ERROR, "Invalid parameters");
        return 0;
    }
    if (strnlen(number, 31) >= 31) return 0;
    std::lock_guard lk(store().lock);
    for (uint8_t k = 0; k < ZAVEL_LWM2M_SMS_PUSH_SLOTS; k++) {
        const Slot &s = store().slots[k];
        if (!s.in_use) continue;
        for (const std::string &e : s.senders) {
            if (!numbers_match(number, e)) continue;
            slots[0] = k;
            *count = 1;
            return 1;
        }
    }
    return 0;
}

int zavel_lwm2m_sms_push_add(uint8_t slot, int encoding, const uint8_t *data, uint32_t length) {
    std::lock_guard lk(store().lock);
    if (!slot_ok(slot) || !data || length < 1) {
        ZAVEL_LOG(TL_ERROR, "Invalid parameters");
        return -1;
    }
    std::vector<uint8_t> payload;
    if (encoding == kEncodingBytes) {
        payload.assign(data, data + length);
    } else if (encoding == kEncodingHexText) {
        payload.resize(length / 2);
        for (uint32_t k = 0; k < length / 2; k++)
            payload[k] = uint8_t(hex_digit(char(data[2 * k])) << 4 | hex_digit(char(data[2 * k + 1])));
    } else {
        return -1;
    }
    Slot &s = store().slots[slot];
    if (s.messages.size() >= ZAVEL_LWM2M_SMS_PUSH_QUEUE_MAX) {
        ZAVEL_LOG(TL_ERROR, "SMS push slot %u full: oldest message of %u bytes dropped", unsigned(slot),
                  unsigned(s.messages.front().size()));
        s.messages.pop_front();
    }
    s.messages.push_back(std::move(payload));
    return 0;
}

uint32_t zavel_lwm2m_sms_push_get(uint8_t slot, uint8_t *buffer, uint32_t size) {
    std::lock_guard lk(store().lock);
    if (!slot_ok(slot) || store().slots[slot].messages.empty()) return uint32_t(-1);
    std::vector<uint8_t> m = std::move(store().slots[slot].messages.front());
    store().slots[slot].messages.pop_front();
    uint32_t n = uint32_t(m.size()) < size ? uint32_t(m.size()) : size;
    if (buffer && n) memcpy(buffer, m.data(), n);
    return buffer ? n : 0;
}

uint8_t zavel_lwm2m_sms_push_count(uint8_t slot) {
    std::lock_guard lk(store().lock);
    if (!slot_ok(slot)) return 0;
    size_t n = store().slots[slot].messages.size();
    return uint8_t(n > 255 ? 255 : n);
}

int zavel_lwm2m_sms_push_has_sender(uint8_t slot, const char *number) {
    std::lock_guard lk(store().lock);
    if (!slot_ok(slot) || store().slots[slot].senders.empty()) return -1;
    if (!number) return 0;
    for (const std::string &e : store().slots[slot].senders)
        if (numbers_match(number, e)) return 1;
    return 0;
}

void zavel_lwm2m_sms_push_release(uint8_t slot) {
    std::lock_guard lk(store().lock);
    if (slot < ZAVEL_LWM2M_SMS_PUSH_SLOTS) store().slots[slot] = Slot{};
}

namespace {
// Handle 0 means none: the slot is kept plus one.
constexpr uintptr_t kSlotBias = 1;
int slot_of(uintptr_t handle, uint8_t *slot) {
    if (handle < kSlotBias || handle - kSlotBias >= ZAVEL_LWM2M_SMS_PUSH_SLOTS || !slot) return 0;
    *slot = uint8_t(handle - kSlotBias);
    return 1;
}
}  // namespace

int zavel_lwm2m_sms_push_bind_task(uint8_t slot) {
    return setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_SMS_PUSH, uintptr_t(slot) + kSlotBias);
}

void zavel_lwm2m_sms_push_unbind_task(void) {
    setTaskLwm2mHandle(nullptr, LWM2M_HANDLE_SMS_PUSH, 0);
}

int zavel_lwm2m_sms_push_task_slot(uint8_t *slot) {
    return slot_of(zavel_lwm2m_init_get_task_handle(nullptr, LWM2M_HANDLE_SMS_PUSH), slot);
}

int zavel_lwm2m_sms_push_agent_slot(int agent, uint8_t *slot) {
    return slot_of(zavel_lwm2m_init_get_agent_handle(agent, LWM2M_HANDLE_SMS_PUSH), slot);
}

void zavel_lwm2m_sms_push_reset(void) {
    std::lock_guard lk(store().lock);
    for (Slot &s : store().slots) s = Slot{};
}
