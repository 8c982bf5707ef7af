// The network family against the simulated modem: indications reach only the
// handles that asked, records carry the scenario's values, mode preference and
// its indication, scans, eDRX, the bridge-based radio settings and bad input.
#include "net_fixture.h"

#include <chrono>
#include <thread>

namespace {

// The answer's callback runs before the request stops counting as pending: a
// deinit right after the event may still be refused for a moment.
int deinit_when_idle(OVRA_NET_HANDLE h) {
    // Only 0 is retried, since that is what a handle with a pending request answers; 1 or -1 ends
    // the loop at once. The bound is 250 tries 20 ms apart, about 5 s, after which the last 0 is
    // returned and the caller's check fails.
    int r = ovra_net_deinit(h);
    for (int i = 0; i < 250 && r == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r = ovra_net_deinit(h);
    }
    return r;
}

TEST_F(NetModem, RegistrationChangeReachesOnlyHandlesThatEnabledIt) {
    OVRA_NET_HANDLE a = open(), b = open(), c = open();
    ASSERT_EQ(ovra_net_enable_ind(a, OVRA_NET_REG_STATUS_IND, 1), 1);
    // c switching it off again must not silence the shared client for a.
    ASSERT_EQ(ovra_net_enable_ind(c, OVRA_NET_REG_STATUS_IND, 1), 1);
    ASSERT_EQ(ovra_net_enable_ind(c, OVRA_NET_REG_STATUS_IND, 0), 1);

    modem_ctl_set_registration(5);
    // next() takes the event out of the recorder, so the second wait below can only match the
    // indication of the second change.
    NetEvent e = next(a, OVRA_NET_REG_STATUS_IND);
    auto rec = e.as<OVRA_NET_REG_STATUS>();
    EXPECT_EQ(e.size, sizeof(OVRA_NET_REG_STATUS));
    EXPECT_EQ(rec.error, 0);
    EXPECT_EQ(rec.reg_status, 5);
    EXPECT_EQ(rec.rat, OVRA_NET_RAT_LTE_1);
    // The scenario writes tac and ci as hex digits without a prefix: 1A2B and 01A2D001 are these
    // two numbers.
    EXPECT_EQ(rec.lac, 0x1A2B);
    EXPECT_EQ(rec.cell_id, 0x01A2D001u);

    modem_ctl_set_registration(0);
    rec = next(a, OVRA_NET_REG_STATUS_IND).as<OVRA_NET_REG_STATUS>();
    EXPECT_EQ(rec.reg_status, 0);
    EXPECT_EQ(rec.rat, OVRA_NET_RAT_NONE);

    // An absent event cannot be waited for. The pause gives a misdirected indication time to be
    // recorded before the counts for b and c are taken.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(events().count(b, OVRA_NET_REG_STATUS_IND), 0);
    EXPECT_EQ(events().count(c, OVRA_NET_REG_STATUS_IND), 0);
    for (auto h : {a, b, c}) EXPECT_EQ(deinit_when_idle(h), 1);
}

TEST_F(NetModem, DeniedRegistrationAndCellChangeAreIndicated) {
    OVRA_NET_HANDLE a = open();
    ASSERT_EQ(ovra_net_enable_ind(a, OVRA_NET_REG_STATUS_IND, 1), 1);
    modem_ctl_set_registration(3);
    EXPECT_EQ(next(a, OVRA_NET_REG_STATUS_IND).as<OVRA_NET_REG_STATUS>().reg_status, 3);
    // The query is answered with its own event id, so it can't be mistaken for the indication
    // taken just before.
    ASSERT_EQ(ovra_net_get_reg_status_info(a), 1);
    EXPECT_EQ(next(a, OVRA_NET_EV_REG_STATUS).as<OVRA_NET_REG_STATUS>().reg_status, 3);
    modem_ctl_set_registration(1);
    // This takes the indication of the return to 1 out of the queue. Left there, it would satisfy
    // the wait after the cell change, and the cell id checked would be the old one.
    next(a, OVRA_NET_REG_STATUS_IND);
    ASSERT_TRUE(modem_nas_ctl_set_serving_cell(2));
    auto rec = next(a, OVRA_NET_REG_STATUS_IND).as<OVRA_NET_REG_STATUS>();
    EXPECT_EQ(rec.reg_status, 1);
    // The expected id is read from the loaded scenario, because kScenario gives the third cell no
    // ci of its own.
    EXPECT_EQ(rec.cell_id, modem_ctl_scenario().cells[2].ci);
    ovra_net_deinit(a);
}

TEST_F(NetModem, RegistrationOperatorSignalAndBerCarryTheScenario) {
    OVRA_NET_HANDLE h = open();
    ASSERT_EQ(ovra_net_get_reg_status_info(h), 1);
    auto reg = next(h, OVRA_NET_EV_REG_STATUS).as<OVRA_NET_REG_STATUS>();
    EXPECT_EQ(reg.error, 0);
    EXPECT_EQ(reg.reg_status, 1);
    EXPECT_EQ(reg.rat, OVRA_NET_RAT_LTE_1);
    EXPECT_EQ(reg.srv_domain, 2);
    EXPECT_EQ(reg.lac, 0x1A2B);

    ASSERT_EQ(ovra_net_get_current_operator_info(h), 1);
    auto op = next(h, OVRA_NET_EV_OPERATOR).as<OVRA_NET_OPERATOR_INFO>();
    EXPECT_EQ(op.mcc, 1);
    EXPECT_EQ(op.mnc, 1);
    EXPECT_EQ(op.rat, OVRA_NET_RAT_LTE_1);

    modem_ctl_set_signal(-71);
    ASSERT_EQ(ovra_net_get_signal_info(h), 1);
    NetEvent e = next(h, OVRA_NET_EV_SIGNAL_INFO);
    auto sig = e.as<OVRA_NET_SIGNAL_INFO>();
    EXPECT_EQ(sig.rssi, -71);
    EXPECT_EQ(sig.rat, OVRA_NET_RAT_LTE_1);
    // Asserted rather than expected: the next line reads extra as an LTE record, which is only
    // right when the size matches. The recorder copied the pointer, not what it points to.
    ASSERT_EQ(sig.extra_size, sizeof(OVRA_NET_SIGNAL_LTE));
    auto lte = *static_cast<OVRA_NET_SIGNAL_LTE *>(sig.extra);  // still the handle's record
    EXPECT_EQ(lte.rsrq, -9);
    // -96 comes from the [signal] section. The serving cell in the cell list has -97 from [cell],
    // so a mix-up of the two sources shows.
    EXPECT_EQ(lte.rsrp, -96);
    EXPECT_EQ(lte.snr, 14);

    ASSERT_EQ(ovra_net_get_ber(h), 1);
    auto ber = next(h, OVRA_NET_EV_BER).as<OVRA_NET_BER>();
    EXPECT_EQ(ber.value, 0xFFFF);  // LTE reports none
    EXPECT_EQ(deinit_when_idle(h), 1);
}

TEST_F(NetModem, CellListHoldsServingAndNeighbourMeasurements) {
    OVRA_NET_HANDLE h = open();
    ASSERT_EQ(ovra_net_get_current_cell_list(h), 1);
    NetEvent e = next(h, OVRA_NET_EV_CELL_LIST);
    EXPECT_EQ(e.as<OVRA_NET_CELL_LIST>().count, 3);
    // This refers to the recorder's own vector, which each new cell list clears and refills. It is
    // read only after next() has returned, because the callback fills it before it queues the
    // event.
    auto &items = events().cell_items;
    ASSERT_EQ(items.size(), 3u);
    OVRA_NET_LTE_SERVING s{};
    memcpy(&s, items[0].record.data(), sizeof s);
    EXPECT_EQ(items[0].kind, 0);
    EXPECT_EQ(items[0].layout, 1);
    EXPECT_EQ(s.global_cell_id, 0x01A2D001u);
    EXPECT_EQ(s.mcc, 1);
    EXPECT_EQ(s.mnc, 1);
    EXPECT_EQ(s.tac, 0x1A2B);
    EXPECT_EQ(s.earfcn, 6300);
    EXPECT_EQ(s.pci, 17);
    EXPECT_EQ(s.rsrp, -97);
    EXPECT_EQ(s.rsrq, -11);
    EXPECT_EQ(s.rssi, -68);
    EXPECT_EQ(s.srxlev, 25);
    // Kind 1 is the neighbour on the serving cell's own earfcn, 6300; kind 2 is the one on another
    // earfcn, 1300.
    const struct {
        uint8_t kind;
        uint16_t earfcn, pci;
        int16_t rsrp;
    } want[] = {{1, 6300, 42, -105}, {2, 1300, 7, -110}};
    for (size_t i = 0; i < 2; ++i) {
        OVRA_NET_LTE_NEIGHBOUR n{};
        // Entry 0 is the serving cell, so neighbour i sits at i + 1.
        memcpy(&n, items[i + 1].record.data(), sizeof n);
        EXPECT_EQ(items[i + 1].kind, 1);
        EXPECT_EQ(n.kind, want[i].kind);
        EXPECT_EQ(n.earfcn, want[i].earfcn);
        EXPECT_EQ(n.pci, want[i].pci);
        EXPECT_EQ(n.rsrp, want[i].rsrp);
    }
    // A changed measurement shows in the next list; the old list is gone.
    ASSERT_TRUE(modem_nas_ctl_set_cell_meas(1, -90, -8, -60, 30));
    // Index 1 is the neighbour with pci 42. Its rsrp was -105 in the first list and must read -90
    // in the one asked for here.
    ASSERT_EQ(ovra_net_get_current_cell_list(h), 1);
    next(h, OVRA_NET_EV_CELL_LIST);
    OVRA_NET_LTE_NEIGHBOUR n{};
    memcpy(&n, events().cell_items[1].record.data(), sizeof n);
    EXPECT_EQ(n.rsrp, -90);
    // A cell list can be released by the caller and gives 1; the network list of the scan test
    // gives 0 for the same call.
    EXPECT_EQ(ovra_net_freeDataResponse(h, OVRA_NET_EV_CELL_LIST), 1);
    EXPECT_EQ(deinit_when_idle(h), 1);
}

TEST_F(NetModem, ScanListsCurrentAvailableAndForbiddenNetworks) {
    OVRA_NET_HANDLE h = open();
    ASSERT_EQ(ovra_net_get_available_nw_list(h), 1);
    // Three entries come from two scan sections: the registered network 00101 is listed first,
    // then 00102 and 00103.
    EXPECT_EQ(next(h, OVRA_NET_EV_NW_LIST).as<OVRA_NET_NW_LIST>().count, 3);
    auto &n = events().networks;
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[0].mnc, 1);
    // The status tells the entries apart: 2 is the current network, 3 a forbidden one (forbidden =
    // 1 in the scenario) and 1 one that is merely available.
    EXPECT_EQ(n[0].status, 2);
    EXPECT_EQ(n[0].rat, OVRA_NET_RAT_LTE_1);
    EXPECT_EQ(n[1].mnc, 2);
    EXPECT_EQ(n[1].status, 3);
    EXPECT_EQ(n[2].mnc, 3);
    EXPECT_EQ(n[2].status, 1);
    // The rat follows the scan entry's act = 9, not the rat of the current network.
    EXPECT_EQ(n[2].rat, OVRA_NET_RAT_LTE_3);
    EXPECT_EQ(ovra_net_freeDataResponse(h, OVRA_NET_EV_NW_LIST), 0);  // kept until the next scan
    EXPECT_EQ(deinit_when_idle(h), 1);
}

