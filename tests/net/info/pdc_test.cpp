// Modem configurations: listing, information and sorting, selection by index,
// the selected configuration, and the MBN list shared by every handle.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ovra/ovra_pdc.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_nas.h"

using namespace std::chrono_literals;

namespace {

// A received event, reduced to what the tests check. Whether there was a payload matters because a
// failure arrives without one.
struct Seen {
    uint32_t event;
    uint16_t size;
    bool has_data;
};
std::mutex _m;
std::condition_variable _cv;
// Shared by all handles, since the callback does not record which one an event belongs to. It also
// lives on between tests, so SetUp empties it.
std::vector<Seen> _seen;

void _cb(void *, uint32_t event, uint16_t size, void *data, void *) {
    std::lock_guard lk(_m);
    _seen.push_back({event, size, data != nullptr});
    _cv.notify_all();
}

class Pdc : public testing::Test {
   protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/pdc_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The state directory is set before the modem starts, and it is new for each test, so no
        // configuration selected by an earlier test is found.
        modem_set_state_dir((root_ + "/modem").c_str());
        ASSERT_EQ(modem_start(nullptr), 0);
        ASSERT_EQ(ovra_pdc_init(&h_, _cb, nullptr), 1);
        std::lock_guard lk(_m);
        _seen.clear();
    }
    void TearDown() override {
        // Gives requests that are still being answered a moment to finish, because deinit refuses
        // while there are some.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(ovra_pdc_deinit(h_), 1);
        modem_stop();
        std::filesystem::remove_all(root_);
    }
    // Waits up to 5 s for an event and takes it out of the list, so a second call for the same
    // number needs a second event. On a timeout the test is marked as failed but goes on, with
    // event 99 and no data.
    Seen wait(uint32_t event) {
        std::unique_lock lk(_m);
        Seen s{99, 0, false};
        EXPECT_TRUE(_cv.wait_for(lk, 5s,
                                 [&] {
                                     for (size_t i = 0; i < _seen.size(); ++i)
                                         if (_seen[i].event == event) {
                                             s = _seen[i];
                                             _seen.erase(_seen.begin() + long(i));
                                             return true;
                                         }
                                     return false;
                                 }))
            << "no event " << event;
        return s;
    }
    // Copies the descriptions while the list is locked, because another request can replace the
    // list as soon as the lock is given up. An entry without a description becomes an empty
    // string, and a missing list gives an empty result.
    std::vector<std::string> descs() {
        ovra_pdc_mbn_lock();
        std::vector<std::string> d;
        const OVRA_PDC_MBN_LIST *l = ovra_pdc_mbn_list();
        for (uint32_t i = 0; l && i < l->count; ++i)
            d.push_back(l->entries[i].desc ? l->entries[i].desc : "");
        ovra_pdc_mbn_unlock();
        return d;
    }
    // Asks for one entry at a time and waits for its answer, so each event is known to belong to
    // the request just made.
    void read_all_infos(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(ovra_pdc_get_config_info(h_, i), 1);
            wait(OVRA_PDC_EV_CONFIG_INFO);
        }
    }
    std::string root_;
    OVRA_PDC_HANDLE h_ = nullptr;
};

TEST_F(Pdc, SelectionNeedsAListAndAnIndexInIt) {
    // Without a list there is nothing an index could refer to, so both calls return 0 and send no
    // request that would need an answer.
    EXPECT_EQ(ovra_pdc_select_by_index(h_, 0), 0);
    EXPECT_EQ(ovra_pdc_get_config_info(h_, 0), 0);
    ASSERT_EQ(ovra_pdc_list_configs(h_), 1);
    EXPECT_TRUE(wait(OVRA_PDC_EV_CONFIG_LIST).has_data);
    // The modem's default list has three entries, so 3 is the first index past its end. A null
    // handle is told apart from this by -1.
    EXPECT_EQ(ovra_pdc_select_by_index(h_, 3), 0);
    EXPECT_EQ(ovra_pdc_select_by_index(nullptr, 0), -1);
}

TEST_F(Pdc, InformationOfEveryEntrySortsTheListByVersion) {
    ASSERT_EQ(ovra_pdc_list_configs(h_), 1);
    wait(OVRA_PDC_EV_CONFIG_LIST);
    ASSERT_EQ(ovra_pdc_get_config_info(h_, 0), 1);
    EXPECT_TRUE(wait(OVRA_PDC_EV_CONFIG_INFO).has_data);
    EXPECT_EQ(descs(), (std::vector<std::string>{"Default", "", ""}));  // unsorted while a version is 0
    ASSERT_EQ(ovra_pdc_get_config_info(h_, 1), 1);
    wait(OVRA_PDC_EV_CONFIG_INFO);
    ASSERT_EQ(ovra_pdc_get_config_info(h_, 2), 1);
    wait(OVRA_PDC_EV_CONFIG_INFO);
    // 0x..0102 < 0x..0105 < 0x..0203 (low 16 bits)
    EXPECT_EQ(descs(), (std::vector<std::string>{"Operator A", "Default", "Operator B"}));
    // A new list replaces the old one completely.
    ASSERT_EQ(ovra_pdc_list_configs(h_), 1);
    wait(OVRA_PDC_EV_CONFIG_LIST);
    // The descriptions are gone because a fresh list carries none; they come back as the
    // information of the entries is read again.
    EXPECT_EQ(descs(), (std::vector<std::string>{"", "", ""}));
}

