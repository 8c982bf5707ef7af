// The Device object as a server meets it on a running agent: every resource
// of its table is there from the start (reads of the instance show them,
// writes and executes reach them), and the host's values stay the client's.
#include <gtest/gtest.h>

#include <string>

#include "tests/lwm2m/objects/object_server_fixture.h"

namespace {

using namespace objects_test;
using lwm2m_peer::Bytes;
using lwm2m_peer::to_bytes;

using DeviceServer = ObjectServer;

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
