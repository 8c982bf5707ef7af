// Echo recognition of forwarded lines, fed the modem's output split anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at/engine/atp_echo_match.h"

namespace {

// What the host gets when `output` arrives in the given blocks.
std::string passed(const std::string &sent, const std::vector<std::string> &blocks) {
    AtpEchoMatch m;
    atp_echo_match_start(m, sent.data(), sent.size());
    std::string out;
    for (const std::string &b : blocks) {
        const AtpEchoStep s = atp_echo_match_feed(m, b.data(), b.size());
        out.append(sent, 0, s.give_back);
        out.append(b, s.skip);
    }
    return out;
}

// Every way of cutting the output in two or three blocks.
std::vector<std::vector<std::string>> splits(const std::string &output) {
    std::vector<std::vector<std::string>> all;
    for (size_t a = 0; a <= output.size(); ++a)
        for (size_t b = a; b <= output.size(); b += 7)
            all.push_back({output.substr(0, a), output.substr(a, b - a), output.substr(b)});
    return all;
}

TEST(AtpEchoMatch, EchoIsDroppedWhateverTheLengthAndTheSplit) {
    for (size_t letters : {1u, 44u, 45u, 300u}) {
        const std::string sent = "AT+CGDCONT=1,\"IP\",\"" + std::string(letters, 'a') + "\"\r";
        for (const auto &blocks : splits(sent + "\r\nOK\r\n"))
            ASSERT_EQ(passed(sent, blocks), "\r\nOK\r\n")
                << letters << " " << blocks[0].size() << "+" << blocks[1].size();
    }
}

TEST(AtpEchoMatch, OutputThatIsNoEchoPassesWholeWhateverTheSplit) {
    const std::string sent = "AT+CSQ\r";
    struct Case {
        const char *output;
    } cases[] = {
        {"\r\n+CSQ: 10,99\r\n\r\nOK\r\n"},  // modem with echo off
        {"AT+CSX\r\r\nERROR\r\n"},          // parts of the line, then different
    };
    for (const Case &c : cases) {
        const std::string output = c.output;
        for (const auto &blocks : splits(output)) {
            EXPECT_EQ(passed(sent, blocks), output) << blocks[0].size() << "+" << blocks[1].size();
        }
    }
}

TEST(AtpEchoMatch, OnlyTheFirstEchoIsDropped) {
    const std::string sent = "ATI\r";
    EXPECT_EQ(passed(sent, {"ATI\r", "ATI\r\r\nOK\r\n"}), "ATI\r\r\nOK\r\n");
    EXPECT_EQ(passed("", {"ATI\r"}), "ATI\r");
}

}  // namespace
