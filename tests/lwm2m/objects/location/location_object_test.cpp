// Objects 6 and 33209 of a carrier agent, read and written by our LwM2M
// server; the velocity and integer-size rules.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "lwm2m/objects/carrier_bench.h"
#include "lwm2m/objects/location/location_object.h"
#include "lwm2m/objects/objects_fixture.h"

namespace {

using namespace carrier_bench;
using lwm2m_peer::from_hex;

TEST(LocationRules, VelocityAndIntegerSizes) {
    uint8_t v[4];
    ASSERT_TRUE(zavel_location_encode_velocity(0, 300, 12, v));
    EXPECT_EQ(lwm2m_peer::to_hex(lwm2m_peer::Bytes(v, v + 4)), "012c0c00");
    ASSERT_TRUE(zavel_location_encode_velocity(0, 255, 0x0102, v));
    EXPECT_EQ(lwm2m_peer::to_hex(lwm2m_peer::Bytes(v, v + 4)), "00ff0201");
    EXPECT_FALSE(zavel_location_encode_velocity(1, 300, 12, v));

    struct Case {
        std::string hex;  // host order
        bool ok;
        int64_t value;
    } cases[] = {
        {"fd", true, -3},         {"feff", true, -2},
        {"ffffffff", true, -1},   {"0100000000000080", true, INT64_MIN + 1},
        {"010203", false, 0},     {"", false, 0},
        {"0102030405", false, 0},
    };
    for (const Case &c : cases) {
        lwm2m_peer::Bytes b = from_hex(c.hex);
        int64_t n = 0;
        EXPECT_EQ(zavel_location_integer(b.data(), int(b.size()), &n), c.ok) << c.hex;
        if (c.ok) EXPECT_EQ(n, c.value) << c.hex;
    }
}

class LocationObject : public CarrierAgent {
   protected:
    void SetUp() override { start("TMO", 4); }
};

TEST_F(LocationObject, LastPositionReadsWithZeroForWhatIsNotValid) {
    EXPECT_NE(links.find("</6/0>"), std::string::npos) << links;
    EXPECT_NE(links.find("</33209/0>"), std::string::npos) << links;
    zavel_lwm2m_location loc{};
    loc.latitude_valid = 1;
    loc.latitude = 45.5;
    loc.longitude_valid = 1;
    loc.longitude = -73.25;
    loc.uncertainty_valid = 1;
    loc.uncertainty = 12.5;
    loc.velocity_valid = 1;
    loc.velocity_type = 0;
    loc.bearing = 299.6;  // rounds to 300
    loc.horizontal_speed = 12.2;
    loc.time_valid = 1;
    loc.time = 1893456000;
    ASSERT_EQ(zavel_lwm2m_utils_set_location(&loc), 0);
    // Floats go out in the fewest bytes that keep them.
    EXPECT_EQ(hex("/6/0"),
              "c400"
              "42360000"  // 45.5
              "c401"
              "c2928000"  // -73.25
              "c402"
              "00000000"  // altitude not valid
              "c403"
              "41480000"  // 12.5
              "c404"
              "012c0c00"  // 300 degrees, 12 km/h
              "c405"
              "70dbd880"  // 2030-01-01
              "c406"
              "00000000");
    EXPECT_EQ(put("/6/0/0", from_hex("c4000000"), kTlv).code, kBadRequest);
    EXPECT_EQ(text("/6/0/0"), "45.500000");
}

TEST_F(LocationObject, CellBasedLocationKeepsWhatIsWritten) {
    EXPECT_EQ(put("/33209/0/10", from_hex("c40a42360000"), kTlv).code, kChanged);
    EXPECT_EQ(text("/33209/0/10"), "45.500000");
    EXPECT_EQ(put_text("/33209/0/14", "-1").code, kChanged);
    EXPECT_EQ(text("/33209/0/14"), "-1");
    EXPECT_EQ(put_text("/33209/0/12", "250").code, kChanged);
    EXPECT_EQ(text("/33209/0/12"), "250");
}

// The handler takes values as the local write API hands them over: by size.
TEST(CellBasedLocation, ValuesAreTakenBySize) {
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    StaticClient *client = objects_test::new_initialised_client();
    ASSERT_NE(client, nullptr);
    const Lwm2mObjectModule &m = zavel_cell_based_location_object;
    zavel_lwm2m_object_define(&m, client);
    m.create_instance(client, 0);
    auto call = [&](int op, int r, lwm2m_peer::Bytes in, lwm2m_peer::Bytes *out) {
        void *v = in.data();
        int len = int(in.size());
        bool changed = false;
        int rc = m.handler(client, op, 33209, 0, r, -1, &v, &len, &changed);
        if (rc == 205 && out)
            *out = lwm2m_peer::Bytes(static_cast<uint8_t *>(v), static_cast<uint8_t *>(v) + len);
        return rc;
    };
    float f = 45.5f;
    lwm2m_peer::Bytes four(reinterpret_cast<uint8_t *>(&f), reinterpret_cast<uint8_t *>(&f) + 4), back;
    ASSERT_EQ(call(LWM2M_H_WRITE, 10, four, nullptr), 204);
    ASSERT_EQ(call(LWM2M_H_READ, 10, {}, &back), 205);
    ASSERT_EQ(back.size(), 8u);
    double d = 0;
    memcpy(&d, back.data(), 8);
    EXPECT_EQ(d, 45.5);
    EXPECT_EQ(call(LWM2M_H_WRITE, 11, from_hex("0000"), nullptr), 500);

    struct Size {
        int resource;
        const char *in;
        int code;
        int64_t value;  // read back
    } sizes[] = {
        {12, "fd", 204, -3},
        {13, "feff", 204, -2},
        {15, "010000", 500, 0},  // 3 bytes
        {14, "0201", 500, 0},    // a 2-byte time
        {14, "ffffffff", 204, -1},
        {14, "10ab897000000000", 204, 1888070416},
        {15, "0102030405060708", 204, 0x04030201},  // kept in 32 bits
    };
    for (const Size &c : sizes) {
        EXPECT_EQ(call(LWM2M_H_WRITE, c.resource, from_hex(c.in), nullptr), c.code)
            << c.resource << " " << c.in;
        ASSERT_EQ(call(LWM2M_H_READ, c.resource, {}, &back), 205);
        int64_t n = 0;
        if (back.size() == 4) {
            int32_t k;
            memcpy(&k, back.data(), 4);
            n = k;
        } else {
            memcpy(&n, back.data(), 8);
        }
        EXPECT_EQ(n, c.value) << c.resource << " " << c.in;
        EXPECT_EQ(back.size(), c.resource == 14 ? 8u : 4u);
    }
    objects_test::delete_client(client);
}

}  // namespace
