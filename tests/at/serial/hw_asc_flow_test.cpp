// Inbound flow control of the serial-port layer against a driver of the
// test's own, which decides when the layer's requests land.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "at/serial/hw_asc.h"
#include "platform/serial/serial.h"

namespace {

using namespace std::chrono_literals;

sio_rx_fn _rx = nullptr;
void *_rx_user = nullptr;
std::atomic<bool> _inbound{true};
std::atomic<int> _stops{0};
std::future<size_t> _reader;

int fake_open(sio_open_rec *rec) {
    _rx = rec->rx_fn;
    _rx_user = rec->rx_user;
    return 0;
}
void fake_close(sio_stream_id, sio_port_id, sio_done_fn done, void *user) {
    if (done) done(user);
}
void fake_transmit(sio_stream_id, sio_port_id, sio_item *packet) {
    sio_packet_free(&packet);
}
void fake_flush(sio_stream_id, sio_port_id, sio_done_fn done, void *user) {
    if (done) done(user);
}

// The first stop request is slow: while it is on its way the host side reads
// everything, so the layer's resume can be sent before the stop lands.
void fake_ioctl(sio_stream_id, sio_port_id, uint32_t cmd, void *) {
    if (cmd == SIO_IOCTL_INBOUND_FLOW_ENABLE) _inbound = true;
    if (cmd != SIO_IOCTL_INBOUND_FLOW_DISABLE) return;
    if (_stops++ == 0) {
        _reader = std::async(std::launch::async, [] {
            size_t n = 0;
            char buf[1024];
            for (int r; (r = HW_ASC_Read(1, buf, sizeof buf)) > 0;) n += static_cast<size_t>(r);
            return n;
        });
        _reader.wait_for(500ms);  // a layer that orders its requests keeps the reader waiting
    }
    _inbound = false;
}

const sio_driver_ops _fake_ops = {fake_open, fake_close, fake_ioctl, fake_transmit, fake_flush, nullptr};

TEST(HwAscFlow, ResumeThatOvertakesTheStopStillLeavesReadingOn) {
    // Registered before the layer's own drivers, so UART1 is ours.
    ASSERT_EQ(sio_register_driver(SIO_PORT_UART_MAIN, 0, 1, &_fake_ops), 1);
    ASSERT_EQ(HW_ASC_Init(), 1);
    ASSERT_NE(_rx, nullptr);

    const size_t len = HW_ASC_RX_RING_SIZE + 1000;
    _rx(sio_packet_from_bytes(DSM_DS_LARGE_ITEM_POOL, std::string(len, 'x').data(), len), _rx_user);
    ASSERT_TRUE(_reader.valid());
    EXPECT_EQ(_reader.get(), len);
    EXPECT_EQ(HW_ASC_RxCount(1), 0);
    EXPECT_TRUE(_inbound.load()) << "the ring is empty but the driver was left stopped";
    HW_ASC_Deinit();
}

}  // namespace
