// The #MBNMCFG line formatters: fields in order, names that do not fit, and
// buffers too small for everything.
#include <gtest/gtest.h>

#include <string>

#include "net/commands/atbcchlock.h"

namespace {

uint8_t _id[] = {0x63, 0x66, 0x67, 0x2E, 0x61};

OVRA_PDC_MBN_ENTRY _entry(const char *name) {
    return OVRA_PDC_MBN_ENTRY{sizeof _id, 0x0A010102, 1, 0, _id, const_cast<char *>(name)};
}

TEST(MbnLines, ListLineHoldsFlagsNameVersionAndIdBytes) {
    char buf[128];
    auto e = _entry("Operator A");
    atmbn_build_cfg_list(&e, 2, sizeof buf, buf);
    EXPECT_STREQ(buf, "#MBNMCFGLIST: 2,0,1,Operator A,0x0A010102,6366672E61");
    atmbn_format_entry(2, &e, buf);
    EXPECT_STREQ(buf, "#MBNMCFG: 2,0,1,Operator A");
}

TEST(MbnLines, ANameThatDoesNotFitLeavesALoneCommaAndTheRestFollows) {
    std::string long_name(60, 'N');
    auto e = _entry(long_name.c_str());
    char buf[48];
    atmbn_build_cfg_list(&e, 1, sizeof buf, buf);
    EXPECT_STREQ(buf, "#MBNMCFGLIST: 1,0,1,,0x0A010102,6366672E61");
    auto unnamed = _entry(nullptr);
    atmbn_build_cfg_list(&unnamed, 1, sizeof buf, buf);
    EXPECT_STREQ(buf, "#MBNMCFGLIST: 1,0,1,,0x0A010102,6366672E61");
}

TEST(MbnLines, SmallBuffersAreCutAndTerminated) {
    auto e = _entry("Operator A");
    for (size_t size : {1u, 5u, 20u, 37u, 45u}) {
        char buf[64];
        memset(buf, 'x', sizeof buf);
        atmbn_build_cfg_list(&e, 3, size, buf);
        EXPECT_LT(strlen(buf), size) << size;
        EXPECT_EQ(buf[size], 'x') << "wrote past the buffer of " << size;
    }
    char buf[40];
    atmbn_build_cfg_list(&e, 3, 36, buf);
    // No room for the identifier; the id bytes still fill what is left.
    EXPECT_STREQ(buf, "#MBNMCFGLIST: 3,0,1,Operator A,6366");
    atmbn_format_entry(0, nullptr, buf);
    atmbn_build_cfg_list(nullptr, 0, sizeof buf, buf);
    EXPECT_STREQ(buf, "");
}

}  // namespace
