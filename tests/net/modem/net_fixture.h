/*
 * Starts a modem for each test from a scenario file in a fresh temporary directory, and turns the
 * library's callbacks into events that a test can wait for. Handles from open() share one
 * recorder, which copies a record while the callback runs and queues it; next() then takes the
 * first match for a handle and event id and leaves the others queued. Cell and network lists are
 * also copied entry by entry, a new list replacing the last. The recorder outlives the tests, so
 * start() empties its queue.
 */
#pragma once

// The simulated modem started on a scenario, without the rest of the firmware,
// and a recorder of network events: the network family talks to the modem
// exactly as on the module.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "ovra/ovra_net.h"
#include "platform/kernel/kernel.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_nas.h"
#include "platform/qmi/qmi.h"

using namespace std::chrono_literals;

struct NetEvent {
    void *handle;
    uint32_t event;
    uint16_t size;
    std::vector<uint8_t> data;  // copy of the record
    // Copies no more than both sides hold: a short record leaves the rest of T zero, and an event
    // without data gives a zeroed T. Pointers inside the record still lead to the handle's memory.
    template <typename T>
    T as() const {
        T t{};
        memcpy(&t, data.data(), std::min(sizeof t, data.size()));
        return t;
    }
};

// Events of every handle, in arrival order.
class NetEvents {
   public:
    static NetEvents &get() {
        static NetEvents e;
        return e;
    }
    static void callback(void *h, uint32_t event, uint16_t size, void *data, void *) {
        get().add(h, event, size, data);
    }
    void add(void *h, uint32_t event, uint16_t size, void *data) {
        NetEvent e{h, event, size, {}};
        if (data) e.data.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
        // One lock covers the list copies and the queue, and the event is queued last, so a waiter
        // that gets a list event finds the list already filled.
        std::lock_guard lk(m_);
        // Lists are read while the record is still the handle's.
        if (event == OVRA_NET_EV_NW_LIST && data) copy_networks(*static_cast<OVRA_NET_NW_LIST *>(data));
        if (event == OVRA_NET_EV_CELL_LIST && data) copy_cells(*static_cast<OVRA_NET_CELL_LIST *>(data));
        list_.push_back(std::move(e));
        cv_.notify_all();
    }
    // Waits for the next event of the handle (any event when want < 0).
    bool wait(void *h, int want, NetEvent &out, std::chrono::milliseconds t = 5s) {
        std::unique_lock lk(m_);
        // The predicate is tried before sleeping as well, so an event that came earlier is found.
        // A match is removed from the queue; on time-out, out stays as it was.
        return cv_.wait_for(lk, t, [&] {
            for (size_t i = 0; i < list_.size(); ++i)
                if (list_[i].handle == h && (want < 0 || list_[i].event == uint32_t(want))) {
                    out = list_[i];
                    list_.erase(list_.begin() + long(i));
                    return true;
                }
            return false;
        });
    }
    int count(void *h, uint32_t event) {
        std::lock_guard lk(m_);
        int n = 0;
        // Events already taken by wait() are no longer in the queue and don't count.
        for (auto &e : list_) n += e.handle == h && e.event == event;
        return n;
    }
    void clear() {
        std::lock_guard lk(m_);
        // Only the queue is emptied; cell_items and networks keep the last lists.
        list_.clear();
    }

    struct Cell {
        uint8_t kind, rat, layout;
        std::vector<uint8_t> record;
    };
    std::vector<Cell> cell_items;
    std::vector<OVRA_NET_NW_ENTRY> networks;

   private:
    void copy_networks(const OVRA_NET_NW_LIST &l) {
        networks.clear();
        // The entries are copied with their next pointers, which still lead into the handle's
        // list. Walk the vector instead.
        for (auto *e = l.list; e; e = e->next) networks.push_back(*e);
    }
    void copy_cells(const OVRA_NET_CELL_LIST &l) {
        cell_items.clear();
        for (auto *i = l.list; i; i = i->next)
            cell_items.push_back({i->kind, i->rat, i->layout,
                                  std::vector<uint8_t>(static_cast<uint8_t *>(i->record),
                                                       static_cast<uint8_t *>(i->record) + i->size)});
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<NetEvent> list_;
};

constexpr const char *kScenario = R"([network]
plmn = 00101
[cell]
tac = 1A2B
ci = 01A2D001
earfcn = 6300
pci = 17
rsrp = -97
rsrq = -11
rssi = -68
srxlev = 25
[cell.2]
earfcn = 6300
pci = 42
rsrp = -105
rsrq = -14
rssi = -75
srxlev = 12
[cell.3]
earfcn = 1300
pci = 7
rsrp = -110
rsrq = -16
rssi = -80
srxlev = 5
[signal]
rssi = -71
rsrp = -96
rsrq = -9
snr = 14
[scan.1]
plmn = 00102
forbidden = 1
[scan.2]
plmn = 00103
act = 9
)";

class NetModem : public testing::Test {
   protected:
    void SetUp() override { start(kScenario); }
    void start(const std::string &scenario) {
        char tmpl[] = "/tmp/net_modem_XXXXXX";
        // mkdtemp writes the final name into its argument, hence the array instead of a string
        // literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // modem_start() reads it.
        std::ofstream(root_ + "/scenario.ini") << scenario;
        modem_set_state_dir((root_ + "/modem").c_str());
        ASSERT_EQ(modem_start((root_ + "/scenario.ini").c_str()), 0);
        NetEvents::get().clear();
    }
    void TearDown() override {
        // The modem's state directory lies under root_, so the modem stops before the tree is
        // removed.
        modem_stop();
        std::filesystem::remove_all(root_);
    }
    OVRA_NET_HANDLE open() {
        OVRA_NET_HANDLE h = nullptr;
        // EXPECT, because ASSERT can't be used in a function that returns a value. After a failure
        // the test goes on with whatever h holds.
        EXPECT_EQ(ovra_net_init(&h, NetEvents::callback, nullptr), 1);
        return h;
    }
    NetEvent next(OVRA_NET_HANDLE h, int event, std::chrono::milliseconds t = 5s) {
        NetEvent e{};
        // On time-out the test is marked failed but continues with an empty event, whose as<T>()
        // is all zero.
        EXPECT_TRUE(NetEvents::get().wait(h, event, e, t)) << "no event " << event;
        return e;
    }
    NetEvents &events() { return NetEvents::get(); }
    std::string root_;
};