class ForbiddenCurrent : public NetModem {
    // This calls start() instead of NetModem::SetUp(), which would start the modem on kScenario.
    // The same PLMN is both the registered network and a forbidden scan entry.
    void SetUp() override { start("[network]\nplmn = 00101\n[scan.1]\nplmn = 00101\nforbidden = 1\n"); }
};

TEST_F(ForbiddenCurrent, ANetworkThatIsCurrentAndForbiddenIsForbidden) {
    OVRA_NET_HANDLE h = open();
    ASSERT_EQ(ovra_net_get_available_nw_list(h), 1);
    next(h, OVRA_NET_EV_NW_LIST);
    // The two mentions of 00101 must merge into one entry, and forbidden (3) wins over current
    // (2).
    ASSERT_EQ(events().networks.size(), 1u);
    EXPECT_EQ(events().networks[0].status, 3);
    ovra_net_deinit(h);
}

TEST_F(NetModem, SetModePreferenceIsAnsweredAndIndicated) {
    OVRA_NET_HANDLE h = open(), quiet = open();
    ASSERT_EQ(ovra_net_enable_ind(h, OVRA_NET_MODE_PREFERENCE_IND, 1), 1);
    OVRA_NET_MODE_PREFERENCE_INPUT in{28, 3};
    ASSERT_EQ(ovra_net_set_mode_preference(h, &in), 1);
    // The answer and the indication are separate events. next() selects by id, so this passes
    // whichever of them is recorded first.
    auto set = next(h, OVRA_NET_EV_MODE_PREFERENCE_SET).as<OVRA_NET_SET_RESULT>();
    EXPECT_EQ(set.error, 0);
    EXPECT_EQ(set.done, 1);
    auto ind = next(h, OVRA_NET_MODE_PREFERENCE_IND).as<OVRA_NET_MODE_PREFERENCE>();
    EXPECT_EQ(ind.error, 0);
    EXPECT_EQ(ind.selected, 28);
    EXPECT_EQ(ind.ciot, 3);
    // Looks at the modem's own selection state, so the setting is known to have arrived there and
    // not just to have been echoed back.
    EXPECT_EQ(modem_nas_ctl_sys_sel().acq_order, (std::vector<uint8_t>{11, 10}));

    // The preference belongs to the modem, not to the handle: quiet reads what h has set, yet gets
    // no indication because it never enabled one.
    ASSERT_EQ(ovra_net_get_mode_preference(quiet), 1);
    auto got = next(quiet, OVRA_NET_EV_MODE_PREFERENCE).as<OVRA_NET_MODE_PREFERENCE>();
    EXPECT_EQ(got.selected, 28);
    EXPECT_EQ(got.ciot, 3);
    EXPECT_EQ(events().count(quiet, OVRA_NET_MODE_PREFERENCE_IND), 0);

    // Only E-UTRAN and the four CIoT preferences can be set.
    for (auto bad : {OVRA_NET_MODE_PREFERENCE_INPUT{12, 0}, OVRA_NET_MODE_PREFERENCE_INPUT{30, 0},
                     OVRA_NET_MODE_PREFERENCE_INPUT{28, 4}})
        EXPECT_EQ(ovra_net_set_mode_preference(h, &bad), -1);
    EXPECT_EQ(ovra_net_set_mode_preference(h, nullptr), -1);
    ovra_net_deinit(h);
    ovra_net_deinit(quiet);
}

