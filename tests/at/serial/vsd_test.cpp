// Virtual serial devices: driver side, pending controls, modem-facing end.
#include "at/serial/vsd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "at/engine/atp_routing.h"
#include "at/serial/at_pipe.h"
#include "at/serial/hw_asc.h"
#include "platform/serial/serial.h"
#include "platform/serial/smd.h"

namespace {

// Drives the virtual serial devices from both ends and then the routing that puts AT ports on top
// of them. The modem end is an smd port whose received bytes collect in _modem_got; the engine end
// is the m2m_vsd calls, whose control and transmit callbacks record into the other variables here.
// Bytes written by the modem wait in a queue until the engine takes them out, while bytes from the
// engine go to modem_rx. The routing tests at the end replace the devices with a recording pipe
// and share the state of AT port 5, so they must detach it when done.
std::mutex _m;
std::string _modem_got;
std::vector<uint32_t> _offered;
std::atomic<int> _tx_signals{0};

// Takes the same mutex under which the tests read _modem_got, so a test must not hold it during a
// call that can deliver data here.
void modem_rx(smd_port *, const uint8_t *data, size_t len, void *) {
    std::lock_guard<std::mutex> g(_m);
    _modem_got.append(reinterpret_cast<const char *>(data), len);
}

// Records what the engine's control callback is offered; handles nothing.
int record_ctl(uint8_t, uint32_t cmd, uint32_t, void *) {
    _offered.push_back(cmd);
    return -1;
}

void tx_signal(uint8_t) {
    _tx_signals++;
}

class Vsd : public testing::Test {
   protected:
    void SetUp() override {
        // The static initialiser registers the driver once per process, however many tests use the
        // fixture; the comma expression only gives it a value to store.
        static bool once = (m2m_vsd_driver_init(sio_register_driver), true);
        (void)once;
        _offered.clear();
        _modem_got.clear();
        _tx_signals = 0;
    }
    // Devices outlive a single test, so each port still listed is closed here to let the next test
    // open the same device.
    void TearDown() override {
        for (smd_port *p : ports) smd_port_close(p);
    }
    smd_port *open_dev(int n, size_t limit = 0) {
        smd_port *p = smd_port_open(SMD_VSD_PORT(n), modem_rx, nullptr, nullptr, limit);
        // Only successful opens are listed, so TearDown never closes a null port.
        if (p) ports.push_back(p);
        return p;
    }
    std::vector<smd_port *> ports;
};

TEST_F(Vsd, OpenRefusals) {
    sio_open_rec rec{};
    rec.stream_type = SIO_STREAM_RXTX;
    rec.rx_fn = [](sio_item *p, void *) { sio_packet_free(&p); };
    // 0x1C05 is one past the last device port, 0x1C04; the other two lie outside that block of
    // numbers altogether.
    for (uint16_t bad : {0x1C05, 0x1D00, 0x0101}) {
        rec.port_id = bad;
        EXPECT_EQ(m2m_vsd_open(&rec), 1) << std::hex << bad;
    }
    ASSERT_NE(open_dev(0), nullptr);
    rec.port_id = SMD_VSD_PORT(0);
    EXPECT_EQ(m2m_vsd_open(&rec), 1);  // already open
    EXPECT_EQ(smd_port_open(SMD_VSD_PORT(0), modem_rx, nullptr, nullptr, 0), nullptr);
}

TEST_F(Vsd, StreamModeWithoutPoolFailsAndLeavesDeviceClosed) {
    sio_open_rec rec{};
    rec.stream_type = SIO_STREAM_RXTX;
    rec.stream_mode = 7;
    rec.port_id = SMD_VSD_PORT(1);
    rec.rx_fn = [](sio_item *p, void *) { sio_packet_free(&p); };
    // A failure during the open answers 255, unlike the 1 of the refusals above.
    EXPECT_EQ(m2m_vsd_open(&rec), 255);
    uint16_t port;
    EXPECT_EQ(m2m_vsd_get_linked_phy_dev(1, &port, nullptr), 0);  // still closed
    EXPECT_NE(open_dev(1), nullptr);                              // and RX was reset
}

struct PendingCase {
    std::vector<uint32_t> sent;
    uint16_t link_to;
    std::vector<uint32_t> replayed;
};

// Before a device is linked, its controls are held and offered to the engine only at the link. Of
// an opposing pair the later one survives: 3 then 4 replays just 4, and 4 then 3 just 3. Which
// controls survive also depends on the kind of port linked to, so the cases vary link_to.
TEST_F(Vsd, HeldControlsCancelInPairsAndReplayOnLink) {
    const PendingCase cases[] = {
        {{3, 4}, SIO_PORT_USB_MDM, {4}},
        {{4, 3}, SIO_PORT_USB_MDM, {3}},
        {{10, 11}, SIO_PORT_USB_MDM, {11}},
        {{14, 0}, SIO_PORT_UART_MAIN, {0}},                 // 14 dropped for a UART
        {{50, 84, 1}, SIO_PORT_USB_MDM, {1}},               // 50 and 84 dropped for others
        {{51}, SIO_PORT_USB_MDM, {}},                       // a query answered at once
        {{96, 200, 0xFFFFFFFF, 5}, SIO_PORT_USB_MDM, {5}},  // beyond the held set: ignored
    };
    for (const auto &c : cases) {
        smd_port *p = open_dev(2);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(m2m_vsd_register_dcd_ioctl_cb(2, record_ctl), 1);
        // Control 51 is handed the address of a pointer to the answer byte, hence the extra level
        // through pa.
        uint8_t answer = 0, *pa = &answer;
        for (uint32_t cmd : c.sent) smd_port_ioctl(p, cmd, cmd == 51 ? static_cast<void *>(&pa) : nullptr);
        if (c.sent == std::vector<uint32_t>{51}) {
            EXPECT_EQ(answer, 1);
        }
        // Cleared just before the link, so the comparison sees only what the link itself replays
        // and not what was offered while sending.
        _offered.clear();
        ASSERT_EQ(m2m_vsd_link_phy_dev(2, c.link_to, 0xFFFFFFFFu), 1);
        EXPECT_EQ(_offered, c.replayed) << "first sent " << c.sent[0];
        EXPECT_EQ(m2m_vsd_link_phy_dev(2, c.link_to, 0), 0);  // already linked
        smd_port_close(p);
        // The port was closed by hand so that the next case can reopen device 2; leaving it in the
        // list would make TearDown close it a second time.
        ports.pop_back();
    }
}

TEST_F(Vsd, ModemWritesAreQueuedSignalledAndTakenOut) {
    smd_port *p = open_dev(0, 100);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(m2m_vsd_register_tx_cb(0, tx_signal), 1);
    std::string big(250, 'x');
    // A write larger than the queue is taken in part; the rest is the caller's.
    EXPECT_EQ(smd_port_write(p, big.data(), big.size()), 100);
    // The queue is at its limit of 100, so nothing is accepted, and the write that adds nothing
    // raises no further signal.
    EXPECT_EQ(smd_port_write(p, big.data(), big.size()), 0);
    EXPECT_EQ(_tx_signals.load(), 1);
    EXPECT_EQ(m2m_vsd_tx_pending(0), 100);
    uint8_t buf[300];
    EXPECT_EQ(m2m_vsd_tx_usr_data(0, buf, 60), 60);
    // 60 of the 100 bytes are already out, so the larger buffer gets the remaining 40 and the next
    // call 0.
    EXPECT_EQ(m2m_vsd_tx_usr_data(0, buf, sizeof buf), 40);
    EXPECT_EQ(m2m_vsd_tx_usr_data(0, buf, sizeof buf), 0);
    // Taking bytes out frees the room again: after 60 + 40 the full 100 fit once more.
    EXPECT_EQ(smd_port_write(p, big.data(), 100), 100);

    EXPECT_EQ(m2m_vsd_rx_usr_data(0, reinterpret_cast<const uint8_t *>("AT\r"), 3), 3);
    std::lock_guard<std::mutex> g(_m);
    EXPECT_EQ(_modem_got, "AT\r");
}

TEST_F(Vsd, DevicesAreAPipeToTheModem) {
    smd_port *p = open_dev(1);
    ASSERT_NE(p, nullptr);
    const AtPipeOps *pipe = m2m_vsd_pipe();
    EXPECT_EQ(at_pipe_write(pipe, 1, "ATI\r", 4), 4);
    {
        // The inner block releases the mutex before the port is used again, since modem_rx locks
        // it too and std::mutex can't be locked twice by one thread.
        std::lock_guard<std::mutex> g(_m);
        EXPECT_EQ(_modem_got, "ATI\r");
    }
    EXPECT_EQ(smd_port_write(p, "\r\nOK\r\n", 6), 6);
    EXPECT_EQ(at_pipe_rx_ready(pipe, 1), 6);
    // Zero-filled because the read delivers 6 bytes without a terminator, and the string
    // comparison below needs one.
    char buf[16] = {};
    EXPECT_EQ(at_pipe_read(pipe, 1, buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "\r\nOK\r\n");
    EXPECT_EQ(at_pipe_rx_ready(pipe, 1), 0);
}

TEST_F(Vsd, FlushCompletesOnceTheEngineTookEverything) {
    sio_wmq q{};
    sio_wmq_init(&q, 0);
    sio_open_rec rec{};
    rec.stream_type = SIO_STREAM_RXTX;
    rec.port_id = SMD_VSD_PORT(3);
    rec.tx_queue = &q;
    rec.rx_fn = [](sio_item *pk, void *) { sio_packet_free(&pk); };
    sio_stream_id s = sio_open(&rec);
    ASSERT_NE(s, SIO_NO_STREAM_ID);
    sio_transmit(s, sio_packet_from_bytes(DSM_DS_SMALL_ITEM_POOL, "OK", 2));
    std::atomic<int> done{0};
    auto cb = [](void *u) { static_cast<std::atomic<int> *>(u)->fetch_add(1); };
    // Two bytes are still queued, so the callback is put off; it runs inside the
    // m2m_vsd_tx_usr_data call below that empties the queue, with no thread involved.
    sio_flush_tx(s, cb, &done);
    EXPECT_EQ(done.load(), 0);
    uint8_t buf[8];
    EXPECT_EQ(m2m_vsd_tx_usr_data(3, buf, sizeof buf), 2);
    EXPECT_EQ(done.load(), 1);
    sio_flush_tx(s, cb, &done);  // nothing queued: at once
    EXPECT_EQ(done.load(), 2);
    sio_close(s, nullptr, nullptr);
    // The stream uses this queue, so it is destroyed only after the stream is closed.
    sio_wmq_destroy(&q);
}

TEST_F(Vsd, TransmitOnReceiveOnlyDeviceIsNotSignalled) {
    sio_open_rec rec{};
    rec.stream_type = SIO_STREAM_RX_ONLY;
    rec.port_id = SMD_VSD_PORT(4);
    rec.rx_fn = [](sio_item *pk, void *) { sio_packet_free(&pk); };
    sio_stream_id s = sio_open(&rec);
    ASSERT_NE(s, SIO_NO_STREAM_ID);
    // A device without a transmit direction refuses the callback, and what is sent on it anyway
    // doesn't stay queued.
    EXPECT_EQ(m2m_vsd_register_tx_cb(4, tx_signal), 0);
    sio_transmit(s, sio_packet_from_bytes(DSM_DS_SMALL_ITEM_POOL, "x", 1));
    EXPECT_EQ(_tx_signals.load(), 0);
    EXPECT_EQ(m2m_vsd_tx_pending(4), 0);
    sio_close(s, nullptr, nullptr);
}

// A port number is 0x1C00 plus the device number, valid for devices 0 to 4: 0x1C04 gives 4, and
// device 2 gives 0x1C02.
TEST(VsdIds, PortAndDeviceNumbers) {
    uint8_t dev = 9;
    uint16_t port = 0;
    EXPECT_EQ(m2m_vsd_port2dev_id(0x1C04, &dev), 1);
    EXPECT_EQ(dev, 4);
    EXPECT_EQ(m2m_vsd_port2dev_id(0x1C05, &dev), 0);
    EXPECT_EQ(m2m_vsd_dev2port_id(2, &port), 1);
    EXPECT_EQ(port, 0x1C02);
    EXPECT_EQ(m2m_vsd_dev2port_id(5, &port), 0);
    EXPECT_EQ(m2m_vsd_dev_count(), 5);
    uint32_t mp = 0;
    EXPECT_EQ(m2m_vsd_vsd2smd(1, &mp), 1);
    EXPECT_EQ(mp, SMD_MODEM_PORT(1));
}

// The negative codes differ by call. For the queue and write calls -1 is a port out of range and
// -2 an unbound one; VSD_Ioctl uses -2 and -3 for these, and -4 for an instance with no pipe. Out
// of range still counts as drained.
TEST(AtPortRouting, RangeAndClassResults) {
    EXPECT_EQ(VSD_TxQueued(0), -1);
    EXPECT_EQ(VSD_TxQueued(8), -1);
    EXPECT_EQ(VSD_TxQueued(3), -2);  // unbound
    EXPECT_EQ(VSD_TxDrained(9), 1);
    EXPECT_EQ(VSD_Write(8, "x", 1), -1);
    EXPECT_EQ(VSD_Write(3, "x", 1), -2);
    EXPECT_EQ(VSD_Ioctl(0, 0, 0, nullptr), -2);
    EXPECT_EQ(VSD_Ioctl(3, 0, 0, nullptr), -3);
    ASSERT_EQ(VSD_Reattach(5, 6), 0);  // an application instance
    EXPECT_EQ(VSD_Ioctl(5, 0, 0, nullptr), -4);
    EXPECT_EQ(VSD_Write(5, "x", 1), 0);  // no instance writer plugged in
    ASSERT_EQ(VSD_Reattach(6, 15), -2);
    uint8_t idx = 0;
    // The index is relative to the kind of port: 14 is index 4 among the mux ports and 10 is index
    // 5 among the application instances, while 11 is no longer one of those.
    EXPECT_EQ(tal_port_is_cmux(14, &idx), 1);
    EXPECT_EQ(idx, 4);
    EXPECT_EQ(tal_port_is_ati(11, &idx), 0);
    EXPECT_EQ(tal_port_is_ati(10, &idx), 1);
    EXPECT_EQ(idx, 5);
    EXPECT_EQ(tal_port_is_uart(3, nullptr), 0);
    EXPECT_EQ(tal_port_is_usb(3, nullptr), 1);
    EXPECT_EQ(atp_instance_ctx_get(5), nullptr);
}

// A kind of port is one pipe: every VSD call on an AT port attached to it
// reaches that pipe with the port's index, and nothing once it is removed.
struct FakePipe {
    // Only write, read, control and attach are logged. The plain queries leave no entry, so the
    // test can call them freely without changing the expected list.
    static inline std::vector<std::string> calls;
    static inline std::string in = "abcdef";
    static void note(const std::string &c) { calls.push_back(c); }
    static int write(uint8_t i, const void *d, uint16_t n) {
        note("write " + std::to_string(i) + " " + std::string(static_cast<const char *>(d), n));
        return n;
    }
    // Takes bytes off the front of `in` and returns 0 once it is empty, which is what ends a
    // flush.
    static int read(uint8_t i, void *out, uint16_t n) {
        note("read " + std::to_string(i));
        size_t k = std::min<size_t>(n, in.size());
        memcpy(out, in.data(), k);
        in.erase(0, k);
        return static_cast<int>(k);
    }
    static int rx_ready(uint8_t) { return static_cast<int>(in.size()); }
    static int tx_queued(uint8_t) { return 7; }
    static int tx_room(uint8_t) { return 100; }
    static int control(uint8_t i, uint32_t req, uint16_t arg, void *) {
        note("control " + std::to_string(i) + " " + std::to_string(req) + " " + std::to_string(arg));
        return 0;
    }
    static int active() { return 1; }
    static void attach(uint8_t i, uint8_t at_port, uint32_t *link) {
        note("attach " + std::to_string(i) + " " + std::to_string(at_port));
        if (link) *link = 42;
    }
};

TEST(AtPortRouting, AnInstalledPipeCarriesEveryCallOfItsPorts) {
    // The entries are positional, so their order must follow the members of AtPipeOps; null stands
    // for a call this pipe doesn't offer.
    const AtPipeOps fake = {FakePipe::write,     FakePipe::read,    FakePipe::rx_ready,
                            FakePipe::tx_queued, FakePipe::tx_room, FakePipe::control,
                            FakePipe::active,    nullptr,           nullptr,
                            FakePipe::attach,    nullptr,           nullptr};
    // AT port 5 is still attached from the routing test above. It is detached before the fake goes
    // in, so the log starts with the attach to index 2.
    ASSERT_EQ(VSD_Reattach(5, 0), 0);
    at_pipe_install(AT_PIPE_ATI, &fake);
    ASSERT_EQ(VSD_Reattach(5, 7), 0);  // application instance index 2
    // The 42 was stored by the pipe's attach call through its link pointer, which leads to this
    // field.
    EXPECT_EQ(VSD_GetAtPort(5)->link_data, 42u);
    EXPECT_EQ(VSD_Write(5, "hi", 2), 2);
    EXPECT_EQ(VSD_RxCount(5), 6);
    char buf[4];
    EXPECT_EQ(VSD_Read(5, buf, 2), 2);
    EXPECT_EQ(VSD_TxSpace(5), 100);
    EXPECT_EQ(VSD_TxQueued(5), 7);
    EXPECT_EQ(VSD_TxDrained(5), 1);  // no idle call: counts as drained
    EXPECT_EQ(VSD_Ioctl(5, HW_ASC_IOCTL_SET_DCD, 1, nullptr), 0);
    EXPECT_EQ(VSD_IsMainOrMuxPort(5), 1);
    // Of the six bytes "abcdef" two were read above, so four are left. The flush needs two reads,
    // one for those four and one that returns 0; the 2 in "read 2" is the port index, not a count.
    EXPECT_EQ(VSD_FlushRx(5), 4);  // read until nothing is left
    // Moving to another instance first tells the old index that its AT port is 0, then gives index
    // 3 the port 5.
    ASSERT_EQ(VSD_Reattach(5, 8), 0);
    EXPECT_EQ(FakePipe::calls,
              (std::vector<std::string>{"attach 2 5", "write 2 hi", "read 2", "control 2 29 1", "read 2",
                                        "read 2", "attach 2 0", "attach 3 5"}));

    at_pipe_install(AT_PIPE_ATI, nullptr);
    EXPECT_EQ(VSD_Write(5, "x", 1), 0);
    EXPECT_EQ(VSD_RxCount(5), 0);
    EXPECT_EQ(VSD_IsMainOrMuxPort(5), 8);
    // Detached again so that AT port 5 is free for whatever runs next.
    ASSERT_EQ(VSD_Reattach(5, 0), 0);
}

}  // namespace
