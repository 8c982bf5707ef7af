#include "lwm2m/agent/sms/sms_service.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_sms.h"
#include "ovra/ovra_trace.h"

namespace {

// One SCA call at a time; the answer lands here from the SMS callback
// thread. Static, so a late answer after a time-out finds it still there.
struct ScaCall {
    std::mutex call;  // held for a whole request
    std::mutex lock;  // the fields below
    std::condition_variable cv;
    bool answered = false;
    int result = -1;
    zavel_lwm2m_sms_sca sca{};
};

ScaCall &sca_call() {
    static ScaCall c;
    return c;
}

void sca_cb(OVRA_SMS_HANDLE, uint32_t event, uint16_t, void *data, void *) {
    ScaCall &c = sca_call();
    std::lock_guard lk(c.lock);
    c.result = -1;
    if (!data) {
        ZAVEL_LOG(TL_ERROR, "Error updating SMS Data %x", unsigned(event));
    } else if (event == OVRA_SMS_EV_SET_SMSC) {
        auto *r = static_cast<OVRA_SMS_DONE_RESULT *>(data);
        c.result = r->error == OVRA_SMS_ERR_NONE && r->success == 1 ? 0 : r->success == 0xFF ? -2 : -1;
    } else if (event == OVRA_SMS_EV_GET_SMSC) {
        auto *r = static_cast<OVRA_SMS_SMSC_RESULT *>(data);
        size_t n = r->address ? strnlen(r->address, SMS_SCA_TEXT_MAX + 1) : 0;
        if (r->address && r->error == OVRA_SMS_ERR_NONE && r->length >= 1 && n == size_t(r->length - 1) &&
            n <= SMS_SCA_TEXT_MAX) {
            c.sca = {};
            memcpy(c.sca.text, r->address, n);
            memcpy(c.sca.record, r->type, sizeof r->type);
            c.result = 0;
        }
    } else {
        ZAVEL_LOG(TL_ERROR, "H %x - Unexpected SMS callback! (%d)", 0u, int(event));
    }
    c.answered = true;
    c.cv.notify_all();
}

// Runs one request on a handle of its own and waits for its answer.
template <class Request>
int sca_request(Request request, const char *name) {
    ScaCall &c = sca_call();
    OVRA_SMS_HANDLE h = nullptr;
    if (ovra_sms_init(&h, sca_cb, nullptr) != 1) {
        ZAVEL_LOG(TL_ERROR, "ovra_sms_init failed");
        return -1;
    }
    {
        std::lock_guard lk(c.lock);
        c.answered = false;
        c.result = -1;
    }
    int rc = -1;
    if (request(h) == 1) {
        std::unique_lock lk(c.lock);
        if (c.cv.wait_for(lk, std::chrono::milliseconds(SMS_SCA_WAIT_MS), [&] { return c.answered; }))
            rc = c.result;
        else
            ZAVEL_LOG(TL_ERROR, "%s: no answer from the SMS service", name);
    }
    if (ovra_sms_deinit(h) != 1) ZAVEL_LOG(TL_ERROR, "%s failed to disable sms family", name);
    return rc;
}

}  // namespace

int zavel_lwm2m_utils_sms_get_sca(zavel_lwm2m_sms_sca *out) {
    if (!out) return -2;
    std::lock_guard call(sca_call().call);
    int rc =
        sca_request([](OVRA_SMS_HANDLE h) { return ovra_sms_get_smsc(h); }, "zavel_lwm2m_utils_sms_get_sca");
    if (rc == 0) {
        std::lock_guard lk(sca_call().lock);
        *out = sca_call().sca;
    }
    return rc;
}

int zavel_lwm2m_utils_sms_set_sca(zavel_lwm2m_sms_sca sca) {
    if (strnlen(sca.text, sizeof sca.text) > SMS_SCA_TEXT_MAX) return -2;
    std::lock_guard call(sca_call().call);
    int rc = sca_request([&](OVRA_SMS_HANDLE h) { return ovra_sms_set_smsc(h, sca.text); },
                         "zavel_lwm2m_utils_sms_set_sca");
    if (rc == 0) {
        std::lock_guard lk(sca_call().lock);
        sca_call().sca = sca;
    }
    return rc;
}
