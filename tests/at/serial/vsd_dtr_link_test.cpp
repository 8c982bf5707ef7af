// DTR of a physical port once a virtual device is linked to it: the serial
// layer and the device's opener both hear it, and a closed opener no more.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "at/serial/hw_asc.h"
#include "at/serial/vsd.h"
#include "platform/serial/serial.h"
#include "platform/serial/smd.h"

namespace {

using namespace std::chrono_literals;

// Follows a DTR change on an in-memory serial port to two listeners: the serial layer's event
// callback and the callback of whoever opened the virtual device linked to that port. Both store
// what they hear in these atomics, which the test polls. The opener comes first, then the link,
// then the level changes; after the opener closes, only the layer may still react.
std::atomic<int> _layer_dtr{-1}, _modem_dtr{-1}, _modem_calls{0};

int layer_event(uint8_t, uint8_t event, int16_t data, void *) {
    if (event == HW_ASC_EV_DTR) _layer_dtr = data;
    return 0;
}
void modem_rx(smd_port *, const uint8_t *, size_t, void *) {}
void modem_dtr(smd_port *, int level, void *) {
    _modem_dtr = level;
    _modem_calls++;
}

// Polls for up to 250 x 10 ms, about 2.5 seconds, and returns as soon as the value matches.
bool wait_for(const std::atomic<int> &v, int want) {
    for (int i = 0; i < 250 && v.load() != want; i++) std::this_thread::sleep_for(10ms);
    return v.load() == want;
}

struct Link {
    int port;         // serial layer's port
    sio_port_id sio;  // its framework id
};

class VsdDtrLink : public testing::TestWithParam<Link> {
   protected:
    void SetUp() override {
        m2m_vsd_driver_init(sio_register_driver);
        // The endpoint is bound to the memory backend before HW_ASC_Init, and the callback is set
        // once the layer is up.
        ASSERT_EQ(serial_endpoint_bind(GetParam().port, "mem"), 0);
        ASSERT_EQ(HW_ASC_Init(), 1);
        HW_ASC_SetEventCb(static_cast<uint8_t>(GetParam().port), layer_event, nullptr);
    }
    void TearDown() override {
        HW_ASC_Deinit();
        serial_endpoints_close();
    }
};

TEST_P(VsdDtrLink, LayerAndOpenerBothHearDtrUntilTheOpenerCloses) {
    const Link l = GetParam();
    smd_port *modem = smd_port_open(SMD_VSD_PORT(0), modem_rx, modem_dtr, nullptr, 0);
    ASSERT_NE(modem, nullptr);  // its DTR event is held until the link
    HW_ASC_PortCtx *c = HW_ASC_GetPortCtx(static_cast<uint8_t>(l.port), 1);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(m2m_vsd_link_phy_dev(0, l.sio, static_cast<uint32_t>(c->stream)), 1);

    serial_mem_port_set_dtr(l.port, 0);
    EXPECT_TRUE(wait_for(_layer_dtr, 0));
    // Checked without a wait of its own: by the time the layer's value is seen, the opener must
    // have been told as well.
    EXPECT_EQ(_modem_dtr.load(), 0);

    smd_port_close(modem);
    int calls = _modem_calls.load();
    serial_mem_port_set_dtr(l.port, 1);
    // Waiting for the layer first shows that the event has come through, so an unchanged call
    // count means the closed opener was left out.
    EXPECT_TRUE(wait_for(_layer_dtr, 1));
    EXPECT_EQ(_modem_calls.load(), calls);
}

INSTANTIATE_TEST_SUITE_P(UartAndUsb, VsdDtrLink,
                         testing::Values(Link{1, SIO_PORT_UART_MAIN}, Link{3, SIO_PORT_USB_MDM}),
                         [](const testing::TestParamInfo<Link> &i) {
                             return "Port" + std::to_string(i.param.port);
                         });

}  // namespace
