// External AT parser channel and the QMI client of the vendor AT service.
#include "at/modem/extatp.h"
#include "at/modem/extatp_ind.h"
#include "at/modem/vat_result.h"

#include <string.h>

#include <array>
#include <atomic>
#include <mutex>

#include "at/serial/vsd.h"
#include "ovra/ovra_list.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/qmi/qmi.h"
#include "platform/qmi/qmi_vendor_at.h"

// Links AT channels to the modem's vendor AT service through one QMI client, held in
// m2m_qmi_at_clnt and also used by the AT bridge. Opening a channel first runs the set-up, which
// waits for the service, opens the client and creates the channel list. Ioctl and close then
// accept only pointers found in that list. Requests store callbacks in the channel and pass them
// to the m2m_vsd layer or to the table that _ind_cb reads.
m2m_qmi_at_clnt_t m2m_qmi_at_clnt = {};

namespace {

// The update agent's "an update is being installed" check, installed from
// above at start-up; none means no update agent.
std::atomic<extatp_update_check_fn> _update_check{nullptr};

constexpr uint32_t _req_count = 23;
constexpr uint32_t _qmi_timeout_ms = 1000;
constexpr uint32_t _notifier_wait_ms = 10000;

// ready covers the client and the state-changed slot, not the list: it is set before the list is
// created, so ovra_extatp_channel_open tests list separately.
struct _context {
    uint8_t ready = 0;
    OVRA_LIST_HANDLE list = nullptr;
    OVRA_LIST_CALLBACKS callbacks{};
} _ctx;

qmi_client_os_params _os_params;
// The slot fixes the type a pointer is cast back to: device + 1 and 7 hold an extatp_state_cb, 6
// an extatp_ind10_cb. Atomic because tasks register while the QMI callback thread reads.
std::array<std::atomic<void *>, QMI_AT_IND_SLOTS> _ind_table{};
std::atomic<extatp_hook_fn> _hook_a{nullptr}, _hook_b{nullptr};

int _cmp_device(const void *key, const void *item) {
    const auto *a = static_cast<const ExtAtpChannel *>(key);
    const auto *b = static_cast<const ExtAtpChannel *>(item);
    return a->device == b->device ? 0 : (a->device < b->device ? -1 : 1);
}

// Release callback of the list that owns the channels; it pairs with the ovra_os_calloc in
// ovra_extatp_channel_open, so added records must come from that allocator.
void _free_item(void *item) {
    ovra_os_free(item);
}

// Compares addresses and never reads through ch, so a pointer to a closed channel can be tested
// too. The lock keeps count and indexes steady during the walk.
bool _in_list(const ExtAtpChannel *ch) {
    if (!_ctx.list || !ch || ch == EXTATP_INVALID_CHANNEL) return false;
    ovra_list_lock(_ctx.list);
    int n = ovra_list_item_count(_ctx.list);
    bool found = false;
    for (int i = 0; i < n && !found; i++) found = ovra_GetItemFromList(_ctx.list, i) == ch;
    ovra_list_unlock(_ctx.list);
    return found;
}

// Indications of the vendor AT service, on the QMI callback thread.
void _ind_cb(qmi_client_type, unsigned int msg_id, void *buf, unsigned int len, void *) {
    const ExtAtpInd ind = extatp_ind_decode(msg_id, buf, len);
    uint8_t dev;
    if (ind.kind == ExtAtpIndKind::State) {
        if (!m2m_vsd_port2dev_id(ind.modem_port, &dev)) return;
        // A changed indication goes to slot 7 whatever the port; otherwise device 2 goes to slot
        // 3, the one request 4 fills for that channel.
        size_t slot = ind.changed ? 7 : dev + 1u;
        auto fn = reinterpret_cast<extatp_state_cb>(_ind_table[slot].load());
        if (fn) fn(dev, ind.state, ind.code);
    } else if (ind.kind == ExtAtpIndKind::LowPower) {
        auto fn = reinterpret_cast<extatp_ind10_cb>(_ind_table[6].load());
        if (!fn) return;
        if (ind.all_ports) {
            for (uint8_t d = 0; d < M2M_VSD_DEV_COUNT; d++) fn(d, ind.low_power);
        } else if (m2m_vsd_port2dev_id(ind.modem_port, &dev)) {
            fn(dev, ind.low_power);
        }
    }
}

// The state-changed code has no effect on the channels.
void _state_changed_cb(uint8_t, uint8_t, uint32_t) {}

// Blocks the caller for up to _qmi_timeout_ms. An answer naming another modem port counts as
// failed, so its state is not taken for this channel's; state is written only on ok and may be
// null.
VatResult _port_state(ExtAtpChannel *ch, uint32_t code, uint32_t *state) {
    uint32_t modem_port;
    if (!m2m_vsd_vsd2smd(ch->device, &modem_port)) return VatResult::failed;
    if (!m2m_qmi_at_clnt.ready || !m2m_qmi_at_clnt.client) return VatResult::unavailable;
    qmi_vat_port_state_req req{modem_port, code};
    qmi_vat_port_state_resp resp{};
    if (qmi_client_send_msg_sync(static_cast<qmi_client_type>(m2m_qmi_at_clnt.client), QMI_VAT_MSG_PORT_STATE,
                                 &req, sizeof req, &resp, sizeof resp, _qmi_timeout_ms) != QMI_NO_ERR)
        return VatResult::no_answer;
    if (resp.modem_port != modem_port) return VatResult::failed;
    if (state) *state = resp.state;
    return VatResult::ok;
}

// Opens the client of the service and registers for its indications.
VatResult _client_open(qmi_idl_service_object_type svc, qmi_service_info *info, uint32_t entries) {
    if (entries == 0) return VatResult::failed;
    qmi_client_type client = nullptr;
    if (qmi_client_init(&info[0], svc, _ind_cb, nullptr, &_os_params, &client) != QMI_NO_ERR)
        return VatResult::unavailable;
    qmi_vat_register_req req{8};
    qmi_vat_register_resp resp{};
    if (qmi_client_send_msg_sync(client, QMI_VAT_MSG_REGISTER, &req, sizeof req, &resp, sizeof resp,
                                 _qmi_timeout_ms) != QMI_NO_ERR) {
        qmi_client_release(client);
        return VatResult::no_answer;
    }
    // Stored only once registration has worked; before that a failure just releases the local
    // client. client comes before ready because the AT bridge checks ready alone before it sends.
    m2m_qmi_at_clnt.client = client;
    m2m_qmi_at_clnt.ready = 1;
    return VatResult::ok;
}

VatResult _set_cfun(uint32_t level) {
    if (!m2m_qmi_at_clnt.ready || !m2m_qmi_at_clnt.client) return VatResult::unavailable;
    qmi_vat_set_req req{QMI_VAT_SET_CFUN, level};
    qmi_vat_set_resp resp{};
    if (qmi_client_send_msg_sync(static_cast<qmi_client_type>(m2m_qmi_at_clnt.client), QMI_VAT_MSG_SET, &req,
                                 sizeof req, &resp, sizeof resp, _qmi_timeout_ms) != QMI_NO_ERR)
        return VatResult::no_answer;
    // The selector must come back too: a success result for another setting counts as failed.
    return resp.result == QMI_VAT_RESULT_SUCCESS && resp.selector == QMI_VAT_SET_CFUN ? VatResult::ok
                                                                                      : VatResult::failed;
}

uint16_t _phys_port(uint8_t type) {
    switch (type) {
        case 1:
            return SIO_PORT_UART_MAIN;
        case 2:
            return SIO_PORT_UART_AUX;
        case 3:
            return SIO_PORT_USB_MDM;
        case 4:
            return SIO_PORT_USB_MDM2;
        default:
            return 0;
    }
}

}  // namespace

