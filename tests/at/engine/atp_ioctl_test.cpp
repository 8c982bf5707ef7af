// Serial-line requests of handlers: request 42 is kept per instance, other
// requests reach the instance's port, bad arguments are refused.
#include "at_road.h"

namespace {

class AtpIoctl : public AtRoad {};

TEST_F(AtpIoctl, PacketSizeIsRecordedPerInstance) {
    OVRA_ATP_HANDLE h = nullptr;
    ASSERT_EQ(ovra_atp_get_atp_handle(&h), 1);
    uintptr_t v = 7;
    uint32_t n = 9;
    ASSERT_EQ(ovra_atp_ioctl_recorded(1, &v, &n), 1);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ovra_atp_ioctl(h, 1, OVRA_ATP_IOCTL_PACKET_SIZE, 1, 1150), 1);
    EXPECT_EQ(ovra_atp_ioctl(h, 1, OVRA_ATP_IOCTL_PACKET_SIZE, 1, 50), 1);
    ASSERT_EQ(ovra_atp_ioctl_recorded(1, &v, &n), 1);
    EXPECT_EQ(v, 50u);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(ovra_atp_ioctl_recorded(0, &v, &n), 1);
    EXPECT_EQ(n, 0u);

    EXPECT_EQ(ovra_atp_ioctl(nullptr, 1, OVRA_ATP_IOCTL_PACKET_SIZE, 1, 5), 0);
    EXPECT_EQ(ovra_atp_ioctl(h, 5, OVRA_ATP_IOCTL_PACKET_SIZE, 1, 5), 0);
    EXPECT_EQ(ovra_atp_ioctl_recorded(5, &v, &n), 0);
    // A request that no port knows is refused.
    EXPECT_EQ(ovra_atp_ioctl(h, 0, 0xFFFFu, 1, 0), 0);
}

}  // namespace
