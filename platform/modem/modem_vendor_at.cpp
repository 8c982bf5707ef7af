// Vendor AT service (QMI 0xEB) of the simulated modem: indication registration,
// the internal bridge's commands (modem_vendor_cmds.cpp), port states, settings
// and the NV items.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "platform/modem/modem.h"
#include "platform/modem/modem_internal.h"
#include "platform/modem/modem_model.h"

namespace {

// Decodes vendor requests, passes them to the command, port, CFUN and NV functions and sends their
// results back, and pushes state changes to registered clients. A request shorter than its struct
// gets a failure answer without reaching those functions. Registrations and the last low-power
// state are the data kept here, both under _mtx; modem_vat_start resets them before it registers
// the service. Indications go out to a copy of the client list, so _mtx is not held while they are
// sent.
std::mutex _mtx;                 // everything below
std::set<uint64_t> _registered;  // clients that asked for the indications
// -1 until the first check after a start, then the last state, 0 or 1.
int _low_power_sent = -1;

// Sends the struct's raw bytes, so T must be a plain struct without pointers or strings.
template <typename T>
void _respond(const qmi_svc_txn &txn, const T &resp) {
    qmi_service_respond(txn, &resp, sizeof resp);
}

void _handle(const qmi_svc_request &r) {
    switch (r.msg_id) {
        case QMI_VAT_MSG_REGISTER: {
            // Starts as the malformed answer, which stands if the size check fails.
            qmi_vat_register_resp resp{QMI_VAT_RESULT_FAILURE, QMI_VAT_ERR_MALFORMED, 0};
            if (r.data.size() >= sizeof(qmi_vat_register_req)) {
                qmi_vat_register_req req;
                memcpy(&req, r.data.data(), sizeof req);
                {
                    std::lock_guard lk(_mtx);
                    // A set, so a client that registers twice still gets each indication once.
                    // Entries stay until the next modem_vat_start.
                    _registered.insert(r.client_id);
                }
                resp = {QMI_VAT_RESULT_SUCCESS, QMI_VAT_ERR_NONE, req.value};
            }
            _respond(r.txn, resp);
            return;
        }
        case QMI_VAT_MSG_CMD: {
            qmi_vat_cmd_resp resp{};
            resp.result = QMI_VAT_RESULT_FAILURE;
            resp.error = QMI_VAT_ERR_MALFORMED;
            if (r.data.size() >= sizeof(qmi_vat_cmd_req)) {
                qmi_vat_cmd_req req;
                memcpy(&req, r.data.data(), sizeof req);
                // The text becomes a string_view by its terminator, so one must exist inside the
                // buffer even if the client sent none.
                req.parameter[QMI_VAT_TEXT_LEN - 1] = '\0';
                std::string reply;
                bool ok = modem_vat_command(req.command_id, req.parameter, reply);
                // Replaces whatever a failing handler may have left in reply.
                if (!ok) reply = "ERROR";
                resp.result = ok ? QMI_VAT_RESULT_SUCCESS : QMI_VAT_RESULT_FAILURE;
                resp.error = ok ? QMI_VAT_ERR_NONE : QMI_VAT_ERR_INVALID_ARG;
                // Cuts a reply that is too long and terminates it.
                snprintf(resp.reply, sizeof resp.reply, "%s", reply.c_str());
            }
            _respond(r.txn, resp);
            return;
        }
        case QMI_VAT_MSG_PORT_STATE: {
            // This port value marks a failed request; success overwrites it with the port asked
            // for.
            qmi_vat_port_state_resp resp{0xFFFFFFFFu, 0};
            if (r.data.size() >= sizeof(qmi_vat_port_state_req)) {
                qmi_vat_port_state_req req;
                memcpy(&req, r.data.data(), sizeof req);
                // Turns the port number back into a device index: the port of device 0 gives 0,
                // and indexes 0 to 4 are accepted.
                int device = int(req.modem_port) - int(modem_port_of_device(0));
                uint32_t st = 0;
                if (device >= 0 && device < 5 && modem_dun_port_control(device, req.code, st))
                    resp = {req.modem_port, st};
            }
            _respond(r.txn, resp);
            return;
        }
        case QMI_VAT_MSG_SET: {
            qmi_vat_set_resp resp{QMI_VAT_RESULT_FAILURE, QMI_VAT_ERR_MALFORMED, 0};
            if (r.data.size() >= sizeof(qmi_vat_set_req)) {
                qmi_vat_set_req req;
                memcpy(&req, r.data.data(), sizeof req);
                // Echoed on failure too; a malformed request leaves it 0.
                resp.selector = req.selector;
                if (req.selector != QMI_VAT_SET_CFUN)
                    resp.error = QMI_VAT_ERR_NOT_SUPPORTED;
                else if (req.value > 5 || !modem_ctl_set_cfun(int(req.value)))
                    resp.error = QMI_VAT_ERR_INVALID_ARG;
                else
                    resp = {QMI_VAT_RESULT_SUCCESS, QMI_VAT_ERR_NONE, req.selector};
            }
            _respond(r.txn, resp);
            return;
        }
        case QMI_VAT_MSG_NV_READ:
        case QMI_VAT_MSG_NV_WRITE: {
            qmi_vat_nv_resp resp{};
            if (r.data.size() < sizeof(qmi_vat_nv_req)) {
                resp.error = QMI_VAT_ERR_MALFORMED;
            } else {
                auto req = std::make_unique<qmi_vat_nv_req>();
                memcpy(req.get(), r.data.data(), sizeof *req);
                // Both messages share one request and one response layout, and the message id
                // picks the direction.
                if (r.msg_id == QMI_VAT_MSG_NV_READ)
                    modem_nv_read(*req, resp);
                else
                    modem_nv_write(*req, resp);
            }
            _respond(r.txn, resp);
            return;
        }
        case QMI_VAT_MSG_NV_RESTORE: {
            // Takes no parameters, so the request's body is not looked at.
            bool ok = modem_nv_restore();
            qmi_vat_nv_restore_resp resp{ok ? QMI_VAT_RESULT_SUCCESS : QMI_VAT_RESULT_FAILURE,
                                         ok ? uint32_t(QMI_VAT_ERR_NONE) : uint32_t(QMI_VAT_ERR_INTERNAL)};
            _respond(r.txn, resp);
            return;
        }
        default: {
            qmi_vat_nv_restore_resp resp{QMI_VAT_RESULT_FAILURE, QMI_VAT_ERR_NOT_SUPPORTED};
            _respond(r.txn, resp);
            return;
        }
    }
}

// A snapshot, so a client may register while indications are going out; it gets the next one.
std::vector<uint64_t> _clients() {
    std::lock_guard lk(_mtx);
    return {_registered.begin(), _registered.end()};
}

}  // namespace