TEST_F(NetModem, EdrxSettingsRoundTripPerLteSubMode) {
    OVRA_NET_HANDLE h = open();
    ASSERT_EQ(ovra_net_set_edrx_info(h, 10, 0x35, 1), 1);
    auto set = next(h, OVRA_NET_EV_EDRX_SET).as<OVRA_NET_SET_RESULT>();
    EXPECT_EQ(set.done, 1);
    ASSERT_EQ(ovra_net_get_edrx_info(h, 10), 1);
    auto e = next(h, OVRA_NET_EV_EDRX_INFO).as<OVRA_NET_EDRX_INFO>();
    EXPECT_EQ(e.rat, 10);
    EXPECT_EQ(e.value, 0x35);
    EXPECT_EQ(e.enabled, 1);
    ASSERT_EQ(ovra_net_get_edrx_info(h, 11), 1);  // the other sub-mode keeps the scenario's
    e = next(h, OVRA_NET_EV_EDRX_INFO).as<OVRA_NET_EDRX_INFO>();
    EXPECT_EQ(e.rat, 11);
    EXPECT_EQ(e.enabled, 0);
    // A RAT without eDRX is refused by the modem: the failure comes as the event.
    ASSERT_EQ(ovra_net_set_edrx_info(h, 5, 0x35, 1), 1);
    // The call above still returned 1, which means only that the request was sent. The verdict is
    // in the record: error 1 and done 0, against done 1 for the accepted setting.
    set = next(h, OVRA_NET_EV_EDRX_SET).as<OVRA_NET_SET_RESULT>();
    EXPECT_EQ(set.error, 1);
    EXPECT_EQ(set.done, 0);
    ovra_net_deinit(h);
}