extern "C" {

// Returns 1 at once when already done. A failure leaves setup_done at 0, so the next call starts
// again from the notifier, and may again block for the full _notifier_wait_ms while the service is
// absent.
int qmi_at_client_setup(void) {
    if (m2m_qmi_at_clnt.setup_done) return 1;
    memset(&_os_params, 0, sizeof _os_params);
    _os_params.sig = 0x10000;
    qmi_idl_service_object_type svc = qmi_idl_get_service_object(QMI_SVC_VENDOR_AT, QMI_VENDOR_AT_MAJOR,
                                                                 QMI_VENDOR_AT_MINOR, QMI_IDL_TOOL_VERSION);
    if (!svc) return 0;
    m2m_qmi_at_clnt.service_object = svc;
    qmi_client_type notifier = nullptr;
    if (qmi_client_notifier_init(svc, &_os_params, &notifier) != QMI_NO_ERR) return 0;
    qmi_client_os_signal_wait(&_os_params, _notifier_wait_ms);
    if (qmi_client_os_signal_timed_out(&_os_params)) {
        qmi_client_release(notifier);
        return 0;
    }
    qmi_client_os_signal_clear(&_os_params);
    qmi_service_info info[4];
    uint32_t entries = 4, services = 0;
    if (qmi_client_get_service_list(svc, info, &entries, &services) != QMI_NO_ERR) {
        qmi_client_release(notifier);
        return 0;
    }
    // A client already marked ready is kept, since opening another would overwrite its handle. The
    // notifier served only the wait and is released whatever the result.
    VatResult r = m2m_qmi_at_clnt.ready ? VatResult::ok : _client_open(svc, info, entries);
    qmi_client_release(notifier);
    m2m_qmi_at_clnt.last_error = vat_code(r);
    m2m_qmi_at_clnt.setup_done = r == VatResult::ok ? 1 : 0;
    return m2m_qmi_at_clnt.setup_done;
}

void extatp_install_update_check(extatp_update_check_fn fn) {
    _update_check.store(fn);
}

// The update check comes before the ready test, so during an update the result is 0 even with a
// working client. With no check installed, or a result other than 1, set-up goes on.
int ovra_extatp_init(void) {
    extatp_update_check_fn updating = _update_check.load();
    if (updating && updating() == 1) {
        ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, TL_ERROR, "FOTA updating, can't use QMI");
        return 0;
    }
    if (m2m_qmi_at_clnt.ready) return 1;
    if (!qmi_at_client_setup()) {
        ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, TL_ERROR,
                        "Error: ovra_extatp_init_internal not initialized.");
        return 0;
    }
    return 1;
}

