#include "lwm2m/core/sms/lwm2m_sms_manager.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "fota/sms/sms_fota.h"
#include "lwm2m/core/agent_services.h"
#include "ovra/ovra_info.h"
#include "runtime/os/os_named.h"
#include "security/secure_store/oe_credentials_manager.h"

namespace {

// The secured command headers, in the order they are offered to the check.
constexpr const char *kHeaders[] = {"F01,", "FA1,", "D01,", "B01,"};
constexpr int kPushEncodingBytes = 2;
constexpr int kPushEncodingText = 3;
constexpr uint8_t kPushSlots = 8;

struct SmsManagerState {
    std::mutex lock;  // task creation and the hook table
    bool task_started = false;
    std::atomic<uint8_t> count_suppressed{0};
    std::atomic<uint8_t> agent_enable{0};
    std::atomic<uint32_t> count{0};
    ovra_os_mtx mutex = nullptr;
    ovra_os_sem push_sem = nullptr;
    ovra_os_q queue = nullptr;
    ovra_os_ev event = nullptr;  // the task's event object
    ovra_os_task task = nullptr;
    uint32_t task_number = 1;
    OVRA_SMS_HANDLE sms = nullptr;
    char token[64] = "";  // device information item 13
    char version[128] = "";
    char version_line[128] = "";
    Lwm2mSmsHooks hooks{};
};

SmsManagerState &state() {
    static SmsManagerState s;
    return s;
}

Lwm2mSmsHooks hooks() {
    std::lock_guard lk(state().lock);
    return state().hooks;
}

void read_info(uint32_t item, char *out, size_t size) {
    OVRA_INFO_HANDLE h = nullptr;
    char *text = nullptr;
    if (ovra_info_init(&h) != 1) return;
    if (ovra_info_get(h, item, &text) == 1 && text) snprintf(out, size, "%s", text);
    ovra_info_deinit(h);
}

void delete_stored(const lwm2m_sms_record *rec) {
    if (rec->index < 0) return;
    int rc = state().sms ? ovra_sms_delete(state().sms, uint32_t(rec->index)) : 0;
    if (rc != 1) LWM2M_WARN("sms delete failed. Err %d", rc);
}

void enable_maker_agent(const Lwm2mSmsHooks &h) {
    if (state().agent_enable.load() && h.post_enable_request) h.post_enable_request();
}

void push(const lwm2m_sms_record *rec, const Lwm2mSmsHooks &h) {
    uint8_t slots[kPushSlots] = {};
    uint8_t count = kPushSlots;
    if (!h.push_process || h.push_process(rec->address, slots, &count) != 1 || count == 0) return;
    delete_stored(rec);
    int encoding = kPushEncodingBytes;
    uint32_t length = 0;
    if (rec->payload_length > 0) {
        length = rec->payload_length;
    } else if (rec->alphabet == LWM2M_SMS_ALPHABET_GSM7 || rec->alphabet == LWM2M_SMS_ALPHABET_OTHER) {
        encoding = kPushEncodingText;
        length = uint32_t(strnlen(reinterpret_cast<const char *>(rec->data), sizeof rec->data));
    } else if (rec->alphabet == LWM2M_SMS_ALPHABET_8BIT) {
        length = rec->data_length;
    } else {
        LWM2M_ERROR("UCS2 alphabet NOT SUPPORTED");
        return;
    }
    if (length > LWM2M_SMS_DATA_MAX) length = LWM2M_SMS_DATA_MAX;
    for (uint8_t k = 0; k < count && k < kPushSlots; k++)
        if (h.push_add) h.push_add(slots[k], encoding, rec->data, length);
}

void classify(const lwm2m_sms_record *rec) {
    Lwm2mSmsHooks h = hooks();
    const char *text = reinterpret_cast<const char *>(rec->data);
    if (fota_start_sms_check(text, rec->alphabet, state().token) == 1) {
        delete_stored(rec);
        enable_maker_agent(h);
        return;
    }
    for (const char *header : kHeaders) {
        if (!h.check_key_string || h.check_key_string(text, header, rec->address) != 1) continue;
        delete_stored(rec);
        // Only an F01 that was deciphered, verified and run enables the agent.
        if (header == kHeaders[0] && h.f01_result && h.f01_result() == 1) enable_maker_agent(h);
        return;
    }
    push(rec, h);
}

void sms_task(void *) {
    for (;;) {
        lwm2m_sms_record *rec = nullptr;
        if (ovra_os_q_rx(state().queue, &rec, OVRA_OS_WAIT_FOREVER) != OVRA_OS_SUCCESS) return;
        ovra_os_sem sem = lwm2m_sms_manager_push_sem();
        if (!sem || ovra_os_sem_get(sem, OVRA_OS_WAIT_FOREVER) != OVRA_OS_SUCCESS) {
            LWM2M_ERROR("SEM ERR.");
            ovra_os_free(rec);
            continue;
        }
        classify(rec);
        ovra_os_free(rec);
        ovra_os_sem_put(sem);
    }
}

// The queue and the task, once; false (and retried with the next message)
// when either could not be made.
// The task's event record, its queue and event object, then the task.
bool start_task_once(lwm2m_sms_record *first) {
    SmsManagerState &s = state();
    std::lock_guard lk(s.lock);
    if (s.task_started) return true;
    ovra_os_attr event_attr = nullptr;
    if (!s.event && os_attr_build(ovra_os_ev_setAttrItem, &event_attr, {{OVRA_OS_ATTR_NAME, "smsEvent"}}) !=
                        OVRA_OS_SUCCESS) {
        LWM2M_ERROR("Could not set SMS event attributes. Exit");
        return false;
    }
    ovra_os_result rc = OVRA_OS_SUCCESS;
    if (!s.queue) {
        rc = os_q_create(&s.queue, {{OVRA_OS_ATTR_NAME, "SMSTaskQueue"},
                                    {OVRA_OS_Q_ATTR_MSG_WORDS, sizeof(void *) / sizeof(uint32_t)},
                                    {OVRA_OS_Q_ATTR_SIZE, 1200}});
        if (rc != OVRA_OS_SUCCESS) {
            if (event_attr) ovra_os_ev_setAttrItem(&event_attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
            LWM2M_ERROR("SMSTask : Queue init failed; error %d", int(rc));
            return false;
        }
    }
    if (!s.event && ovra_os_ev_init(&s.event, &event_attr) != OVRA_OS_SUCCESS) {
        if (event_attr) ovra_os_ev_setAttrItem(&event_attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        s.event = nullptr;
        LWM2M_ERROR("Could not init SMS event. Exit");
        return false;
    }
    first->event = s.event;
    char name[32];
    snprintf(name, sizeof name, "ChSMS_Task%u", unsigned(s.task_number));
    rc = os_task_create(&s.task,
                        {{OVRA_OS_ATTR_NAME, name},
                         {OVRA_OS_TASK_ATTR_STACK_SIZE, 12288},
                         {OVRA_OS_TASK_ATTR_PRIORITY, 231},
                         {OVRA_OS_TASK_ATTR_PREEMPTION, 231},
                         {OVRA_OS_TASK_ATTR_AUTO_START, 1}},
                        sms_task, nullptr);
    if (rc != OVRA_OS_SUCCESS) {
        LWM2M_ERROR("Thread creation failed; error %d", int(rc));
        return false;
    }
    s.task_started = true;
    return true;
}

void decode_and_queue(const uint8_t *pdu, uint32_t length, int32_t index) {
    auto *rec = static_cast<lwm2m_sms_record *>(ovra_os_calloc(sizeof(lwm2m_sms_record)));
    if (!rec) return;
    uint8_t eight_bit = 0;
    rec->index = index;
    pduToPayload(rec, length, pdu, &eight_bit);
    lwm2m_sms_manager_start_task(rec);
}

int32_t index_of(uint32_t index) {
    return index == 0xFFFFFFFFu || index > 0x7FFFFFFFu ? -1 : int32_t(index);
}

}  // namespace

void lwm2m_sms_manager_set_hooks(const Lwm2mSmsHooks *h) {
    std::lock_guard lk(state().lock);
    state().hooks = h ? *h : Lwm2mSmsHooks{};
}

int lwm2m_sms_manager_init(const char *ini_path) {
    SmsManagerState &s = state();
    Lwm2mSmsHooks h = hooks();
    if (ini_path && h.appconfig_load) h.appconfig_load(ini_path);
    read_info(OVRA_INFO_GET_SERIAL_NUM_FACTORY, s.token, sizeof s.token);
    read_info(OVRA_INFO_GET_SW_VERSION_FULL, s.version, sizeof s.version);
    snprintf(s.version_line, sizeof s.version_line, "%.*s", int(strcspn(s.version, "\r\n")), s.version);
    if (!s.mutex) os_mtx_create(&s.mutex, {{OVRA_OS_ATTR_NAME, "smsMgrMtx"}});
    int rc = -1;
    if (!s.sms && ovra_sms_init(&s.sms, lwm2m_sms_manager_event_cb, nullptr) != 1) s.sms = nullptr;
    if (s.sms && ovra_sms_enable_ind(s.sms, OVRA_SMS_EV_NEW_MESSAGE, 1) == 1) rc = 0;
    if (!h.lwm2m_init || h.lwm2m_init() != 1) LWM2M_ERROR("ovra_lwm2m_init FAIL");
    return rc;
}

void pduToPayload(lwm2m_sms_record *rec, uint32_t length, const uint8_t *pdu, uint8_t *eight_bit) {
    switch (lwm2m_sms_pdu_decode(rec, length, pdu, eight_bit)) {
        case SmsPduResult::ok:
            break;
        case SmsPduResult::bad_arguments:
            LWM2M_ERROR("pduToPayload wrong parameters");
            break;
        case SmsPduResult::not_deliver:
            LWM2M_ERROR("NOT A DELIVER MESSAGE!!!");
            break;
        case SmsPduResult::truncated:
        case SmsPduResult::too_long:
            LWM2M_ERROR("pduToPayload: PDU of %u bytes does not fit, dropped", unsigned(length));
            break;
    }
}

void lwm2m_sms_manager_event_cb(OVRA_SMS_HANDLE handle, uint32_t event, uint16_t, void *data, void *) {
    if (!data) return;
    if (event == OVRA_SMS_EV_READ) {
        auto *r = static_cast<OVRA_SMS_READ_RESULT *>(data);
        if (r->error != OVRA_SMS_ERR_NONE || !r->pdu) return;
        // A stored message is the bare TPDU: an empty service-centre address
        // goes in front, as the indication's inline PDU has it.
        uint8_t pdu[1 + OVRA_SMS_PDU_MAX] = {0};
        uint32_t n = r->length < OVRA_SMS_PDU_MAX ? r->length : OVRA_SMS_PDU_MAX;
        memcpy(pdu + 1, r->pdu, n);
        decode_and_queue(pdu, n + 1, index_of(r->index));
        return;
    }
    if (event != OVRA_SMS_EV_NEW_MESSAGE) return;
    auto *m = static_cast<OVRA_SMS_NEW_MESSAGE *>(data);
    if (!state().count_suppressed.load()) state().count.fetch_add(1);
    if (index_of(m->index) >= 0) {
        ovra_sms_set_option(handle, m->storage);
        ovra_sms_read(handle, m->index);
        return;
    }
    if (!m->pdu) return;
    if (m->transaction_id != 0xFFFFFFFFu) ovra_sms_send_ack(handle, 1, m->transaction_id, 0, 0);
    decode_and_queue(m->pdu, m->length, -1);
}

void lwm2m_sms_manager_start_task(lwm2m_sms_record *rec) {
    if (!rec) {
        LWM2M_ERROR("NULL SMS struct. Nothing to do");
        return;
    }
    if (!start_task_once(rec)) {
        ovra_os_free(rec);  // retried with the next message
        return;
    }
    LWM2M_WARN("SMSTask : SENDING A MESSAGE!!!");
    ovra_os_result rc = ovra_os_q_tx(state().queue, &rec, OVRA_OS_NO_WAIT, 0);
    if (rc != OVRA_OS_SUCCESS) {
        LWM2M_ERROR("Send message to SMSTask queue failed; error %d", int(rc));
        ovra_os_free(rec);
    }
    LWM2M_WARN("Exiting startTask");
}

int isRowConfig(uint8_t *empty) {
    if (!empty) {
        LWM2M_ERROR("isRowConfig error: invalid arg");
        return -1;
    }
    OVRA_INFO_HANDLE h = nullptr;
    if (ovra_info_init(&h) != 1) {
        LWM2M_ERROR("Failed to init info_handle");
        return 0;
    }
    char *text = nullptr;
    int rc = 0;
    if (ovra_info_get_customization(h, &text) == 1 && text) {
        *empty = text[0] == '\0';
        rc = 1;
    } else {
        LWM2M_ERROR("Cannot read module customization");
    }
    ovra_info_deinit(h);
    return rc;
}

uint32_t lwm2m_sms_manager_get_state(void) {
    return state().count.load();
}

void lwm2m_sms_manager_clear_count(void) {
    state().count.store(0);
}

void lwm2m_sms_manager_set_count_flag(uint8_t suppress) {
    state().count_suppressed.store(suppress);
}

void lwm2m_sms_manager_set_agent_enable(uint8_t enable) {
    state().agent_enable.store(enable);
}

ovra_os_ev lwm2m_sms_manager_event(void) {
    std::lock_guard lk(state().lock);
    return state().event;
}

ovra_os_sem lwm2m_sms_manager_push_sem(void) {
    SmsManagerState &s = state();
    std::lock_guard lk(s.lock);
    if (!s.push_sem) {
        ovra_os_result rc =
            os_sem_create(&s.push_sem, {{OVRA_OS_ATTR_NAME, "smsPushSem"}, {OVRA_OS_SEM_ATTR_INITIAL, 1}});
        if (rc != OVRA_OS_SUCCESS)
            LWM2M_ERROR("smsPushSem - SemInit ovra_os_sem_init creation failed. Error %d", int(rc));
    }
    return s.push_sem;
}

uint8_t *sms_default_key_get(void) {
    OE_LWM2M_KEYS keys{};
    uint8_t *key = nullptr;
    if (oe_perso_zvl_lwm2m_keys(&keys) == 1 && strlen(keys.sms_psk) == 32) {
        key = static_cast<uint8_t *>(ovra_os_malloc(16));
        if (key && !zavel_lwm2m_utils_generic_hex_to_bytes(key, keys.sms_psk, 32)) {
            ovra_os_free(key);
            key = nullptr;
        }
    }
    memset(&keys, 0, sizeof keys);
    return key;
}
