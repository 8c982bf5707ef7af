// Request family 3: handles an application opens are held in its client's
// slot; their events are copied and queued to the client's support task and
// posted to the application as indications.
#include "net/gnss/gnss_rm.h"

#include "net/gnss/gnss_internal.h"
#include "runtime/rm/rm_family.h"

namespace {

rm_relay _apps{OVRA_RM_FAM_GNSS, rm_post_record<ovra_gnss_rm_msg, OVRA_RM_FAM_GNSS>};

// On the platform's callback threads: the record is the handle's and changes
// with the next report, so it travels as a copy (NMEA with its terminator).
void _forward(void *handle, uint32_t event, uint16_t size, void *data, void *) {
    _apps.queue(handle, event, size, data, uint32_t(size) + (event == OVRA_GNSS_EV_NMEA ? 1u : 0u));
}

uint32_t _init(ovra_rm_request *r, ovra_rm_response *resp) {
    void *cb = rm_arg<void *>(r, 0);
    if (!cb || !ovra_rm_client_valid(r->client)) return OVRA_RM_INVALID;
    OVRA_GNSS_HANDLE h = nullptr;
    resp->result = ovra_gnss_init(&h, _forward, r->client);
    if (resp->result != 1) return OVRA_RM_OK;
    return rm_answer_handle(r, resp, _apps, h, TC_GNSS, [h] { ovra_gnss_deinit(h); });
}

}  // namespace

uint32_t ovra_gnss_dispatcher_req_priv(ovra_rm_request *r, ovra_rm_response *resp) {
    return rm_dispatch_handle<OVRA_GNSS_HANDLE>(
        r, resp, OVRA_RM_FAM_GNSS, OVRA_GNSS_SUB_COUNT, OVRA_GNSS_SUB_INIT, _init,
        [&](OVRA_GNSS_HANDLE h) -> uint32_t {
            switch (r->sub_id) {
                case OVRA_GNSS_SUB_DEINIT:
                    resp->result = rm_deinit_answer(r, OVRA_RM_FAM_GNSS, h, ovra_gnss_deinit(h), &_apps);
                    break;
                case OVRA_GNSS_SUB_ENABLE:
                    resp->result = ovra_gnss_enable(h, rm_arg<uint8_t>(r, 1));
                    break;
                case OVRA_GNSS_SUB_DISABLE:
                    resp->result = ovra_gnss_disable(h, rm_arg<uint8_t>(r, 1));
                    break;
                case OVRA_GNSS_SUB_START:
                    resp->result = ovra_gnss_start(h);
                    break;
                case OVRA_GNSS_SUB_STOP:
                    resp->result = ovra_gnss_stop(h);
                    break;
                case OVRA_GNSS_SUB_GTP:
                    resp->result = ovra_gnss_GTP(h);
                    break;
                case OVRA_GNSS_SUB_SET_CONF:
                    resp->result = ovra_gnss_set_conf(h, rm_arg<uint8_t>(r, 1), rm_arg<const void *>(r, 2));
                    break;
                case OVRA_GNSS_SUB_CONF:
                    resp->result = ovra_gnss_conf(h, rm_arg<uint8_t>(r, 1), rm_arg<void *>(r, 2));
                    break;
                case OVRA_GNSS_SUB_SET_GTP_STATUS:
                    resp->result = ovra_gnss_SetGTPstatus(h, rm_arg<uint8_t>(r, 1));
                    break;
                case OVRA_GNSS_SUB_GET_GTP_STATUS:
                    resp->result = ovra_gnss_GetGTPstatus(h, rm_arg<uint8_t *>(r, 1));
                    break;
                case OVRA_GNSS_SUB_SET_SETTING:
                    resp->result = ovra_gnss_set_setting(h, rm_arg<uint32_t>(r, 1));
                    break;
                case OVRA_GNSS_SUB_GET_SETTING:
                    resp->result = ovra_gnss_get_setting(h, rm_arg<uint32_t *>(r, 1));
                    break;
                default:
                    return OVRA_RM_UNKNOWN;
            }
            return OVRA_RM_OK;
        });
}

uint32_t ovra_gnss_rm_release(void *handle, void *) {
    return rm_release_handle(
        handle, [](void *h) { return ovra_gnss_deinit(static_cast<OVRA_GNSS_HANDLE>(h)); }, &_apps);
}