TEST_F(NetModem, BridgeSettingsParseTheModemsAnswers) {
    OVRA_NET_HANDLE h = open();
    OVRA_NET_BANDS b{};
    ASSERT_EQ(ovra_net_get_current_bands(h, &b), 1);
    // Band n is bit n - 1 of the mask, so band 20 is bit 19.
    EXPECT_NE(b.iot1 & (1ull << 19), 0u);  // band 20
    OVRA_NET_BANDS s{};
    ASSERT_EQ(ovra_net_get_supported_bands(h, &s), 1);
    EXPECT_NE(s.third, 0u);
    uint8_t band = 0;
    ASSERT_EQ(ovra_net_get_lte_band_from_channel(h, 6300, &band), 1);
    EXPECT_EQ(band, 20);
    // A channel that maps to no band is 0, a failed query. Arguments that make no sense, such as
    // the reversed range below, give -1.
    EXPECT_EQ(ovra_net_get_lte_band_from_channel(h, 999999, &band), 0);
    OVRA_NET_CHANNELS ch{};
    OVRA_NET_BAND_RANGE r{20, 20};
    ASSERT_EQ(ovra_net_get_channels_from_lte_bands(h, &r, &ch), 1);
    // Band 20 spans channels 6150 to 6449, which agrees with 6300 having been mapped to band 20
    // above.
    EXPECT_EQ(ch.low, 6150u);
    EXPECT_EQ(ch.high, 6449u);
    OVRA_NET_BAND_RANGE reversed{20, 3};
    EXPECT_EQ(ovra_net_get_channels_from_lte_bands(h, &reversed, &ch), -1);

    // 0x1F7 is 503, the highest physical cell id LTE has, so the round trip also covers the top of
    // the range and a value wider than one byte.
    OVRA_NET_EARFCN_LOCK lock{6300, 0x1F7}, got{};
    ASSERT_EQ(ovra_net_set_lte_earfcn_lock(h, &lock), 1);
    ASSERT_EQ(ovra_net_get_lte_earfcn_lock(h, &got), 1);
    EXPECT_EQ(got.earfcn, 6300u);
    EXPECT_EQ(got.pci, 0x1F7);

    // With 0 as the second argument the call sets a value, with 1 it reads into a pointer. 0 and
    // 1801 lie just outside the accepted range. They are tried first so that the read below also
    // shows that a refused value isn't stored.
    for (uint32_t v : {0u, 1801u}) EXPECT_EQ(ovra_net_bsr_config(h, 0, v), 0);
    uint32_t bsr = 0;
    EXPECT_EQ(ovra_net_bsr_config(h, 1, &bsr), -3);  // never set: "N/A"
    EXPECT_EQ(ovra_net_bsr_config(h, 0, 1800u), 1);
    EXPECT_EQ(ovra_net_bsr_config(h, 1, &bsr), 1);
    EXPECT_EQ(bsr, 1800u);
    EXPECT_EQ(ovra_net_bsr_config(h, 2, 0u), -1);
    ovra_net_deinit(h);
}

