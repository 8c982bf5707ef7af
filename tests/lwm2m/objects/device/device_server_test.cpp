// The Device object as a server meets it on a running agent: every resource
// of its table is there from the start (reads of the instance show them,
// writes and executes reach them), and the host's values stay the client's.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/lwm2m/objects/object_server_fixture.h"

namespace {

using namespace objects_test;
using lwm2m_peer::Bytes;
using lwm2m_peer::to_bytes;

using DeviceServer = ObjectServer;

// The resource ids at the top level of an instance's TLV.
std::set<int> tlv_resources(const Bytes &tlv) {
    std::set<int> ids;
    for (size_t p = 0; p + 2 <= tlv.size();) {
        uint8_t t = tlv[p++];
        int id = (t & 0x20) ? (tlv[p] << 8 | tlv[p + 1]) : tlv[p];
        p += (t & 0x20) ? 2 : 1;
        int width = (t >> 3) & 3;
        size_t len = width == 0 ? (t & 7) : 0;
        for (int k = 0; k < width && p < tlv.size(); ++k) len = len << 8 | tlv[p++];
        ids.insert(id);
        p += len;
    }
    return ids;
}

TEST_F(DeviceServer, EveryResourceIsThereFromTheStart) {
    start(3);
    lwm2m_peer::Response all = read("/3/0");
    ASSERT_EQ(all.code, 0x45);
    // Executables have no value to read.
    EXPECT_EQ(tlv_resources(all.payload),
              (std::set<int>{0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 13, 14, 16, 17, 18, 19, 20, 21}));
    EXPECT_EQ(write_text("/3/0/14", "+05:30").code, 0x44);
    EXPECT_EQ(text("/3/0/14"), "+05:30");
    EXPECT_EQ(execute("/3/0/12").code, 0x44);  // an optional executable
    // The host's values are the client's: the server reads them only.
    EXPECT_EQ(write_text("/3/0/9", "7").code, 0x85);
    EXPECT_EQ(write_text("/3/0/17", "Other").code, 0x85);
    EXPECT_EQ(text("/3/0/9"), "100");
    EXPECT_EQ(text("/3/0/17"), "CellularModule");
}

}  // namespace