// The parser opens its channels from several tasks: set-up runs once.
static std::recursive_mutex _setup_lock;

// A failure before ready is set makes the next call repeat the steps. If only the list creation
// fails, this call returns 0 but later ones return 1, and ovra_extatp_channel_open creates the
// list itself.
int ovra_extatp_setup(void) {
    std::lock_guard<std::recursive_mutex> g(_setup_lock);
    if (_ctx.ready) return 1;
    _ctx.callbacks.compare = _cmp_device;
    _ctx.callbacks.release = _free_item;
    if (!qmi_at_client_setup()) return 0;
    if (!qmi_at_ind_register(7, reinterpret_cast<void *>(&_state_changed_cb))) return 0;
    _ctx.ready = 1;
    return ovra_CreateHandleList(&_ctx.list, OVRA_LIST_OWNS_ITEMS, &_ctx.callbacks);
}

ExtAtpChannel *ovra_extatp_channel_open(uint8_t device) {
    if (device >= m2m_vsd_dev_count()) return EXTATP_INVALID_CHANNEL;
    if (!ovra_extatp_setup()) return EXTATP_INVALID_CHANNEL;
    {
        std::lock_guard<std::recursive_mutex> g(_setup_lock);
        if (!_ctx.list && !ovra_CreateHandleList(&_ctx.list, OVRA_LIST_OWNS_ITEMS, &_ctx.callbacks))
            return EXTATP_INVALID_CHANNEL;
    }
    auto *ch = static_cast<ExtAtpChannel *>(ovra_os_calloc(sizeof(ExtAtpChannel)));
    if (!ch) return EXTATP_INVALID_CHANNEL;
    ch->device = device;
    // Find and add share one lock, so two tasks cannot both take a device. The new record is its
    // own search key and _cmp_device looks at device alone: opening device 2 twice finds the first
    // record, frees the new one and returns EXTATP_INVALID_CHANNEL.
    ovra_list_lock(_ctx.list);
    bool taken = ovra_FindItemInList(_ctx.list, ch) >= 0;
    bool added = !taken && ovra_AddItemIntoList(_ctx.list, ch) >= 0;
    ovra_list_unlock(_ctx.list);
    if (!added) {
        ovra_os_free(ch);
        return EXTATP_INVALID_CHANNEL;
    }
    return ch;
}