int modem_vat_start() {
    {
        std::lock_guard lk(_mtx);
        _registered.clear();
        _low_power_sent = -1;
    }
    std::string dir;
    {
        modem_model &m = modem_state();
        std::lock_guard lk(m.mtx);
        // The directory is copied under the model's lock, which is released before the settings
        // load takes its own.
        dir = m.state_dir;
    }
    // Must precede the registration, or an early command would run on settings that the load then
    // resets.
    modem_vat_cmds_load(dir);
    return modem_service_register(QMI_SVC_VENDOR_AT, _handle);
}

void modem_vat_stop() {
    modem_service_unregister(QMI_SVC_VENDOR_AT);
}

// Reports one device's state to each registered client under its port number. With no clients it
// does nothing.
void modem_vat_state_ind(int device, uint32_t state, modem_at_result result, int cme) {
    qmi_vat_state_ind ind{modem_port_of_device(device), state, uint32_t(result), uint32_t(cme)};
    for (uint64_t c : _clients())
        qmi_service_indicate(QMI_SVC_VENDOR_AT, c, QMI_VAT_IND_STATE, &ind, sizeof ind);
}

void modem_vat_low_power_check() {
    int low = modem_ctl_cfun() == 5 ? 1 : 0;
    {
        std::lock_guard lk(_mtx);
        // Sends on a change, and stays silent when the first check finds normal power. After a
        // start, CFUN 1 sends nothing, 5 sends 1, another 5 nothing, and a return to 1 sends 0.
        if (_low_power_sent == low || (_low_power_sent < 0 && low == 0)) {
            _low_power_sent = low;
            return;
        }
        _low_power_sent = low;
    }
    qmi_vat_low_power_ind ind{0xFFFFFFFFu, uint32_t(low)};
    for (uint64_t c : _clients())
        qmi_service_indicate(QMI_SVC_VENDOR_AT, c, QMI_VAT_IND_LOW_POWER, &ind, sizeof ind);
}
