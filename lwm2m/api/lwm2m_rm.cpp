// Request family 25: an application's handles are held in its client's slot.
// Every event travels to the client's support task as a copy of its payload
// (and of the bytes an INFO indication's pointer names, within its length),
// because the agent reuses its answer buffers with the next event; an event
// whose handle has gone meanwhile is dropped there and its copy freed.
//
// The agent never writes into an application's memory: a request that asks
// for an answer in a caller's buffer gets a buffer of ours (a loan), the
// answer travels with the loan's bytes, and the application's buffer is
// filled on its support task, only while its handle is open. An application
// stopped with such a request outstanding leaves the agent writing into the
// loan, which its late answer frees.
#include "lwm2m/api/lwm2m_rm.h"

#include <string.h>

#include <mutex>

#include "lwm2m/agent/spine/app_events.h"
#include "lwm2m/agent/spine/client_requests.h"
#include "lwm2m/core/client/lwm2m_static_queries.h"
#include "ovra/ovra_lwm2m.h"
#include "ovra/ovra_os.h"
#include "runtime/rm/rm_family.h"

namespace {

// An answer with a loan's bytes, as it travels: the payload (its pointer to
// the loan turned to the application's buffer), then the bytes.
struct LoanCopy {
    uint8_t payload[ZAVEL_LWM2M_EVENT_MAX];
    void *app;
    uint32_t size;
    uint32_t magic;
};
constexpr uint32_t kLoanMagic = 0x4C4F414E;

// Answers whose payload points at the caller's buffer.
bool loan_event(uint32_t event) {
    switch (event) {
        case 3:   // READ_RES
        case 7:   // GET_RES
        case 14:  // NFYACK_LIST_RES
        case 18:  // CIPHER_CFG_READ_RES
        case 19:  // FOTA_CFG_READ_RES
        case 21:  // FOTA_STATUS_RES
        case 26:  // LIST_RES
        case 29:  // REG_RES
        case 91:  // OBJGET_RES
        case 95:  // NFYLIST_RES
            return true;
        default:
            return false;
    }
}

void _post(const rm_relay_event &e) {
    if (e.data != nullptr && e.copy_size == 0 && loan_event(e.event)) {
        // On the application's support task, its handle still open.
        auto *c = static_cast<LoanCopy *>(e.data);
        if (c->magic == kLoanMagic && c->size) memcpy(c->app, c + 1, c->size);
    }
    ovra_lwm2m_rm_msg m{};
    m.event = e.event;
    // Every event travels as a copy: the relay's own, or ours (an INFO
    // indication with its data), which it sizes 0.
    m.data_size = e.data ? uint16_t(e.copy_size ? e.copy_size : e.size) : 0;
    m.data = e.data;
    rm_post_to_app(OVRA_RM_FAM_LWM2M, e.event, m, e);
}

rm_relay _apps{OVRA_RM_FAM_LWM2M, _post};

// ---- loans ----

struct Loan {
    void *handle;
    uint32_t event;  // the answer that returns it
    void *lent;
    void *app;
    uint32_t size;
    Loan *next;
};

std::mutex &loan_lock() {
    static auto *m = new std::mutex;
    return *m;
}
Loan *_loans = nullptr;

// The word of the payload that holds p, -1 when none does.
int pointer_slot(const void *payload, uint16_t size, const void *p) {
    for (size_t off = 0; off + sizeof p <= size; off += sizeof p) {
        const void *word;
        memcpy(&word, static_cast<const uint8_t *>(payload) + off, sizeof word);
        if (word == p) return int(off);
    }
    return -1;
}

// Runs call with a loan in place of the application's buffer app of size
// bytes; the loan stays only when the request was posted.
template <class Call>
int with_loan(OVRA_LWM2M_HANDLE h, uint32_t event, void *app, size_t size, Call call) {
    if (app == nullptr || size == 0 || size > UINT32_MAX) return call(app);
    void *lent = ovra_os_calloc(size);
    auto *loan = static_cast<Loan *>(ovra_os_calloc(sizeof(Loan)));
    if (lent == nullptr || loan == nullptr) {
        ovra_os_free(lent);
        ovra_os_free(loan);
        return 0;
    }
    *loan = Loan{h, event, lent, app, uint32_t(size), nullptr};
    {
        std::lock_guard<std::mutex> g(loan_lock());
        loan->next = _loans;
        _loans = loan;
    }
    int result = call(lent);
    if (result != 1) {
        std::lock_guard<std::mutex> g(loan_lock());
        for (Loan **p = &_loans; *p; p = &(*p)->next)
            if (*p == loan) {
                *p = loan->next;
                break;
            }
        ovra_os_free(lent);
        ovra_os_free(loan);
    }
    return result;
}

// On the agent task: the loan an answer returns, taken off the list: the one
// its payload points at, else (an answer that carries no pointer, a refusal)
// the oldest of its handle and event, as the agent answers in order.
Loan *take_loan(void *handle, uint32_t event, const void *payload, uint16_t size, int *slot) {
    std::lock_guard<std::mutex> g(loan_lock());
    Loan **oldest = nullptr;
    for (Loan **p = &_loans; *p; p = &(*p)->next) {
        Loan *l = *p;
        if (l->handle != handle || l->event != event) continue;
        *slot = pointer_slot(payload, size, l->lent);
        if (*slot >= 0) {
            *p = l->next;
            return l;
        }
        oldest = p;
    }
    *slot = -1;
    if (oldest == nullptr) return nullptr;
    Loan *l = *oldest;
    *oldest = l->next;
    return l;
}

// The answer with the loan's bytes (none when the answer does not point at
// the loan: the caller's buffer stays as it was); the loan is done with.
void queue_with_loan(void *handle, uint32_t event, uint16_t size, const void *payload, Loan *l, int slot) {
    uint32_t bytes = slot >= 0 ? l->size : 0;
    auto *copy = static_cast<LoanCopy *>(ovra_os_calloc(sizeof(LoanCopy) + bytes));
    if (copy != nullptr) {
        memcpy(copy->payload, payload, size);
        if (slot >= 0) memcpy(copy->payload + slot, &l->app, sizeof l->app);
        memcpy(copy + 1, l->lent, bytes);
        copy->app = l->app;
        copy->size = bytes;
        copy->magic = kLoanMagic;
    }
    ovra_os_free(l->lent);
    ovra_os_free(l);
    if (copy != nullptr) _apps.queue_owned(handle, event, size, copy);
}

// On the agent task.
void _relay(void *handle, uint32_t event, uint16_t size, void *payload, void *) {
    if (payload == nullptr || size == 0) return _apps.queue(handle, event, size, nullptr, 0);
    if (loan_event(event) && size <= ZAVEL_LWM2M_EVENT_MAX) {
        int slot = -1;
        if (Loan *l = take_loan(handle, event, payload, size, &slot))
            return queue_with_loan(handle, event, size, payload, l, slot);
    }
    if (event == OVRA_LWM2M_INFO_IND && size == sizeof(zavel_lwm2m_info_ind)) {
        const auto *in = static_cast<const zavel_lwm2m_info_ind *>(payload);
        size_t extra = in->data != nullptr ? in->length : 0;
        auto *copy = static_cast<zavel_lwm2m_info_ind *>(ovra_os_malloc(sizeof *in + extra));
        if (copy == nullptr) return;
        *copy = *in;
        if (extra) {
            copy->data = copy + 1;
            memcpy(copy->data, in->data, extra);
        }
        return _apps.queue_owned(handle, event, size, copy);
    }
    _apps.queue(handle, event, size, payload, size);
}

uint32_t _init(ovra_rm_request *r, ovra_rm_response *resp) {
    if (!rm_arg<void *>(r, 0) || !ovra_rm_client_valid(r->client)) return OVRA_RM_INVALID;
    OVRA_LWM2M_HANDLE h = nullptr;
    resp->result = ovra_lwm2m_init(&h, _relay, r->client);
    if (resp->result != 1) return OVRA_RM_OK;
    return rm_answer_handle(r, resp, _apps, h, TC_LWM2M, [h] { ovra_lwm2m_deinit(h); });
}

// Entries of the registration and observation lists the agent fills.
constexpr size_t kRegEntry = 32;
constexpr size_t kNfyEntry = 8;

// The call of a sub id, with the request's parameters after the handle's id.
int _call(OVRA_LWM2M_HANDLE h, const ovra_rm_request *r, bool *known) {
    auto u = [&](unsigned i) { return rm_arg<uintptr_t>(r, i); };
    using U = OVRA_LWM2M_URI;
    *known = true;
    switch (r->sub_id) {
        case OVRA_LWM2M_SUB_ENABLE:
            return ovra_lwm2m_enable(h, rm_arg<const OVRA_LWM2M_ENABLE_T *>(r, 1));
        case OVRA_LWM2M_SUB_DISABLE:
            return ovra_lwm2m_disable(h);
        case OVRA_LWM2M_SUB_ACK:
            return ovra_lwm2m_ack(h, rm_arg<const uint8_t *>(r, 1));
        case OVRA_LWM2M_SUB_READ:
            return with_loan(h, 3, rm_arg<void *>(r, 2), uint32_t(u(3)), [&](void *b) {
                return ovra_lwm2m_read(h, rm_arg<const U *>(r, 1), b, uint32_t(u(3)));
            });
        case OVRA_LWM2M_SUB_WRITE:
            return ovra_lwm2m_write(h, rm_arg<const U *>(r, 1), rm_arg<const void *>(r, 2), uint32_t(u(3)));
        case OVRA_LWM2M_SUB_EXEC:
            return ovra_lwm2m_exec(h, rm_arg<const U *>(r, 1));
        case OVRA_LWM2M_SUB_SET:
            return ovra_lwm2m_set(h, rm_arg<const U *>(r, 1), rm_arg<const void *>(r, 2), uint32_t(u(3)));
        case OVRA_LWM2M_SUB_GET:
            return with_loan(h, 7, rm_arg<void *>(r, 2), uint32_t(u(3)), [&](void *b) {
                return ovra_lwm2m_get(h, rm_arg<const U *>(r, 1), b, uint32_t(u(3)));
            });
        case OVRA_LWM2M_SUB_GET_STAT:
            return ovra_lwm2m_get_stat(h);
        case OVRA_LWM2M_SUB_STS:
            return ovra_lwm2m_sts(h, rm_arg<const OVRA_LWM2M_STS_T *>(r, 1));
        case OVRA_LWM2M_SUB_MON:
            return ovra_lwm2m_mon(h, rm_arg<const U *>(r, 1), rm_arg<const uint8_t *>(r, 2));
        case OVRA_LWM2M_SUB_NEWINST:
            return ovra_lwm2m_newinst(h, rm_arg<const U *>(r, 1), rm_arg<const uint16_t *>(r, 2));
        case OVRA_LWM2M_SUB_NFYACK_STATUS:
            return ovra_lwm2m_nfyack_status(h, uint8_t(u(1)), uint8_t(u(2)));
        case OVRA_LWM2M_SUB_NFYACK_URI:
            return ovra_lwm2m_nfyack_uri(h, uint8_t(u(1)), rm_arg<const U *>(r, 2));
        case OVRA_LWM2M_SUB_NFYACK_LIST:
            return with_loan(h, 14, rm_arg<U *>(r, 1), uint8_t(u(2)) * sizeof(U), [&](void *b) {
                return ovra_lwm2m_nfyack_list(h, static_cast<U *>(b), uint8_t(u(2)));
            });
        case OVRA_LWM2M_SUB_AGENT_CONFIG:
            return ovra_lwm2m_agent_config(h, uint32_t(u(1)));
        case OVRA_LWM2M_SUB_INJKEYS:
            return ovra_lwm2m_injkeys(h, uint8_t(u(1)), rm_arg<const OVRA_LWM2M_KEYS_T *>(r, 2));
        case OVRA_LWM2M_SUB_ODIS_RESET:
            return ovra_lwm2m_odis_reset(h);
        case OVRA_LWM2M_SUB_ODIS_CONFIG:
            return ovra_lwm2m_odis_config(h, uint32_t(u(1)), rm_arg<const char *>(r, 2));
        case OVRA_LWM2M_SUB_ODIS_MANAGE:
            return ovra_lwm2m_odis_manage(h);
        case OVRA_LWM2M_SUB_EXIST:
            return ovra_lwm2m_exist(h, rm_arg<const U *>(r, 1));
        case OVRA_LWM2M_SUB_GET_LIST_ENTRIES:
            return ovra_lwm2m_get_list_entries(h);
        case OVRA_LWM2M_SUB_LIST:
            return with_loan(h, 26, rm_arg<void *>(r, 1), uint16_t(u(2)) * sizeof(StaticClientInstanceEntry),
                             [&](void *b) { return ovra_lwm2m_list(h, b, uint16_t(u(2))); });
        case OVRA_LWM2M_SUB_CUST:
            return ovra_lwm2m_cust(h, rm_arg<const OVRA_LWM2M_CUST_T *>(r, 1));
        case OVRA_LWM2M_SUB_FOTA_CFG:
            return ovra_lwm2m_fota_cfg(h, rm_arg<const OVRA_LWM2M_FOTA_CFG_T *>(r, 1));
        case OVRA_LWM2M_SUB_FOTA_CFG_READ:
            return with_loan(h, 19, rm_arg<void *>(r, 1),
                             uint16_t(u(2)) * sizeof(OVRA_LWM2M_FOTA_CFG_ENTRY_T),
                             [&](void *b) { return ovra_lwm2m_fota_cfg_read(h, b, uint16_t(u(2))); });
        case OVRA_LWM2M_SUB_FOTA_ACK:
            return ovra_lwm2m_fota_ack(h, rm_arg<const uint8_t *>(r, 1));
        case OVRA_LWM2M_SUB_REG:
            return with_loan(h, 29, rm_arg<void *>(r, 2), size_t(uint16_t(u(3))) * kRegEntry, [&](void *b) {
                return ovra_lwm2m_reg(h, rm_arg<const OVRA_LWM2M_REG_T *>(r, 1), b, uint16_t(u(3)));
            });
        case OVRA_LWM2M_SUB_FOTA_STATUS:
            return with_loan(h, 21, rm_arg<void *>(r, 1), sizeof(OVRA_LWM2M_FOTA_STATUS_T),
                             [&](void *b) { return ovra_lwm2m_fota_status(h, b); });
        case OVRA_LWM2M_SUB_CIPHER_CFG:
            return ovra_lwm2m_cipher_cfg(h, rm_arg<const int32_t *>(r, 1));
        case OVRA_LWM2M_SUB_CIPHER_CFG_READ:
            return with_loan(h, 18, rm_arg<void *>(r, 1), uint16_t(u(2)) * sizeof(zavel_lwm2m_cipher_entry),
                             [&](void *b) { return ovra_lwm2m_cipher_cfg_read(h, b, uint16_t(u(2))); });
        case OVRA_LWM2M_SUB_OBJSET:
            return ovra_lwm2m_objset(h, rm_arg<const OVRA_LWM2M_OBJSET_T *>(r, 1));
        case OVRA_LWM2M_SUB_CFG:
            return ovra_lwm2m_cfg(h, rm_arg<const OVRA_LWM2M_CFG_T *>(r, 1));
        case OVRA_LWM2M_SUB_OBJGET:
            return with_loan(h, 91, rm_arg<void *>(r, 2), uint16_t(u(3)), [&](void *b) {
                return ovra_lwm2m_objget(h, rm_arg<const OVRA_LWM2M_OBJGET_T *>(r, 1), b, uint16_t(u(3)));
            });
        case OVRA_LWM2M_SUB_ODIS_SET:
            return ovra_lwm2m_odis_set(h, uint8_t(u(1)));
        case OVRA_LWM2M_SUB_GET_REG_ENTRIES:
            return ovra_lwm2m_get_reg_entries(h);
        case OVRA_LWM2M_SUB_GET_RES_TYPE:
            return ovra_lwm2m_get_res_type(h, rm_arg<const U *>(r, 1), rm_arg<void *>(r, 2));
        case OVRA_LWM2M_SUB_DELINST:
            return ovra_lwm2m_delinst(h, rm_arg<const U *>(r, 1), rm_arg<const uint16_t *>(r, 2));
        case OVRA_LWM2M_SUB_NFYLIST:
            return with_loan(h, 95, rm_arg<void *>(r, 2), size_t(uint16_t(u(3))) * kNfyEntry, [&](void *b) {
                return ovra_lwm2m_nfylist(h, rm_arg<const OVRA_LWM2M_NFYLIST_T *>(r, 1), b, uint16_t(u(3)));
            });
        case OVRA_LWM2M_SUB_GET_NFYLIST_ENTRIES:
            return ovra_lwm2m_get_nfylist_entries(h, rm_arg<const OVRA_LWM2M_NFYCOUNT_T *>(r, 1));
        default:
            *known = false;
            return 0;
    }
}

}  // namespace