TEST_F(NetModem, BadHandlesAndClassesAreRefused) {
    OVRA_NET_HANDLE h = open();
    // A class that can't be enabled gives 0 on a live handle; a bad handle gives -1.
    EXPECT_EQ(ovra_net_enable_ind(h, 5, 1), 0);
    EXPECT_EQ(ovra_net_enable_ind(nullptr, 7, 1), -1);
    // No scan has run on this handle, so there is no list to release.
    EXPECT_EQ(ovra_net_freeDataResponse(h, OVRA_NET_EV_NW_LIST), 0);
    EXPECT_EQ(ovra_net_conf(h, 1, 2), 0);
    ASSERT_EQ(deinit_when_idle(h), 1);
    // The handle is gone: every call refuses it instead of touching it.
    EXPECT_EQ(ovra_net_get_reg_status_info(h), -1);
    EXPECT_EQ(ovra_net_get_signal_info(h), -1);
    EXPECT_EQ(ovra_net_enable_ind(h, 7, 1), -1);
    EXPECT_EQ(ovra_net_conf(h, 1, 1), -1);
    // Unlike the other calls, deinit answers 0 for a handle that is gone, the same as for a busy
    // one. deinit_when_idle() would therefore run through all its retries here.
    EXPECT_EQ(ovra_net_deinit(h), 0);
    // Starts as a non-null value so that the null checked below proves that the failed init
    // cleared it.
    OVRA_NET_HANDLE out = reinterpret_cast<OVRA_NET_HANDLE>(1);
    EXPECT_EQ(ovra_net_init(&out, nullptr, nullptr), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ovra_net_init(nullptr, NetEvents::callback, nullptr), -1);
}