TEST_F(Pdc, SeventeenConfigurationsAreNeverSorted) {
    std::vector<modem_pdc_config> many;
    // The versions fall from 0x100 to 0xF0, so sorting would turn the list around. C0 still in
    // front and C16 still at the end show that it was left alone.
    for (int i = 0; i < 17; ++i)
        many.push_back({"cfg." + std::to_string(i), "C" + std::to_string(i), uint32_t(0x100 - i)});
    modem_pdc_ctl_set_configs(many);
    ASSERT_EQ(ovra_pdc_list_configs(h_), 1);
    wait(OVRA_PDC_EV_CONFIG_LIST);
    read_all_infos(17);
    auto d = descs();
    ASSERT_EQ(d.size(), 17u);
    EXPECT_EQ(d.front(), "C0");
    EXPECT_EQ(d.back(), "C16");
}

TEST_F(Pdc, SelectedEntryBecomesPendingInTheList) {
    ASSERT_EQ(ovra_pdc_list_configs(h_), 1);
    wait(OVRA_PDC_EV_CONFIG_LIST);
    ASSERT_EQ(ovra_pdc_select_by_index(h_, 2), 1);
    EXPECT_TRUE(wait(OVRA_PDC_EV_SELECTION_DONE).has_data);
    EXPECT_EQ(modem_pdc_ctl_pending(), "cfg.operator.b");
    // Selecting by itself is not taken as proof for the list: this query fetches the active and
    // pending configuration, and the flags are checked after its answer has arrived.
    ASSERT_EQ(ovra_pdc_get_selected_config(h_), 1);
    EXPECT_TRUE(wait(OVRA_PDC_EV_SELECTED_CONFIG).has_data);
    ovra_pdc_mbn_lock();
    const OVRA_PDC_MBN_LIST *l = ovra_pdc_mbn_list();
    ASSERT_NE(l, nullptr);
    // Entry 0 stays active while entry 2 is pending, so the two flags can belong to different
    // entries at the same time.
    EXPECT_EQ(l->entries[0].active, 1u);
    EXPECT_EQ(l->entries[0].pending, 0u);
    EXPECT_EQ(l->entries[2].pending, 1u);
    ovra_pdc_mbn_unlock();
    // Nothing selected any more: every flag cleared.
    ASSERT_EQ(ovra_pdc_deactivate_config(h_), 1);
    wait(OVRA_PDC_EV_DEACTIVATION);
    ASSERT_EQ(ovra_pdc_get_selected_config(h_), 1);
    wait(OVRA_PDC_EV_SELECTED_CONFIG);
    ovra_pdc_mbn_lock();
    l = ovra_pdc_mbn_list();
    for (uint32_t i = 0; i < l->count; ++i) EXPECT_EQ(l->entries[i].active + l->entries[i].pending, 0u);
    ovra_pdc_mbn_unlock();
}

TEST_F(Pdc, AnUnknownSelectionIsAnsweredAsAFailure) {
    ASSERT_EQ(ovra_pdc_list_configs(h_), 1);
    wait(OVRA_PDC_EV_CONFIG_LIST);
    modem_pdc_ctl_set_configs({{"cfg.other", "Other", 1}});  // the modem forgot them
    // The call still returns 1, because the index exists in the list read earlier. That the modem
    // no longer knows the configuration comes out later, in the event.
    ASSERT_EQ(ovra_pdc_select_by_index(h_, 1), 1);
    Seen s = wait(OVRA_PDC_EV_SELECTION_DONE);
    EXPECT_FALSE(s.has_data);
    // With no data to describe, the size field is not zero here, so a callback must check the
    // pointer before it reads that many bytes.
    EXPECT_NE(s.size, 0);
}

// Runs two handles against the shared list: one keeps reading entries by index while the other has
// the list replaced over and over.
TEST_F(Pdc, TheSharedListSurvivesReadersWhileAnotherHandleReplacesIt) {
    OVRA_PDC_HANDLE other = nullptr;
    ASSERT_EQ(ovra_pdc_init(&other, _cb, nullptr), 1);
    ASSERT_EQ(ovra_pdc_list_configs(h_), 1);
    wait(OVRA_PDC_EV_CONFIG_LIST);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            // The results are ignored on purpose, as each call may meet the list in a different
            // state. The point is that the calls return and the thread can be joined.
            ovra_pdc_select_by_index(h_, 1);
            ovra_pdc_get_config_info(h_, 2);
        }
    });
    for (int i = 0; i < 200; ++i) ovra_pdc_list_configs(other);
    stop = true;
    reader.join();
    // Deinit refuses while the list requests are still being answered.
    int done = 0;
    // Tries again up to 500 times with pauses of 20 ms, about 10 s in all, which gives the 200
    // list requests time to be answered.
    for (int i = 0; i < 500 && done != 1; ++i) {
        done = ovra_pdc_deinit(other);
        if (done != 1) std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(done, 1);
}

}  // namespace
