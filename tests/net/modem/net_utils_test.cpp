// The synchronous network utilities: one request at a time with the answer in
// the caller's buffer, the set of mode preference ending on its indication,
// listeners of the registration indication, and the bounds of every wait.
#include <atomic>

#include "net_fixture.h"

namespace {

// Atomic because the listener may run on another thread than the test that polls these.
std::atomic<int> _listened{0};
std::atomic<int> _last_reg{-1};
void _listener(void *h, uint32_t event, uint16_t, void *data, void *) {
    // Listeners are handed a null handle: the shared one stays inside the utilities.
    if (h == nullptr && event == OVRA_NET_REG_STATUS_IND && data) {
        // Stored before the counter rises, so a test that sees _listened change reads the matching
        // status.
        _last_reg = static_cast<OVRA_NET_REG_STATUS *>(data)->reg_status;
        _listened++;
    }
}

// Each N makes a function with its own address, which gives the listener test as many distinct
// callbacks as it needs.
template <int N>
void _cb(void *, uint32_t, uint16_t, void *, void *) {}

TEST_F(NetModem, UtilitiesAnswerIntoTheCallersBuffer) {
    OVRA_NET_REG_STATUS reg{};
    ASSERT_EQ(ovra_net_utils_get_reg_status(&reg), 1);
    EXPECT_EQ(reg.reg_status, 1);
    EXPECT_EQ(reg.lac, 0x1A2B);
    OVRA_NET_OPERATOR_INFO op{};
    ASSERT_EQ(ovra_net_utils_get_operator_info(&op), 1);
    EXPECT_EQ(op.mcc, 1);
    modem_ctl_set_signal(-80);
    OVRA_NET_UTILS_SIGNAL_INFO sig{};
    ASSERT_EQ(ovra_net_utils_get_signal_info(&sig), 1);
    EXPECT_EQ(sig.rssi, -80);
    EXPECT_EQ(sig.rat, OVRA_NET_RAT_LTE_1);
    // modem_ctl_set_signal(-80) moved only the rssi; rsrp, rsrq and snr are still the scenario's.
    EXPECT_EQ(sig.u.lte.rsrp, -96);
    EXPECT_EQ(sig.u.lte.rsrq, -9);
    EXPECT_EQ(sig.u.lte.snr, 14);
    EXPECT_EQ(ovra_net_utils_set_edrx_info(8, 0x21, 1), 1);
    OVRA_NET_EDRX_INFO edrx{};
    ASSERT_EQ(ovra_net_utils_get_edrx_info(8, &edrx), 1);
    EXPECT_EQ(edrx.value, 0x21);
    // Bad arguments give -1, which keeps them apart from the 0 of a request that failed.
    EXPECT_EQ(ovra_net_utils_request(4, &reg, nullptr), -1);
    EXPECT_EQ(ovra_net_utils_request(1, nullptr, nullptr), -1);
    EXPECT_EQ(ovra_net_utils_deinit(), 1);
}

TEST_F(NetModem, SetModePreferenceWaitsForTheFollowUpIndication) {
    OVRA_NET_MODE_PREFERENCE_INPUT in{28, 0};
    EXPECT_EQ(ovra_net_utils_set_mode_preference(&in), 1);
    // Read straight after the call, without waiting for an event: the setting is already in force
    // at the modem when the utility returns.
    EXPECT_EQ(modem_nas_ctl_sys_sel().ciot_op_mode, 0x02u);
    OVRA_NET_UTILS_MODE_PREFERENCE_RESULT out{};
    OVRA_NET_MODE_PREFERENCE_INPUT both{28, 2};
    // The general form hands back both halves, the answer in set and the indication that followed
    // in ind.
    ASSERT_EQ(ovra_net_utils_request(OVRA_NET_UTILS_MODE_PREFERENCE, &out, &both), 1);
    EXPECT_EQ(out.set.done, 1);
    EXPECT_EQ(out.ind.selected, 28);
    EXPECT_EQ(out.ind.ciot, 2);
    OVRA_NET_MODE_PREFERENCE_INPUT gsm{12, 0};
    // An unsupported mode is 0 here, while ovra_net_set_mode_preference() answers -1 for the same
    // 12.
    EXPECT_EQ(ovra_net_utils_set_mode_preference(&gsm), 0);
}

TEST_F(NetModem, IndicationWhileAnotherRequestWaitsDoesNotTouchItsBuffer) {
    // A mode-preference indication caused by someone else lands on the shared
    // handle; it must not be written into a waiting signal request's buffer.
    ASSERT_NE(ovra_net_utils_get_handle(), nullptr);
    OVRA_NET_HANDLE other = open();
    OVRA_NET_MODE_PREFERENCE_INPUT in{28, 1};
    std::atomic<bool> stop{false};
    std::thread noise([&] {
        while (!stop) {
            // The result doesn't matter. The calls only have to keep indications coming while the
            // loop below makes its requests.
            ovra_net_set_mode_preference(other, &in);
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < 30; ++i) {
        OVRA_NET_UTILS_SIGNAL_INFO sig;
        // Fills the buffer with a pattern that a signal answer leaves alone in spare. A foreign
        // record copied over it would change that byte.
        memset(&sig, 0x5A, sizeof sig);
        ASSERT_EQ(ovra_net_utils_get_signal_info(&sig), 1);
        EXPECT_EQ(sig.spare, 0x5A) << "an indication record was copied over the answer";
        EXPECT_EQ(sig.u.lte.rsrp, -96);
    }
    stop = true;
    noise.join();
    // Lets the last noise request be answered, since deinit refuses a handle with one pending.
    std::this_thread::sleep_for(50ms);
    ovra_net_deinit(other);
}

TEST_F(NetModem, ListenersGetRegistrationChangesAndKeepTheHandle) {
    _listened = 0;
    ASSERT_EQ(ovra_net_utils_register_cb(_listener), 1);
    ASSERT_EQ(ovra_net_utils_register_cb(_listener), 1);  // one slot
    modem_ctl_set_registration(5);
    for (int i = 0; i < 200 && _listened == 0; ++i) std::this_thread::sleep_for(5ms);
    // One change gives one call although the listener was registered twice. The loop above waits
    // at most 200 times 5 ms, about 1 s.
    EXPECT_EQ(_listened.load(), 1);
    EXPECT_EQ(_last_reg.load(), 5);
    EXPECT_EQ(ovra_net_utils_deinit(), 1);
    EXPECT_NE(ovra_net_utils_get_handle(), nullptr);  // kept while a listener is there

    // With _listener still registered, these nine fill the ten slots.
    ovra_api_callback more[] = {_cb<1>, _cb<2>, _cb<3>, _cb<4>, _cb<5>, _cb<6>, _cb<7>, _cb<8>, _cb<9>};
    for (auto cb : more) EXPECT_EQ(ovra_net_utils_register_cb(cb), 1);
    EXPECT_EQ(ovra_net_utils_register_cb(_cb<10>), 0);  // the eleventh
    EXPECT_EQ(ovra_net_utils_register_cb(nullptr), -1);
    for (auto cb : more) EXPECT_EQ(ovra_net_utils_unregister_cb(cb), 1);
    EXPECT_EQ(ovra_net_utils_unregister_cb(_listener), 1);
}

class SilentUtils : public NetModem {
   protected:
    void SetUp() override {
        kernel_set_time_scale(20);
        NetModem::SetUp();
    }
};

TEST_F(SilentUtils, ASilentModemEndsTheRequestAndFreesTheLock) {
    // Creates the shared handle while the modem still answers, so the failures below come from the
    // requests themselves.
    ASSERT_NE(ovra_net_utils_get_handle(), nullptr);
    modem_ctl_mute_service(QMI_SVC_NAS, true);
    OVRA_NET_REG_STATUS reg{};
    // -9 is none of the results expected here, so a thread that never stored one would show.
    std::atomic<int> second{-9};
    std::thread t([&] {
        // The head start lets the main thread take the lock first, so this request has to queue
        // behind it.
        std::this_thread::sleep_for(20ms);
        OVRA_NET_OPERATOR_INFO op{};
        second = ovra_net_utils_get_operator_info(&op);  // waits for the lock, then fails too
    });
    EXPECT_EQ(ovra_net_utils_get_reg_status(&reg), 0);
    t.join();
    EXPECT_EQ(second.load(), 0);
    modem_ctl_mute_service(QMI_SVC_NAS, false);
    // At 20 times the speed the 10 s bound is about 500 ms, so 800 ms outlasts it.
    std::this_thread::sleep_for(800ms);  // the unanswered requests end (as event 0)
    EXPECT_EQ(ovra_net_utils_get_reg_status(&reg), 1);
    EXPECT_EQ(reg.reg_status, 1);
    EXPECT_EQ(ovra_net_utils_deinit(), 1);  // also drops what the modem never answered
}

}  // namespace
