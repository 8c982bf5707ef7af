// The command-line scanner, mode by mode.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "at/util/atp_line_scan.h"

namespace {

// One row of the table. `start` and `end` are indexes into the whole line, not lengths, so a scan
// that begins at 3 and matches nothing still ends at 3.
struct ScanCase {
    const char *line;
    int mode;
    uint16_t start;
    int result;
    uint16_t end;
    const char *after; /* the line after the scan, or nullptr when unchanged */
};

TEST(AtpLineScan, Modes) {
    const ScanCase cases[] = {
        {"   x", 0, 0, 1, 3, nullptr},
        {"x", 0, 0, 0, 0, nullptr},
        {"ab", 1, 0, 1, 1, "Ab"},
        {"123a", 2, 0, 1, 3, nullptr},
        {"77", 9, 0, 1, 2, nullptr},
        {"=?x", 3, 0, 1, 2, nullptr},
        {" =?x", 4, 0, 1, 3, nullptr},
        {"cgmi-1._:/!%=1", 5, 0, 1, 12, "CGMI-1._:/!%=1"},
        {"a=\"x;y\";b", 6, 0, 1, 7, nullptr},
        {"a=\"x;y;b", 6, 0, 1, 8, nullptr}, /* an unterminated quote runs to the end */
        {"ab, \"Cd\"", 7, 0, 1, 8, "AB, \"Cd\""},
        {"ab-", 7, 0, 1, 2, "AB-"},
        {"a;;;b", 8, 0, 1, 3, nullptr},
        {"a;b", 8, 0, 1, 1, nullptr},
        {"abc", 10, 0, 0, 0, nullptr},
        {"abc", 2, 3, 0, 3, nullptr},
    };
    for (const auto &c : cases) {
        // The scan changes letters to upper case in place ("ab" in mode 1 becomes "Ab"), so every
        // row works on its own copy and never on the string literal.
        std::string buf = c.line;
        AtpLineCursor cur{buf.data(), static_cast<uint16_t>(buf.size()), c.start, 0, 13};
        EXPECT_EQ(atp_line_scan(&cur, c.mode), c.result) << c.line << " mode " << c.mode;
        EXPECT_EQ(cur.pos, c.end) << c.line << " mode " << c.mode;
        // The token mark must equal the starting index even when the result is 0.
        EXPECT_EQ(cur.token, c.start);
        EXPECT_EQ(buf, c.after ? c.after : c.line);
    }
}

// With ';' in the cursor's last field, mode 6 passes both semicolons and ends at 5, the length of
// the line. With 13 there, the table expects it to stop at the first semicolon outside quotes.
TEST(AtpLineScan, SemicolonTerminatorKeepsGoing) {
    std::string buf = "a;b;c";
    AtpLineCursor cur{buf.data(), static_cast<uint16_t>(buf.size()), 0, 0, ';'};
    EXPECT_EQ(atp_line_scan(&cur, 6), 1);
    EXPECT_EQ(cur.pos, 5);
    EXPECT_EQ(atp_line_scan(nullptr, 6), 0);
}

}  // namespace