uint32_t ovra_lwm2m_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    if (!r || !resp) {
        ovra_trace_emit(__FILE__, __LINE__, TC_LWM2M, TL_ERROR,
                        "ovra_lwm2m_dispatcher_req_priv invalid parameter(s): ovra_req %p, ovra_resp %p",
                        static_cast<void *>(r), static_cast<void *>(resp));
        return OVRA_RM_INVALID;
    }
    return rm_dispatch_handle<OVRA_LWM2M_HANDLE>(
        r, resp, OVRA_RM_FAM_LWM2M, OVRA_LWM2M_SUB_COUNT, OVRA_LWM2M_SUB_INIT, _init,
        [&](OVRA_LWM2M_HANDLE h) -> uint32_t {
            if (r->sub_id == OVRA_LWM2M_SUB_DEINIT) {
                resp->result = rm_deinit_answer(r, OVRA_RM_FAM_LWM2M, h, ovra_lwm2m_deinit(h), &_apps);
                return OVRA_RM_OK;
            }
            bool known = false;
            resp->result = _call(h, r, &known);
            return known ? OVRA_RM_OK : OVRA_RM_UNKNOWN;
        });
}

uint32_t ovra_lwm2m_rm_release(void *handle, void *) {
    return rm_release_handle(
        handle, [](void *h) { return ovra_lwm2m_deinit(static_cast<OVRA_LWM2M_HANDLE>(h)); }, &_apps);
}
