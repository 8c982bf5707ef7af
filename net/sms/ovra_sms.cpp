// SMS service over the modem's messaging service: asynchronous requests and
// their result records, indications, options, routes and the security marker.
#include "ovra/ovra_sms.h"

#include <string.h>

#include <algorithm>
#include <mutex>

#include "net/modem/ovra_qmi.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_list.h"
#include "runtime/list/handle_publish.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/qmi/qmi_wms.h"

#define SMS_LOG(...) ovra_trace_emit("ovra_sms", __LINE__, TC_SMS, TL_ERROR, __VA_ARGS__)

namespace {

// Result records by request kind, in the handle's order.
enum _kind {
    _k_read,
    _k_write,
    _k_send,
    _k_ack,
    _k_delete,
    _k_tag,
    _k_get_smsc,
    _k_set_smsc,
    _k_stat,
    _k_list,
    _k_count
};

// Indication flags.
constexpr uint32_t _f_new_busy = 1u << 0;
constexpr uint32_t _f_new_on = 1u << 1;
constexpr uint32_t _f_store_busy = 1u << 2;
constexpr uint32_t _f_store_on = 1u << 3;

constexpr const char *_sec_marker = "sms_sec_dis";
constexpr uint32_t _none = 0xFFFFFFFFu;

}  // namespace

struct ovra_sms_handle_s {
    qmi_client_type client;
    ovra_sms_callback callback;
    void *user_context;
    uint8_t pending;
    void *records[_k_count];
    uint32_t flags;  // atomically: a delivery and a disable or deinit exclude each other
    OVRA_SMS_NEW_MESSAGE *new_copy;
    OVRA_SMS_STORAGE_IND *storage_copy;
    uint8_t storage;
    uint8_t format;
    uint8_t ims;
    uint8_t write_tag;
    uint8_t link;
    uint32_t last_read_index;
};