// Gives 0 for a pointer that is not in the list, as on a second close. The list owns its records,
// so the pointer must not be used after a successful close.
int ovra_extatp_channel_close(ExtAtpChannel *channel) {
    if (!_in_list(channel)) return 0;
    return ovra_list_remove_item(&_ctx.list, channel);
}

// What arg means depends on the request: to set a callback it is the function pointer itself, to
// read one it points to the storage, and for byte settings it points to the byte. further serves
// request 6 alone. Requests 12, 13, 15 and 16 return a vat_code, the others 0 or -1.
int ovra_extatp_ioctl(ExtAtpChannel *ch, uint32_t request, void *arg, uintptr_t further) {
    if (request >= _req_count || !_in_list(ch)) return -1;
    // Request 14 may pass null, which then reaches the m2m_vsd layer as the callback; 13, 15 and
    // 16 ignore arg. For 2 and 4 null gives -1, so it cannot clear those callbacks.
    bool needs_arg = request <= 12 || request == 17 || request == 18 || request == 21 || request == 22;
    if (needs_arg && !arg) return -1;
    auto u8 = [&] { return *static_cast<uint8_t *>(arg); };
    switch (request) {
        case 0:
            // Copies raw bytes from data_cb onwards, so the field order from there is part of the
            // interface. Unlike requests 2 and 4, this registers nothing.
            memcpy(&ch->data_cb, arg, EXTATP_SETTINGS_SIZE);
            return 0;
        case 1:
            memcpy(arg, &ch->data_cb, EXTATP_SETTINGS_SIZE);
            return 0;
        case 2:
            ch->data_cb = reinterpret_cast<extatp_data_cb>(arg);
            return m2m_vsd_register_tx_cb(ch->device, ch->data_cb) ? 0 : -1;
        case 3:
            *static_cast<extatp_data_cb *>(arg) = ch->data_cb;
            return 0;
        case 4:
            ch->state_cb = reinterpret_cast<extatp_state_cb>(arg);
            qmi_at_ind_register(static_cast<uint8_t>(ch->device + 1), arg);
            return 0;
        case 5:
            *static_cast<extatp_state_cb *>(arg) = ch->state_cb;
            return 0;
        case 6:
            // Stored before the link is tried, so request 7 returns the type last asked for even
            // if linking failed.
            ch->port_type = u8();
            return m2m_vsd_link_phy_dev(ch->device, _phys_port(ch->port_type), static_cast<uint32_t>(further))
                       ? 0
                       : -1;
        case 7:
            *static_cast<uint8_t *>(arg) = ch->port_type;
            return 0;
        case 8:
            ch->hook_a = reinterpret_cast<extatp_hook_fn>(arg);
            // Also kept outside the channel for extatp_hook_a, which takes no channel: the latest
            // setting from any channel wins.
            _hook_a = ch->hook_a;
            return 0;
        case 9:
            *static_cast<extatp_hook_fn *>(arg) = ch->hook_a;
            return 0;
        case 10:
            ch->flow_control = u8();
            return m2m_vsd_set_flowctrl(ch->device, ch->flow_control) ? 0 : -1;
        case 11:
            *static_cast<uint8_t *>(arg) = ch->flow_control;
            return 0;
        case 12: {
            uint32_t state = 0;
            VatResult r = _port_state(ch, QMI_VAT_PORT_READ, &state);
            if (r == VatResult::ok) *static_cast<uint32_t *>(arg) = state;
            return vat_code(r);
        }
        case 13:
            return vat_code(_port_state(ch, QMI_VAT_PORT_ABORT, nullptr));
        case 14:
            ch->ctl_cb = reinterpret_cast<extatp_ctl_cb>(arg);
            return m2m_vsd_register_dcd_ioctl_cb(ch->device, ch->ctl_cb) ? 0 : -1;
        case 15:
            return vat_code(_port_state(ch, QMI_VAT_PORT_ESCAPE, nullptr));
        case 16:
            return vat_code(_port_state(ch, QMI_VAT_PORT_HANGUP, nullptr));
        case 17:
            m2m_vsd_rx_dtr_ind(ch->device, u8());
            return 0;
        case 18:
            ch->hook_b = reinterpret_cast<extatp_hook_fn>(arg);
            _hook_b = ch->hook_b;
            return 0;
        case 21:
            ch->ind10_cb = reinterpret_cast<extatp_ind10_cb>(arg);
            // Slot 6 is common to the channels: a new registration replaces the earlier one and
            // receives the low-power indications of all devices.
            qmi_at_ind_register(6, arg);
            return 0;
        case 22:
            m2m_vsd_set_dsm_large_pool(ch->device, u8());
            return 0;
        default:
            return -1;  // 19, 20
    }
}

