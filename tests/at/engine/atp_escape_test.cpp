// The online-mode escape on blocks and ticks, without a task.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at/engine/atp_escape.h"

namespace {

// Feeds timed blocks to the escape detector and compares the data it lets through and whether an
// escape is due. Time is just the numbers passed in, so limits can be hit exactly: "+++" at 100
// with a guard of 50 is not due at 149 but is at 150. With skip set, plus signs are held back and
// come out ahead of the new data once that disproves the escape.
constexpr uint32_t _guard = 50;

struct Block {
    uint32_t at;
    std::string bytes;
};

// Data passed on, and whether the escape was due at `check`.
std::pair<std::string, bool> run(const std::vector<Block> &blocks, bool skip, uint32_t check) {
    AtpEscape e;
    // Starts the first guard time at 0, so "+++" at 10 comes too early.
    atp_escape_reset(e, 0);
    std::string data;
    for (const Block &b : blocks) {
        // Up to three held plus signs can precede the block: "x" after "+++" yields four bytes.
        std::vector<uint8_t> out(b.bytes.size() + 3);
        size_t n = atp_escape_feed(e, reinterpret_cast<const uint8_t *>(b.bytes.data()), b.bytes.size(), b.at,
                                   _guard, '+', skip, out.data());
        data.append(reinterpret_cast<char *>(out.data()), n);
    }
    return {data, atp_escape_due(e, check)};
}

TEST(AtpEscape, ThreePlusAfterAndBeforeTheGuardTimeAreAnEscapeAndNothingElseIs) {
    struct Case {
        const char *what;
        std::vector<Block> blocks;
        bool skip;
        uint32_t check;
        std::string data;
        bool due;
    } cases[] = {
        {"whole", {{100, "+++"}}, true, 150, "", true},
        {"not yet", {{100, "+++"}}, true, 149, "", false},
        {"split", {{100, "+"}, {110, "++"}}, true, 160, "", true},
        {"passed on with skipesc 0", {{100, "+++"}}, false, 150, "+++", true},
        {"too early", {{10, "+++"}}, true, 100, "+++", false},
        {"inside data", {{100, "ab+++"}}, true, 200, "ab+++", false},
        {"data after it", {{100, "+++"}, {120, "x"}}, true, 200, "+++x", false},
        {"four", {{100, "++++"}}, true, 200, "++++", false},
        {"two then data", {{100, "++"}, {110, "ab"}}, true, 200, "++ab", false},
        {"plain data", {{100, "hello"}, {101, "world"}}, true, 200, "helloworld", false},
    };
    for (const Case &c : cases) {
        auto [data, due] = run(c.blocks, c.skip, c.check);
        EXPECT_EQ(data, c.data) << c.what;
        EXPECT_EQ(due, c.due) << c.what;
    }
}

TEST(AtpEscape, ADueEscapeCountsOnce) {
    AtpEscape e;
    atp_escape_reset(e, 0);
    uint8_t out[8];
    atp_escape_feed(e, reinterpret_cast<const uint8_t *>("+++"), 3, 100, _guard, '+', true, out);
    EXPECT_TRUE(atp_escape_due(e, 150));
    // A true answer uses the escape up, so the caller must act on it at once.
    EXPECT_FALSE(atp_escape_due(e, 151));
}

}  // namespace
