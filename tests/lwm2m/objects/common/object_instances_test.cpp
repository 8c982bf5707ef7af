// A running agent's object instances as a server meets them: the optional
// rows of each module's table are there from the start (the core alone makes
// only the mandatory ones), and a module that gives some only in certain
// modes gives those.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/lwm2m/objects/object_server_fixture.h"

namespace {

using namespace objects_test;

struct InstanceCase {
    const char *path;
    std::set<int> resources;  // what a TLV read of the instance lists
    uint8_t code = 0x45;
};

class ObjectInstances : public ObjectServer {
   protected:
    void expect_instances(std::initializer_list<InstanceCase> cases) {
        for (const InstanceCase &c : cases) {
            lwm2m_peer::Response r = read(c.path);
            EXPECT_EQ(r.code, c.code) << c.path;
            if (r.code == 0x45) EXPECT_EQ(tlv_resources(r.payload), c.resources) << c.path;
        }
    }
};

TEST_F(ObjectInstances, MakerModeShowsEveryOptionalRow) {
    start(3);
    // Firmware: Update Result, PkgName and PkgVersion are optional; Package
    // is only written, Update only executed. Statistics: every counter.
    expect_instances({
        {"/5/0", {1, 3, 5, 6, 7, 8, 9}},
        {"/7/0", {0, 1, 2, 3, 4, 5, 8}},
        {"/4/0", {0, 1, 2, 3, 4, 7, 8, 9, 10, 28000}},
    });
    EXPECT_EQ(text("/5/0/5"), "0");
    EXPECT_EQ(text("/5/0/6"), "");
    // A server's write of an optional row reaches the module.
    EXPECT_EQ(write_text("/7/0/8", "30").code, 0x44);
    EXPECT_EQ(text("/7/0/8"), "30");
}

TEST_F(ObjectInstances, ModeZeroLeavesTheStatisticsCountersOut) {
    start(0);
    // Statistics: Start and Stop alone, nothing a read shows.
    expect_instances({
        {"/5/0", {1, 3, 4, 5, 6, 7, 8, 9}},
        {"/7/0", {}, 0x84},
    });
    EXPECT_EQ(write_text("/7/0/8", "30").code, 0x84);
}

}  // namespace
