// Internal AT bridge: the allowed commands and their one synchronous exchange
// with the modem's vendor AT service.
#include "at/modem/at_bridge.h"

#include <string.h>
#include <strings.h>

#include "at/modem/extatp.h"
#include "at/modem/vat_result.h"
#include "platform/qmi/qmi.h"
#include "platform/qmi/qmi_vendor_at.h"

namespace {

// Compared in this order, without regard to case, over the name's length: a
// longer name that shares a prefix with a shorter one must come first or be
// told apart by its own characters (#sgactappsen= never matches #sgact=).
struct _bridge_cmd {
    const char *name;
    uint32_t id;
    bool has_param;
    uint32_t timeout_ms;
};
constexpr uint32_t _hw = OVRA_AT_BRIDGE_HW_WAIT_MS;
constexpr uint32_t _long = OVRA_AT_BRIDGE_MAX_WAIT_MS;
constexpr _bridge_cmd _commands[] = {
    {"#gpio=", 0, true, _hw},
    {"#i2cwr=", 1, true, _hw},
    {"#i2crd=", 2, true, _hw},
    {"#i2ccf=", 25, true, _hw},
    {"#adc=", 3, true, _hw},
    {"#fwautosim", 31, true, _long},
    {"#firstnet", 32, true, _long},
    {"#scfg=", 4, true, _long},
    {"#sgact=", 5, true, _long},
    {"#ftpopen=", 6, true, _long},
    {"#ftpclose", 7, false, _long},
    {"#ftptype=", 8, true, _long},
    {"#ftpcfg=", 9, true, _long},
    {"#ftprest=", 10, true, _long},
    {"#ftpcwd=", 11, true, _long},
    {"#ftpsize=", 12, true, _long},
    {"#ftpgetota=", 13, true, _long},
    {"#gdatavol=", 19, true, _long},
    {"+ws46", 21, true, _long},
    {"#ws46", 22, true, _long},
    {"#getdefcid", 23, false, _long},
    {"#sslappsen=", 24, true, _long},
    {"#sgactappsen=", 26, true, _long},
    {"#bnd", 27, true, _long},
    {"#iotbnd", 28, true, _long},
    {"#earfcnband=", 29, true, _long},
    {"#earfcnlock", 30, true, _long},
    {"#bsrcfg=", 33, true, _long},
};

const _bridge_cmd *_match(const char *text, const char **param) {
    for (const _bridge_cmd &c : _commands) {
        size_t n = strlen(c.name);
        if (strncasecmp(text, c.name, n) == 0) {
            *param = text + n;
            return &c;
        }
    }
    return nullptr;
}

VatResult _send(const char *command, char *reply, size_t reply_size) {
    if (m2m_qmi_at_clnt.ready != 1 || !command) return VatResult::unavailable;
    if (strncasecmp(command, "at", 2) != 0) return VatResult::unavailable;
    const char *param = nullptr;
    const _bridge_cmd *cmd = _match(command + 2, &param);
    if (!cmd) return VatResult::unavailable;

    qmi_vat_cmd_req req;
    memset(&req, 0, sizeof req);
    req.command_id = cmd->id;
    if (cmd->has_param) strncpy(req.parameter, param, QMI_VAT_TEXT_LEN - 1);
    qmi_vat_cmd_resp resp;
    memset(&resp, 0, sizeof resp);
    qmi_client_error_type rc =
        qmi_client_send_msg_sync(static_cast<qmi_client_type>(m2m_qmi_at_clnt.client), QMI_VAT_MSG_CMD, &req,
                                 sizeof req, &resp, sizeof resp, cmd->timeout_ms);
    m2m_qmi_at_clnt.last_error = rc;
    if (rc != QMI_NO_ERR) return VatResult::no_answer;
    // The answer is copied on failure too: callers tell "ERROR" from "LOCKED".
    if (reply && reply_size > 0) {
        size_t n = strnlen(resp.reply, QMI_VAT_TEXT_LEN - 1);
        if (n > reply_size - 1) n = reply_size - 1;
        memcpy(reply, resp.reply, n);
        reply[n] = '\0';
    }
    return resp.result == QMI_VAT_RESULT_SUCCESS ? VatResult::ok : VatResult::failed;
}

}  // namespace

extern "C" int ovra_at_cmd_send(const char *command, char *reply, size_t reply_size) {
    return vat_code(_send(command, reply, reply_size));
}
