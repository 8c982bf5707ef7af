// The value rules of the CoAP Config and carrier connectivity extension
// objects at their handlers, and the APN selection they answer.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "lwm2m/agent/agent_objects.h"
#include "lwm2m/objects/coap_carrier/coap_carrier_objects.h"
#include "tests/lwm2m/objects/objects_fixture.h"

namespace {

using objects_test::ModuleCalls;

// Widens the bytes of a read to a signed number. Four bytes go through int32_t so that the sign
// carries: FF FF FF FF gives -1, where the plain copy below would give 4294967295. An empty read
// gives 0, because v starts at zero.
int64_t number(const std::string &bytes) {
    if (bytes.size() == 4) {
        int32_t v;
        memcpy(&v, bytes.data(), 4);
        return v;
    }
    int64_t v = 0;
    memcpy(&v, bytes.data(), bytes.size() < 8 ? bytes.size() : 8);
    return v;
}

class CoapCarrierRules : public objects_test::ModuleTest {
   protected:
    void SetUp() override { boot({&zavel_coap_config_object, &zavel_att_connectivity_extension_object}); }
};

TEST_F(CoapCarrierRules, CoapIntegersAndBearers) {
    ModuleCalls coap{&zavel_coap_config_object, client};
    int32_t four = 3;
    int16_t two = 3;
    struct Case {
        int i, r;
        const void *bytes;
        int size;
        int code;
    } cases[] = {
        {6, 1, &two, 2, 500},   // 4- or 8-byte integers only
        {3, 1, &four, 4, 500},  // not a bearer
        {6, 0, &four, 4, 500},  // not this instance's bearer
    };
    for (const Case &c : cases)
        EXPECT_EQ(coap.write(c.i, c.r, -1, c.bytes, c.size), c.code) << c.i << "/" << c.r;
    // The limits are tested on the full 64 bits: cut down to one byte, 256 would turn into 0 and
    // -1 into 255.
    for (int64_t v : {int64_t(0), int64_t(256), int64_t(-1)})
        EXPECT_EQ(coap.write_int(6, 1, -1, v), 500) << v;
    // Resource 0 has to equal the instance number. 7 is a bearer too, but it belongs to instance
    // 7, so instance 6 refuses it.
    EXPECT_EQ(coap.write_int(6, 0, -1, 7), 500);
    EXPECT_EQ(coap.write_int(6, 0, -1, 6), 204);
    EXPECT_EQ(coap.write_int(0, 0, -1, 0), 204);
    std::string got;
    ASSERT_EQ(coap.read(7, 0, -1, &got), 205);
    EXPECT_EQ(number(got), 7);
    EXPECT_EQ(coap.read(5, 0, -1, &got), 500);
    EXPECT_EQ(coap.create(1), 500);
}

TEST_F(CoapCarrierRules, ApnSettingsTakeIntegersBySize) {
    ModuleCalls ext{&zavel_att_connectivity_extension_object, client};
    // Widths of 1, 2 and 4 bytes are taken and 3 is not. Each write goes to an entry of its own,
    // so the reads below can tell them apart.
    int8_t one = -1;
    int16_t two = 300;
    int32_t four = 3600;
    uint8_t three[3] = {1, 2, 3};
    EXPECT_EQ(ext.write(0, 4, 0, &one, 1), 204);
    EXPECT_EQ(ext.write(0, 5, 1, &two, 2), 204);
    EXPECT_EQ(ext.write(0, 6, 2, &four, 4), 204);
    EXPECT_EQ(ext.write(0, 6, 3, three, 3), 500);
    // Entries run from 0 to 5, one for each of the six APNs, so 6 is the first one past the end.
    EXPECT_EQ(ext.write_int(0, 4, 6, 1), 500);
    // The low 32 bits of 2^40 are all zero, so a handler that narrowed first would store 0 and
    // answer 204.
    EXPECT_EQ(ext.write_int(0, 4, 0, int64_t(1) << 40), 500);
    EXPECT_EQ(ext.write_text(0, 3, -1, "+15550100"), 500);
    std::string got;
    ASSERT_EQ(ext.read(0, 4, 0, &got), 205);
    // The single byte FF comes back as -1, so the reply is sign-extended; number() would make 255
    // of a one-byte reply.
    EXPECT_EQ(number(got), -1);
    ASSERT_EQ(ext.read(0, 5, 1, &got), 205);
    EXPECT_EQ(number(got), 300);
    ASSERT_EQ(ext.read(0, 6, 3, &got), 205);
    EXPECT_EQ(number(got), 86400) << "the refused write keeps the start value";
    EXPECT_EQ(ext.read(0, 4, 6, &got), 500);

    // The APN selection asks the instance's own states.
    uint8_t chosen = 0, try_now = 0;
    // A missing instance answers 11, while a refused APN number on instance 0 answers -2, so a
    // caller can tell the two apart.
    EXPECT_EQ(Zavel_AttConnExtObject_UpdateState(client, 1, 1, &chosen, &try_now), 11) << "no instance 1";
    // The agent asks instance 0 through its objects table.
    auto select = zavel_lwm2m_agent_objects()->apn_select;
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select(client, 9, &chosen, &try_now), -2);
    EXPECT_EQ(Zavel_AttConnExtObject_UpdateState(client, 0, 7, &chosen, &try_now), -2);
    EXPECT_EQ(Zavel_AttConnExtObject_ResetState(client, 0, 0), -2);
    // Readings are held to 7..12: 3 rises to 7 and 20 drops to 12, while both ends and 9 pass
    // unchanged.
    for (auto [in, out] : {std::pair{3, 7}, {7, 7}, {9, 9}, {12, 12}, {20, 12}})
        EXPECT_EQ(zavel_att_conn_ext_sinr_reading(in), out) << in;
}

}  // namespace
