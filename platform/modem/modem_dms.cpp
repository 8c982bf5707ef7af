// Device management service (QMI DMS 0x02) of the simulated modem: the
// identity texts and software versions of the scenario.
#include <string.h>

#include <algorithm>
#include <string>

#include "platform/modem/modem_internal.h"
#include "platform/modem/modem_model.h"
#include "platform/modem/modem_psm.h"
#include "platform/qmi/qmi_dms.h"

namespace {

template <size_t N>
void _put(char (&field)[N], const std::string &text) {
    size_t n = std::min(text.size(), N - 1);
    memcpy(field, text.data(), n);
    field[n] = '\0';
}

template <typename T>
void _answer(const qmi_svc_request &r, T &resp, uint32_t error = 0) {
    resp.hdr.result = error ? QMI_DMS_RESULT_FAILURE : QMI_DMS_RESULT_SUCCESS;
    resp.hdr.error = error;
    qmi_service_respond(r.txn, &resp, sizeof resp);
}

void _handle(const qmi_svc_request &r) {
    if (modem_psm_request(r)) return;
    modem_scenario sc;
    {
        modem_model &m = modem_state();
        std::lock_guard lk(m.mtx);
        sc = m.sc;
    }
    switch (r.msg_id) {
        case QMI_DMS_MSG_GET_MANUFACTURER: {
            qmi_dms_manufacturer_resp resp{};
            _put(resp.manufacturer, sc.manufacturer);
            return _answer(r, resp);
        }
        case QMI_DMS_MSG_GET_MODEL: {
            qmi_dms_model_resp resp{};
            _put(resp.model, sc.model);
            return _answer(r, resp);
        }
        case QMI_DMS_MSG_GET_REVISION: {
            qmi_dms_revision_resp resp{};
            _put(resp.revision, sc.revision);
            return _answer(r, resp);
        }
        case QMI_DMS_MSG_GET_MSISDN: {
            qmi_dms_msisdn_resp resp{};
            _put(resp.voice_number, sc.msisdn);
            return _answer(r, resp, sc.msisdn.empty() ? uint32_t(QMI_DMS_ERR_NOT_PROVISIONED) : 0u);
        }
        case QMI_DMS_MSG_GET_SERIAL_NUMBERS: {
            qmi_dms_serial_numbers_resp resp{};
            resp.imei_valid = 1;
            _put(resp.imei, sc.imei);
            resp.imeisv_svn_valid = 1;
            _put(resp.imeisv_svn, sc.svn);
            return _answer(r, resp);
        }
        case QMI_DMS_MSG_GET_SW_VERSION: {
            auto *resp = new qmi_dms_sw_version_resp{};
            _put(resp->sw_version, sc.package_version + "\r\n" + sc.firmware_version);
            _answer(r, *resp);
            delete resp;
            return;
        }
        default: {
            qmi_dms_resp_hdr hdr{QMI_DMS_RESULT_FAILURE, QMI_DMS_ERR_INTERNAL};
            qmi_service_respond(r.txn, &hdr, sizeof hdr);
        }
    }
}

}  // namespace

int modem_dms_start() {
    modem_psm_start();
    return modem_service_register(QMI_SVC_DMS, _handle);
}

void modem_dms_stop() {
    modem_service_unregister(QMI_SVC_DMS);
}