namespace {

// Per message: the record kind, its size and event, the response size.
struct _msg_row {
    uint32_t msg_id;
    _kind kind;
    uint16_t record_size;
    uint32_t event;
    uint32_t resp_size;
};
constexpr _msg_row _messages[] = {
    {QMI_WMS_MSG_RAW_SEND, _k_send, sizeof(OVRA_SMS_SEND_RESULT), OVRA_SMS_EV_SEND,
     sizeof(qmi_wms_raw_send_resp)},
    {QMI_WMS_MSG_RAW_WRITE, _k_write, sizeof(OVRA_SMS_WRITE_RESULT), OVRA_SMS_EV_WRITE,
     sizeof(qmi_wms_raw_write_resp)},
    {QMI_WMS_MSG_SEND_FROM_MEM_STORE, _k_send, sizeof(OVRA_SMS_SEND_RESULT), OVRA_SMS_EV_SEND_MEM,
     sizeof(qmi_wms_send_from_mem_resp)},
    {QMI_WMS_MSG_SEND_ACK, _k_ack, sizeof(OVRA_SMS_ACK_RESULT), OVRA_SMS_EV_ACK,
     sizeof(qmi_wms_send_ack_resp)},
    {QMI_WMS_MSG_RAW_READ, _k_read, sizeof(OVRA_SMS_READ_RESULT), OVRA_SMS_EV_READ,
     sizeof(qmi_wms_raw_read_resp)},
    {QMI_WMS_MSG_DELETE, _k_delete, sizeof(OVRA_SMS_DONE_RESULT), OVRA_SMS_EV_DELETE,
     sizeof(qmi_wms_resp_hdr)},
    {QMI_WMS_MSG_MODIFY_TAG, _k_tag, sizeof(OVRA_SMS_DONE_RESULT), OVRA_SMS_EV_SET_TAG,
     sizeof(qmi_wms_resp_hdr)},
    {QMI_WMS_MSG_SET_SMSC_ADDRESS, _k_set_smsc, sizeof(OVRA_SMS_DONE_RESULT), OVRA_SMS_EV_SET_SMSC,
     sizeof(qmi_wms_resp_hdr)},
    {QMI_WMS_MSG_GET_SMSC_ADDRESS, _k_get_smsc, sizeof(OVRA_SMS_SMSC_RESULT), OVRA_SMS_EV_GET_SMSC,
     sizeof(qmi_wms_get_smsc_resp)},
    {QMI_WMS_MSG_GET_STORE_MAX_SIZE, _k_stat, sizeof(OVRA_SMS_STORE_STAT_RESULT), OVRA_SMS_EV_STORE_STAT,
     sizeof(qmi_wms_get_store_max_resp)},
    {QMI_WMS_MSG_LIST_MESSAGES, _k_list, sizeof(OVRA_SMS_LIST_RESULT), OVRA_SMS_EV_LIST,
     sizeof(qmi_wms_list_resp)},
};

const _msg_row *_row(uint32_t msg_id) {
    for (auto &m : _messages)
        if (m.msg_id == msg_id) return &m;
    return nullptr;
}

enum class _res { ok, failed };

std::mutex _list_mtx;
OVRA_LIST_HANDLE _handles = nullptr;

bool _live(OVRA_SMS_HANDLE h) {
    std::lock_guard lk(_list_mtx);
    return h && _handles && ovra_FindItemInList(_handles, h) >= 0;
}

uint8_t getSmsErr(uint32_t result, uint32_t error) {
    if (result == 0) return OVRA_SMS_ERR_NONE;
    if (result == 1 && error == QMI_WMS_ERR_NOT_SUPPORTED) {
        SMS_LOG("%s@%d: API not available on this platform", __func__, __LINE__);
        return OVRA_SMS_ERR_NOT_SUPPORTED;
    }
    return OVRA_SMS_ERR_FAILED;
}

void _lower_pending(OVRA_SMS_HANDLE h) {
    uint8_t v = __atomic_load_n(&h->pending, __ATOMIC_ACQUIRE);
    while (v > 0 && !__atomic_compare_exchange_n(&h->pending, &v, uint8_t(v - 1), false, __ATOMIC_ACQ_REL,
                                                 __ATOMIC_ACQUIRE)) {
    }
}

void _call(OVRA_SMS_HANDLE h, uint32_t event, uint16_t length, void *payload) {
    if (h->callback) h->callback(h, event, length, payload, h->user_context);
}

// Sets `busy` when `on` is set and nobody delivers yet; false otherwise.
bool _begin_delivery(OVRA_SMS_HANDLE h, uint32_t on, uint32_t busy) {
    uint32_t f = __atomic_load_n(&h->flags, __ATOMIC_ACQUIRE);
    do {
        if (!(f & on) || (f & busy)) return false;
    } while (
        !__atomic_compare_exchange_n(&h->flags, &f, f | busy, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    return true;
}

void _end_delivery(OVRA_SMS_HANDLE h, uint32_t busy) {
    __atomic_fetch_and(&h->flags, ~busy, __ATOMIC_ACQ_REL);
}

// Clears `on` unless a delivery of that kind runs.
bool _switch_off(OVRA_SMS_HANDLE h, uint32_t on, uint32_t busy) {
    uint32_t f = __atomic_load_n(&h->flags, __ATOMIC_ACQUIRE);
    do {
        if (f & busy) return false;
    } while (!__atomic_compare_exchange_n(&h->flags, &f, f & ~on, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    return true;
}

void _free_new_copy(OVRA_SMS_HANDLE h) {
    if (!h->new_copy) return;
    ovra_os_free(h->new_copy->pdu);
    ovra_os_free(h->new_copy);
    h->new_copy = nullptr;
}

void _free_records(OVRA_SMS_HANDLE h) {
    if (auto *r = static_cast<OVRA_SMS_READ_RESULT *>(h->records[_k_read])) ovra_os_free(r->pdu);
    if (auto *r = static_cast<OVRA_SMS_SMSC_RESULT *>(h->records[_k_get_smsc])) ovra_os_free(r->address);
    if (auto *r = static_cast<OVRA_SMS_LIST_RESULT *>(h->records[_k_list])) ovra_os_free(r->indexes);
    for (auto &r : h->records) {
        ovra_os_free(r);
        r = nullptr;
    }
    _free_new_copy(h);
    ovra_os_free(h->storage_copy);
    h->storage_copy = nullptr;
}

// ---- indication delivery ----

void _deliver_new(OVRA_SMS_HANDLE h, const OVRA_SMS_NEW_MESSAGE &rec) {
    if (!_begin_delivery(h, _f_new_on, _f_new_busy)) return;
    if (!h->new_copy)
        h->new_copy = static_cast<OVRA_SMS_NEW_MESSAGE *>(ovra_os_calloc(sizeof(OVRA_SMS_NEW_MESSAGE)));
    if (!h->new_copy) {
        _call(h, OVRA_SMS_EV_NEW_MESSAGE, 0, nullptr);
        _end_delivery(h, _f_new_busy);
        return;
    }
    uint8_t *old = h->new_copy->pdu;
    *h->new_copy = rec;
    h->new_copy->pdu = nullptr;
    ovra_os_free(old);
    if (rec.pdu && rec.length) {
        h->new_copy->pdu = static_cast<uint8_t *>(ovra_os_malloc(rec.length));
        if (h->new_copy->pdu) {
            memcpy(h->new_copy->pdu, rec.pdu, rec.length);
        } else {
            h->new_copy->error = 1;
            h->new_copy->length = 0;
        }
    }
    _call(h, OVRA_SMS_EV_NEW_MESSAGE, sizeof(OVRA_SMS_NEW_MESSAGE), h->new_copy);
    _end_delivery(h, _f_new_busy);
}

void _deliver_storage(OVRA_SMS_HANDLE h, uint32_t event, const OVRA_SMS_STORAGE_IND &rec) {
    if (!_begin_delivery(h, _f_store_on, _f_store_busy)) return;
    if (!h->storage_copy)
        h->storage_copy = static_cast<OVRA_SMS_STORAGE_IND *>(ovra_os_calloc(sizeof(OVRA_SMS_STORAGE_IND)));
    if (h->storage_copy) {
        *h->storage_copy = rec;
        _call(h, event, sizeof(OVRA_SMS_STORAGE_IND), h->storage_copy);
    } else {
        _call(h, event, 0, nullptr);
    }
    _end_delivery(h, _f_store_busy);
}

void _on_event_report(OVRA_SMS_HANDLE h, const qmi_wms_event_report_ind &ind) {
    if (!ind.mt_message_valid && !ind.transfer_route_mt_message_valid) return;
    OVRA_SMS_NEW_MESSAGE rec{};
    rec.format = ind.message_mode_valid && ind.message_mode == QMI_WMS_MODE_CDMA ? 1 : 0;
    rec.sms_on_ims = ind.sms_on_ims_valid && ind.sms_on_ims ? 1 : 0;
    rec.storage = ind.mt_message_valid ? uint8_t(ind.storage_type + 1) : 0;
    rec.index = ind.mt_message_valid ? ind.storage_index : _none;
    rec.transaction_id = _none;
    uint8_t *pdu = nullptr;
    if (ind.transfer_route_mt_message_valid) {
        if (ind.ack_indicator == 0) rec.transaction_id = ind.transaction_id;
        uint32_t n = std::min<uint32_t>(ind.data_len, QMI_WMS_PDU_MAX);
        if (n) {
            pdu = static_cast<uint8_t *>(ovra_os_malloc(n + 1));
            if (pdu) {
                pdu[0] = 0;  // no service-centre address
                memcpy(pdu + 1, ind.data, n);
                rec.length = uint16_t(n + 1);
                rec.pdu = pdu;
            } else {
                rec.error = 1;
            }
        }
    }
    _deliver_new(h, rec);
    ovra_os_free(pdu);
}

void _ind_cb(qmi_client_type client, unsigned int msg_id, void *buf, unsigned int len, void *data) {
    auto *h = static_cast<OVRA_SMS_HANDLE>(data);
    if (!h) return;
    switch (msg_id) {
        case QMI_WMS_IND_EVENT_REPORT: {
            qmi_wms_event_report_ind ind{};
            if (qmi_client_message_decode(client, QMI_IDL_INDICATION, msg_id, buf, len, &ind, sizeof ind) !=
                QMI_NO_ERR)
                return;
            _on_event_report(h, ind);
            return;
        }
        case QMI_WMS_IND_MEMORY_FULL:
        case QMI_WMS_IND_MEMORY_AVAILABLE: {
            qmi_wms_memory_ind ind{};
            if (qmi_client_message_decode(client, QMI_IDL_INDICATION, msg_id, buf, len, &ind, sizeof ind) !=
                QMI_NO_ERR)
                return;
            OVRA_SMS_STORAGE_IND rec{{0, 0}, uint8_t(ind.storage_type + 1)};
            _deliver_storage(
                h, msg_id == QMI_WMS_IND_MEMORY_FULL ? OVRA_SMS_EV_MEMORY_FULL : OVRA_SMS_EV_MEMORY_AVAILABLE,
                rec);
            return;
        }
        default:
            return;
    }
}

// ---- responses ----

// The record fields a successful answer fills; false when a buffer the record
// points to could not be allocated.
bool _fill(OVRA_SMS_HANDLE h, const _msg_row &row, const void *resp, void *record, uint32_t tail) {
    switch (row.msg_id) {
        case QMI_WMS_MSG_RAW_SEND:
            static_cast<OVRA_SMS_SEND_RESULT *>(record)->reference =
                static_cast<const qmi_wms_raw_send_resp *>(resp)->message_id;
            return true;
        case QMI_WMS_MSG_SEND_FROM_MEM_STORE:
            static_cast<OVRA_SMS_SEND_RESULT *>(record)->reference =
                static_cast<const qmi_wms_send_from_mem_resp *>(resp)->message_id;
            return true;
        case QMI_WMS_MSG_RAW_WRITE:
            static_cast<OVRA_SMS_WRITE_RESULT *>(record)->index =
                static_cast<const qmi_wms_raw_write_resp *>(resp)->storage_index;
            return true;
        case QMI_WMS_MSG_RAW_READ: {
            auto *r = static_cast<OVRA_SMS_READ_RESULT *>(record);
            auto *a = static_cast<const qmi_wms_raw_read_resp *>(resp);
            uint32_t n = std::min<uint32_t>(a->data_len, QMI_WMS_PDU_MAX);
            ovra_os_free(r->pdu);
            r->pdu = nullptr;
            r->length = 0;
            r->index = tail;  // this request's own index
            r->reserved = 0;
            r->tag = uint8_t(a->tag_type);
            r->pdu = static_cast<uint8_t *>(ovra_os_calloc(n + 1));
            if (!r->pdu) return false;
            memcpy(r->pdu, a->data, n);
            r->length = uint16_t(n);
            return true;
        }
        case QMI_WMS_MSG_GET_SMSC_ADDRESS: {
            auto *r = static_cast<OVRA_SMS_SMSC_RESULT *>(record);
            auto *a = static_cast<const qmi_wms_get_smsc_resp *>(resp);
            memcpy(r->type, a->smsc_address_type, 3);
            r->type[3] = '\0';
            ovra_os_free(r->address);
            r->address = nullptr;
            r->length = 0;
            uint32_t n = std::min<uint32_t>(a->smsc_address_digits_len, QMI_WMS_SMSC_DIGITS_MAX);
            if (n == 0) {
                SMS_LOG("%s@%d: error, SMSC get operation has been failed, OVRA_OS_RESULT_E res = %d.",
                        "ovra_sms_async_resp", __LINE__, 5);
                return true;
            }
            r->address = static_cast<char *>(ovra_os_malloc(n + 1));
            if (!r->address) {
                SMS_LOG("%s@%d: error, SMSC get operation has been failed, OVRA_OS_RESULT_E res = %d.",
                        "ovra_sms_async_resp", __LINE__, 16);
                return false;
            }
            memcpy(r->address, a->smsc_address_digits, n);
            r->address[n] = '\0';
            r->length = uint16_t(n + 1);
            return true;
        }
        case QMI_WMS_MSG_GET_STORE_MAX_SIZE: {
            auto *r = static_cast<OVRA_SMS_STORE_STAT_RESULT *>(record);
            auto *a = static_cast<const qmi_wms_get_store_max_resp *>(resp);
            r->storage = h->storage;
            r->max = a->mem_store_max_size;
            r->used = a->free_slots_valid && a->free_slots <= a->mem_store_max_size
                          ? a->mem_store_max_size - a->free_slots
                          : 0;
            return true;
        }
        case QMI_WMS_MSG_LIST_MESSAGES: {
            auto *r = static_cast<OVRA_SMS_LIST_RESULT *>(record);
            auto *a = static_cast<const qmi_wms_list_resp *>(resp);
            uint32_t n = std::min<uint32_t>(a->message_tuple_len, QMI_WMS_LIST_MAX);
            ovra_os_free(r->indexes);
            r->indexes = nullptr;
            r->count = 0;
            r->storage = h->storage;
            r->indexes = static_cast<uint8_t *>(ovra_os_calloc(n + 1));
            if (!r->indexes) return false;
            for (uint32_t i = 0; i < n; ++i) r->indexes[i] = uint8_t(a->message_tuple[i].message_index);
            r->count = uint16_t(n);
            return true;
        }
        default:
            return true;
    }
}

void ovra_sms_async_resp(qmi_client_type, unsigned int msg_id, void *resp, unsigned int, void *data,
                         qmi_client_error_type transp_err) {
    auto *h = static_cast<OVRA_SMS_HANDLE>(data);
    if (!h) {
        ovra_os_free(resp);
        return;
    }
    if (!resp) {
        _call(h, OVRA_SMS_EV_NO_RECORD, 0, nullptr);
        _lower_pending(h);
        return;
    }
    const _msg_row *row = _row(msg_id);
    if (row) {
        void *&rec = h->records[row->kind];
        if (!rec) rec = ovra_os_calloc(row->record_size);
        if (!rec) {
            _call(h, OVRA_SMS_EV_NO_RECORD, 0, nullptr);
        } else {
            auto *hdr = static_cast<const qmi_wms_resp_hdr *>(resp);
            // An unanswered request fails like a refused one.
            uint32_t result = transp_err == QMI_NO_ERR ? hdr->result : QMI_WMS_RESULT_FAILURE;
            uint32_t error = transp_err == QMI_NO_ERR ? hdr->error : uint32_t(QMI_WMS_ERR_INTERNAL);
            uint8_t err = getSmsErr(result, error);
            uint16_t length = row->record_size;
            auto *bytes = static_cast<uint8_t *>(rec);
            bytes[0] = err;
            if (row->kind == _k_ack) {
                auto *a = static_cast<const qmi_wms_send_ack_resp *>(resp);
                static_cast<OVRA_SMS_ACK_RESULT *>(rec)->outcome =
                    transp_err == QMI_NO_ERR && a->failure_cause_valid ? uint8_t(a->failure_cause + 1)
                    : result != 0                                      ? 3
                                                                       : 0;
            } else if (row->kind == _k_delete || row->kind == _k_tag || row->kind == _k_set_smsc) {
                static_cast<OVRA_SMS_DONE_RESULT *>(rec)->success = result == 0 ? 1 : 0;
            } else if (result == 0) {
                uint32_t tail = 0;
                memcpy(&tail, static_cast<const uint8_t *>(resp) + row->resp_size, sizeof tail);
                if (!_fill(h, *row, resp, rec, tail)) {
                    bytes[0] = OVRA_SMS_ERR_FAILED;  // its buffer could not be allocated
                    length = 0;
                }
            }
            _call(h, row->event, length, length ? rec : nullptr);
        }
    }
    _lower_pending(h);
    ovra_os_free(resp);
}

// Queues one request; `tail` travels behind the response for the answer.
int _send(OVRA_SMS_HANDLE h, uint32_t msg_id, void *req, uint32_t req_len, uint32_t tail = 0) {
    const _msg_row *row = _row(msg_id);
    if (!row || !h->client) return 0;
    void *resp = ovra_os_calloc(row->resp_size + sizeof tail);
    if (!resp) return 0;
    memcpy(static_cast<uint8_t *>(resp) + row->resp_size, &tail, sizeof tail);
    if (ovra_qmi_send_msg_async(h->client, msg_id, req, req_len, resp, row->resp_size, ovra_sms_async_resp, h,
                                nullptr, &h->pending) != QMI_NO_ERR) {
        ovra_os_free(resp);
        return 0;
    }
    return 1;
}

uint32_t _storage(OVRA_SMS_HANDLE h) {
    return uint32_t(h->storage) - 1;
}

int _sync(OVRA_SMS_HANDLE h, uint32_t msg_id, void *req, uint32_t req_len, void *resp, uint32_t resp_len) {
    return qmi_client_send_msg_sync(h->client, msg_id, req, req_len, resp, resp_len,
                                    OVRA_QMI_SYNC_TIMEOUT_MS) == QMI_NO_ERR
               ? 1
               : 0;
}

int _sec_marker_exists(uint8_t *exists) {
    if (!exists) {
        SMS_LOG("%s@%d: Retrieving file error", "_ovra_sms_sec_dis_file_exist", __LINE__);
        return -1;
    }
    OVRA_FS_STAT st;
    *exists = ovra_fs_stat(_sec_marker, &st) == 0 ? 1 : 0;
    return 1;
}

}  // namespace

extern "C" {

int ovra_sms_init(OVRA_SMS_HANDLE *out, ovra_sms_callback callback, void *user_context) {
    if (!out) return 0;
    *out = nullptr;
    if (!callback) return 0;
    auto *h = static_cast<OVRA_SMS_HANDLE>(ovra_os_calloc(sizeof(ovra_sms_handle_s)));
    if (!h) return 0;
    h->client = ovra_qmi_init_client(OVRA_QMI_IDX_WMS, _ind_cb, h);
    bool open = h->client != nullptr;
    if (open) {
        qmi_wms_indication_register_req reg{};
        memset(reg.pair, 1, sizeof reg.pair);
        qmi_wms_resp_hdr resp{};
        open = _sync(h, QMI_WMS_MSG_INDICATION_REGISTER, &reg, sizeof reg, &resp, sizeof resp) == 1;
        qmi_wms_set_event_report_req ev{1, 1, 1, 1, 1, 1};
        open = open && _sync(h, QMI_WMS_MSG_SET_EVENT_REPORT, &ev, sizeof ev, &resp, sizeof resp) == 1;
    }
    if (!open) {
        if (h->client) ovra_qmi_deinit_client(h->client);  // a failed open leaves no client behind
        ovra_os_free(h);
        return 0;
    }
    h->callback = callback;
    h->user_context = user_context;
    h->storage = OVRA_SMS_STORAGE_SIM;
    h->write_tag = QMI_WMS_TAG_MO_NOT_SENT;
    std::lock_guard lk(_list_mtx);
    return handle_list_publish(&_handles, h, out, [h] {
        ovra_qmi_deinit_client(h->client);
        ovra_os_free(h);
    });
}

int ovra_sms_deinit(OVRA_SMS_HANDLE h) {
    std::lock_guard lk(_list_mtx);
    int idx = handle_list_index(_handles, h);
    if (idx < 0) return 0;
    if (__atomic_load_n(&h->pending, __ATOMIC_ACQUIRE) != 0) return 0;
    // Both indication kinds go off unless one is being delivered; then no
    // delivery can start any more.
    uint32_t f = __atomic_load_n(&h->flags, __ATOMIC_ACQUIRE);
    do {
        if (f & (_f_new_busy | _f_store_busy)) return 0;
    } while (!__atomic_compare_exchange_n(&h->flags, &f, f & ~(_f_new_on | _f_store_on), false,
                                          __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    // Waits for callbacks of the client already under way.
    int rc = ovra_qmi_deinit_client(h->client);
    h->client = nullptr;
    _free_records(h);
    if (ovra_DeleteItemFromList(_handles, idx) < 0)  // the list frees the record
        SMS_LOG("%s@%d: can't delete handle from list", "ovra_sms_deinit", __LINE__);
    ovra_list_remove_locked(&_handles);
    return rc;
}

int ovra_sms_conf(OVRA_SMS_HANDLE h, uint32_t argc, uint32_t action, uintptr_t value) {
    if (!_live(h) || argc < 3) return 0;
    auto set = [&](uint8_t &option, uint8_t max) {
        if (value > max) return 0;
        option = uint8_t(value);
        return 1;
    };
    auto get = [&](uint8_t option) {
        auto *out = reinterpret_cast<uint8_t *>(value);
        if (!out) return 0;
        *out = option;
        return 1;
    };
    switch (action) {
        case OVRA_SMS_CONF_SET_FORMAT:
            return set(h->format, 1);
        case OVRA_SMS_CONF_GET_FORMAT:
            return get(h->format);
        case OVRA_SMS_CONF_SET_IMS:
            return set(h->ims, 1);
        case OVRA_SMS_CONF_GET_IMS:
            return get(h->ims);
        case OVRA_SMS_CONF_SET_TAG:
            return set(h->write_tag, 3);
        case OVRA_SMS_CONF_GET_TAG:
            return get(h->write_tag);
        case OVRA_SMS_CONF_SET_LINK:
            return set(h->link, 1);
        case OVRA_SMS_CONF_GET_LINK:
            return get(h->link);
        default:
            return 0;
    }
}

int ovra_sms_enable_ind(OVRA_SMS_HANDLE h, uint32_t indication, uint8_t enable) {
    if (!_live(h)) return 0;
    uint32_t on, busy;
    if (indication == OVRA_SMS_EV_NEW_MESSAGE) {
        on = _f_new_on;
        busy = _f_new_busy;
    } else if (indication == OVRA_SMS_EV_MEMORY_FULL || indication == OVRA_SMS_EV_MEMORY_AVAILABLE) {
        on = _f_store_on;
        busy = _f_store_busy;
    } else {
        return 0;
    }
    if (enable) {
        __atomic_fetch_or(&h->flags, on, __ATOMIC_ACQ_REL);
        return 1;
    }
    if (!_switch_off(h, on, busy)) return 0;
    // Off and not delivering: nobody reads the copy any more.
    if (on == _f_new_on) {
        _free_new_copy(h);
    } else {
        ovra_os_free(h->storage_copy);
        h->storage_copy = nullptr;
    }
    return 1;
}

int ovra_sms_send(OVRA_SMS_HANDLE h, uint16_t length, const uint8_t *pdu) {
    if (!_live(h) || !pdu) return -1;
    if (length == 0 || length > QMI_WMS_PDU_MAX) return 0;
    qmi_wms_raw_send_req req{};
    req.format = h->format == 0 ? QMI_WMS_FORMAT_GW_PP : QMI_WMS_FORMAT_CDMA;
    req.raw_message_len = length;
    memcpy(req.raw_message, pdu, length);
    if (h->link) {
        req.link_timer_valid = 1;
        req.link_timer = 5;
    }
    if (h->ims) {
        req.sms_on_ims_valid = 1;
        req.sms_on_ims = h->ims;
    }
    return _send(h, QMI_WMS_MSG_RAW_SEND, &req, sizeof req);
}

int ovra_sms_write_mem(OVRA_SMS_HANDLE h, uint16_t length, const uint8_t *pdu) {
    if (!_live(h) || !pdu) return -1;
    if (length == 0 || length > QMI_WMS_PDU_MAX) return 0;
    qmi_wms_raw_write_req req{};
    req.storage_type = _storage(h);
    req.format = h->format == 0 ? QMI_WMS_FORMAT_GW_PP : QMI_WMS_FORMAT_CDMA;
    req.raw_message_len = length;
    memcpy(req.raw_message, pdu, length);
    req.tag_type_valid = 1;
    req.tag_type = h->write_tag;
    return _send(h, QMI_WMS_MSG_RAW_WRITE, &req, sizeof req);
}

int ovra_sms_send_mem(OVRA_SMS_HANDLE h, uint32_t index) {
    if (!_live(h)) return -1;
    qmi_wms_send_from_mem_req req{};
    req.storage_type = _storage(h);
    req.storage_index = index;
    req.message_mode = QMI_WMS_MODE_GW;
    if (h->ims) {
        req.sms_on_ims_valid = 1;
        req.sms_on_ims = h->ims;
    }
    return _send(h, QMI_WMS_MSG_SEND_FROM_MEM_STORE, &req, sizeof req);
}

int ovra_sms_send_ack(OVRA_SMS_HANDLE h, uint8_t success, uint32_t transaction_id, uint32_t cause1,
                      uint32_t cause2) {
    if (!_live(h)) return -1;
    qmi_wms_send_ack_req req{};
    req.transaction_id = transaction_id;
    req.message_protocol = 1;
    req.success = success;
    if (success == 0 && h->format == 1) {
        req.wms_3gpp2_failure_valid = 1;
        req.error_class = cause1;
        req.error_status = cause2;
    } else if (success == 0) {
        req.wms_3gpp_failure_valid = 1;
        req.rp_cause = cause1;
        req.tp_cause = cause2;
    }
    if (h->ims) {
        req.sms_on_ims_valid = 1;
        req.sms_on_ims = h->ims;
    }
    return _send(h, QMI_WMS_MSG_SEND_ACK, &req, sizeof req);
}

int ovra_sms_read(OVRA_SMS_HANDLE h, uint32_t index) {
    if (!_live(h)) return -1;
    qmi_wms_raw_read_req req{};
    req.storage_type = _storage(h);
    req.storage_index = index;
    req.message_mode_valid = 1;
    req.message_mode = QMI_WMS_MODE_GW;
    req.sms_on_ims_valid = 1;
    req.sms_on_ims = 0;
    h->last_read_index = index;
    return _send(h, QMI_WMS_MSG_RAW_READ, &req, sizeof req, index);
}

int ovra_sms_delete(OVRA_SMS_HANDLE h, uint32_t index) {
    if (!_live(h)) return -1;
    qmi_wms_delete_req req{};
    req.storage_type = _storage(h);
    req.index_valid = 1;
    req.index = index;
    req.message_mode_valid = 1;
    req.message_mode = QMI_WMS_MODE_GW;
    return _send(h, QMI_WMS_MSG_DELETE, &req, sizeof req);
}

int ovra_sms_set_tag(OVRA_SMS_HANDLE h, uint32_t index, uint8_t tag) {
    if (!_live(h)) return -1;
    qmi_wms_modify_tag_req req{};
    req.storage_type = _storage(h);
    req.storage_index = index;
    req.tag_type = tag;
    req.message_mode_valid = 1;
    req.message_mode = QMI_WMS_MODE_GW;
    return _send(h, QMI_WMS_MSG_MODIFY_TAG, &req, sizeof req);
}

int ovra_sms_set_smsc(OVRA_SMS_HANDLE h, const char *address) {
    if (!_live(h) || !address) return -1;
    size_t n = strnlen(address, OVRA_SMS_SMSC_MAX + 1);
    if (n > OVRA_SMS_SMSC_MAX) return 0;
    qmi_wms_set_smsc_req req{};
    memcpy(req.smsc_address_digits, address, n);
    return _send(h, QMI_WMS_MSG_SET_SMSC_ADDRESS, &req, sizeof req);
}

int ovra_sms_get_smsc(OVRA_SMS_HANDLE h) {
    if (!_live(h)) return -1;
    qmi_wms_get_smsc_req req{};
    return _send(h, QMI_WMS_MSG_GET_SMSC_ADDRESS, &req, sizeof req);
}

int ovra_sms_set_route(OVRA_SMS_HANDLE h, uint8_t message_class, uint8_t storage, uint8_t receipt_action) {
    if (!_live(h)) return -1;
    qmi_wms_set_routes_req req{};
    req.route_list_len = 1;
    req.route_list[0] = qmi_wms_route{0, message_class, uint32_t(storage) - 1, receipt_action};
    qmi_wms_resp_hdr resp{};
    return _sync(h, QMI_WMS_MSG_SET_ROUTES, &req, sizeof req, &resp, sizeof resp);
}

int ovra_sms_get_routes(OVRA_SMS_HANDLE h, uint8_t message_class, uint8_t *storage, uint8_t *receipt_action) {
    if (!_live(h) || !storage || !receipt_action) return -1;
    qmi_wms_get_routes_req req{};
    qmi_wms_get_routes_resp resp{};
    if (_sync(h, QMI_WMS_MSG_GET_ROUTES, &req, sizeof req, &resp, sizeof resp) != 1) return 0;
    if (resp.hdr.result != 0) return 1;
    uint32_t n = std::min<uint32_t>(resp.route_list_len, QMI_WMS_ROUTES_MAX);
    for (uint32_t i = 0; i < n; ++i) {
        if (resp.route_list[i].message_class != message_class) continue;
        *storage = uint8_t(int8_t(resp.route_list[i].route_storage) + 1);
        *receipt_action = uint8_t(resp.route_list[i].receipt_action);
    }
    return 1;
}

int ovra_sms_set_option(OVRA_SMS_HANDLE h, uint8_t storage) {
    if (!_live(h)) return -1;
    if (storage != OVRA_SMS_STORAGE_SIM && storage != OVRA_SMS_STORAGE_MODEM) return 0;
    h->storage = storage;
    return 1;
}

int ovra_sms_get_store_stat(OVRA_SMS_HANDLE h) {
    if (!_live(h)) return -1;
    qmi_wms_get_store_max_req req{};
    req.storage_type = _storage(h);
    req.message_mode_valid = 1;
    req.message_mode = QMI_WMS_MODE_GW;
    return _send(h, QMI_WMS_MSG_GET_STORE_MAX_SIZE, &req, sizeof req);
}

int ovra_sms_get_list(OVRA_SMS_HANDLE h, uint8_t tag) {
    if (!_live(h)) return -1;
    qmi_wms_list_req req{};
    req.storage_type = _storage(h);
    req.tag_type_valid = 1;
    req.tag_type = tag;
    req.message_mode_valid = 1;
    req.message_mode = QMI_WMS_MODE_GW;
    return _send(h, QMI_WMS_MSG_LIST_MESSAGES, &req, sizeof req);
}

int ovra_sms_sec_ena(OVRA_SMS_HANDLE h, uint8_t action) {
    if (!h) return -1;
    uint8_t exists = 0;
    if (_sec_marker_exists(&exists) != 1) return 0;
    if (action == 0) {
        if (exists) return 1;
        int fd = ovra_fs_open(_sec_marker, OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT, 0600);
        if (fd < 0 || ovra_fs_close(fd) != 0) {
            SMS_LOG("%s@%d: file error", "ovra_sms_sec_ena", __LINE__);
            return 0;
        }
        return 1;
    }
    if (action == 1) {
        if (!exists) return 1;
        if (ovra_fs_unlink(_sec_marker) != 0) {
            SMS_LOG("%s@%d: can't delete file", "ovra_sms_sec_ena", __LINE__);
            return 0;
        }
        return 1;
    }
    SMS_LOG("%s@%d: wrong action", "ovra_sms_sec_ena", __LINE__);
    return 0;
}

int ovra_sms_sec_get(OVRA_SMS_HANDLE h, uint8_t *enabled) {
    if (!h || !enabled) return -1;
    uint8_t exists = 0;
    int rc = _sec_marker_exists(&exists);
    if (rc == 1) *enabled = exists ? 0 : 1;
    return rc;
}

}  // extern "C"