TEST_F(NetModem, AsynchronousSwitchAnswersWithEvent10) {
    OVRA_NET_HANDLE h = open();
    // Operation 1 sets the switch and takes a value; operation 2 reads it back through a pointer.
    ASSERT_EQ(ovra_net_conf(h, 1, 1), 1);
    uint8_t mode = 0;
    ASSERT_EQ(ovra_net_conf(h, 2, &mode), 1);
    EXPECT_EQ(mode, 1);
    ASSERT_EQ(ovra_net_enable_ind(h, OVRA_NET_REG_STATUS_IND, 1), 1);
    // With the switch on, the 1 returned by enable_ind means accepted, and the outcome arrives
    // here. Waiting for it before changing the registration makes sure that the indication is
    // already enabled.
    auto r = next(h, OVRA_NET_EV_ENABLE_IND).as<OVRA_NET_SET_RESULT>();
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.done, 1);
    modem_ctl_set_registration(2);
    EXPECT_EQ(next(h, OVRA_NET_REG_STATUS_IND).as<OVRA_NET_REG_STATUS>().reg_status, 2);
    ovra_net_deinit(h);
}

class SilentModem : public NetModem {
   protected:
    void SetUp() override {
        // At 20 times the speed, a 10 s kernel time-out ends after about 0.5 s. The waits in
        // next() use the standard clock and are not scaled.
        kernel_set_time_scale(20);  // the bounds are seconds of kernel time
        NetModem::SetUp();
    }
};

TEST_F(SilentModem, ASilentModemGivesFailuresNotBlockedCallers) {
    OVRA_NET_HANDLE h = open();
    // Muted only after open(), so the handle is set up while the service still answers.
    modem_ctl_mute_service(QMI_SVC_NAS, true);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(ovra_net_get_signal_info(h), 0);  // its RAT query is never answered
    EXPECT_EQ(ovra_net_enable_ind(h, OVRA_NET_REG_STATUS_IND, 1), 0);
    // Unlike the two calls above, this one doesn't wait for the modem: it is accepted with 1 and
    // its failure arrives later as an event.
    ASSERT_EQ(ovra_net_get_reg_status_info(h), 1);
    EXPECT_EQ(ovra_net_deinit(h), 0);  // a request is pending: refused, handle kept
    NetEvent e =
        next(h, OVRA_NET_EV_NONE, 30s);  // the answer's 10 s time-out, with room for a loaded machine
    // A request that timed out is reported without a record: size 0 and no data.
    EXPECT_EQ(e.size, 0);
    EXPECT_TRUE(e.data.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);  // bounded, not a speed check
    modem_ctl_mute_service(QMI_SVC_NAS, false);
    ASSERT_EQ(ovra_net_get_reg_status_info(h), 1);  // still usable
    next(h, OVRA_NET_EV_REG_STATUS);
    EXPECT_EQ(deinit_when_idle(h), 1);
}

// The handle is kept on purpose: the process ends with one request timed out
// and one still waiting, and must exit without touching freed bookkeeping.
TEST_F(SilentModem, AnUnreleasedHandleWithUnansweredRequestsExitsCleanly) {
    OVRA_NET_HANDLE h = open();
    modem_ctl_mute_service(QMI_SVC_NAS, true);
    ASSERT_EQ(ovra_net_get_reg_status_info(h), 1);
    // Proves that the first request has timed out. The second is sent while the service is still
    // muted and is left waiting, which is why deinit answers 0.
    EXPECT_EQ(next(h, OVRA_NET_EV_NONE, 10s).size, 0);
    ASSERT_EQ(ovra_net_get_reg_status_info(h), 1);
    EXPECT_EQ(ovra_net_deinit(h), 0);
}

}  // namespace