// Both directions of a line share one request number and the value carries the level:
// SIO_IOCTL_RI_DEASSERT gives request 0x1E with value 0. When the result is 0, neither output has
// been written.
int ovra_extatp_get_vsd_ioctl_req(uint32_t cmd, void *param, uint32_t *request, uintptr_t *value) {
    static const char *fn = "ovra_extatp_get_vsd_ioctl_req";
    if (!request || !value) {
        ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, TL_ERROR, "%s: invalid argument", fn);
        return 0;
    }
    switch (cmd) {
        case SIO_IOCTL_CD_ASSERT:
            *request = 0x1D, *value = 1;
            return 1;
        case SIO_IOCTL_CD_DEASSERT:
            *request = 0x1D, *value = 0;
            return 1;
        case SIO_IOCTL_RI_ASSERT:
            *request = 0x1E, *value = 1;
            return 1;
        case SIO_IOCTL_RI_DEASSERT:
            *request = 0x1E, *value = 0;
            return 1;
        case SIO_IOCTL_DSR_ASSERT:
            *request = 0x1C, *value = 1;
            return 1;
        case SIO_IOCTL_DSR_DEASSERT:
            *request = 0x1C, *value = 0;
            return 1;
        case SIO_IOCTL_DTE_READY_ASSERTED: {
            uintptr_t first = param ? *static_cast<uintptr_t *>(param) : 0;
            if (!first) {
                ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, TL_ERROR, "%s: invalid sioparam", fn);
                return 0;
            }
            *request = 0x1A;
            *value = first;
            return 1;
        }
        default:
            ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, TL_ERROR,
                            "%s: SIO IOCTL command %d not supported", fn, static_cast<int>(cmd));
            return 0;
    }
}

// Counterpart for the way back: only SIO_IOCTL_DTE_READY_ASSERTED returns a word through param,
// and a zero value or null param then gives 0. Other commands give 1 and leave param alone.
int ovra_extatp_set_sio_ioctl_res(uint32_t cmd, uintptr_t value, void *param) {
    if (cmd == SIO_IOCTL_DTE_READY_ASSERTED) {
        if (!value || !param) return 0;
        *static_cast<uintptr_t *>(param) = value;
    }
    return 1;
}

int qmi_at_set_cfun_level(uint32_t level) {
    return vat_code(_set_cfun(level));
}

extatp_hook_fn extatp_hook_a(void) {
    return _hook_a;
}
extatp_hook_fn extatp_hook_b(void) {
    return _hook_b;
}

// fn must have the callback type _ind_cb expects for the slot, as void pointer hides a mismatch.
// Null empties the slot, and its indications are then dropped.
int qmi_at_ind_register(uint8_t slot, void *fn) {
    if (slot >= QMI_AT_IND_SLOTS) return 0;
    _ind_table[slot] = fn;
    return 1;
}

}  // extern "C"
