// The command tokenizer on whole lines (text after "AT"), without a task.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at/engine/atp_command_scan.h"
#include "ovra/ovra_atp.h"

namespace {

// Each command of the line as "NAME form [params]" ("?" for an unparsable one),
// with the separators skipped as the parser skips them.
std::string scan(std::string line) {
    AtpLineCursor c{line.data(), static_cast<uint16_t>(line.size()), 0, 0, 13};
    std::string out;
    // Indexed by p.type, so the order must follow the numeric values of the command types.
    const char *forms[] = {"set", "read", "test", "exec"};
    while (c.pos < c.length) {
        while (c.pos < c.length && (line[c.pos] == ' ' || line[c.pos] == ';')) ++c.pos;
        // Trailing separators may have used up the line, and the scanner must not be called on an
        // empty rest.
        if (c.pos >= c.length) break;
        AtpParsedCommand p;
        const uint16_t before = c.pos;
        const bool ok = atp_command_scan(c, p);
        if (c.pos == before) ++c.pos;  // never stands still
        if (!out.empty()) out += " | ";
        if (!ok) {
            out += "? " + line.substr(p.seg_start, p.seg_end - p.seg_start);
            continue;
        }
        out += std::string(p.name) + " " + forms[p.type];
        if (p.param_len) out += " [" + line.substr(p.param_start, p.param_len) + "]";
    }
    return out;
}

TEST(AtpCommandScan, LinesSplitIntoCommandsWithTheirForms) {
    // Basic commands need no separator: in E0V1 the digit ends E and V starts the next command. S
    // keeps its digits in the name and takes its value after "=". D takes everything up to the
    // semicolon, while a semicolon inside quotes, as in "a;b", does not split.
    struct Case {
        const char *line, *commands;
    } cases[] = {
        {"+CGDCONT=1,\"IP\",\"a;b\"", "+CGDCONT set [1,\"IP\",\"a;b\"]"},
        {"+cmee?", "+CMEE read"},
        {"+CMEE=?", "+CMEE test"},
        {"#ECHO", "#ECHO exec"},
        {"+CSQ;+CREG?", "+CSQ exec | +CREG read"},
        {"E0V1", "E set [0] | V set [1]"},
        {"S3=13", "S3 set [13]"},
        {"S7?", "S7 read"},
        {"&F", "&F exec"},
        {"&K3", "&K set [3]"},
        {"D*99#;+CSQ", "D set [*99#] | +CSQ exec"},
        {"+ =1", "? + =1"},  // a sign without a name
        {"&1", "? &1"},
        {"1234", "? 1234"},
        {"+CMEE 2", "+CMEE exec"},  // neither = nor ?: the name alone
    };
    for (const Case &c : cases) EXPECT_EQ(scan(c.line), c.commands) << c.line;
}

TEST(AtpCommandScan, NamesLongerThanTheBufferAreCutNotOverrun) {
    const std::string name = "+" + std::string(200, 'X');
    AtpParsedCommand p;
    std::string line = name + "=1";
    AtpLineCursor c{line.data(), static_cast<uint16_t>(line.size()), 0, 0, 13};
    ASSERT_TRUE(atp_command_scan(c, p));
    EXPECT_EQ(std::string(p.name), name.substr(0, sizeof(p.name) - 1));
    // The cursor must pass the whole name and its parameter even though the name was cut;
    // otherwise the remaining X letters would be scanned as further commands.
    EXPECT_EQ(c.pos, line.size());
}

TEST(AtpCommandScan, ParametersSplitAtCommasOutsideQuotes) {
    struct Case {
        // 31 commas separate 32 empty items, exactly the limit. One comma more makes 33, and the
        // splitter returns -1 instead of a partial list.
        std::string text;
        std::vector<std::string> items;  // empty: more than the limit
    } cases[] = {
        {"1,\"IP\",\"a,b\"", {"1", "\"IP\"", "\"a,b\""}},
        {" 1 , 2 ,", {"1", "2", ""}},
        {"", {""}},
        {",,", {"", "", ""}},
        {std::string(31, ','), std::vector<std::string>(32, "")},
        {std::string(32, ','), {}},
    };
    for (const Case &c : cases) {
        // Every item needs a terminator in the work buffer, hence the extra byte: 31 commas yield
        // 32 empty strings, which take 32 bytes.
        std::vector<char> work(c.text.size() + 1);
        char *items[OVRA_ATP_MAX_ITEMS];
        int n =
            atp_command_split_items(c.text.c_str(), c.text.size(), work.data(), items, OVRA_ATP_MAX_ITEMS);
        if (c.items.empty()) {
            EXPECT_EQ(n, -1) << c.text;
            continue;
        }
        ASSERT_EQ(n, static_cast<int>(c.items.size())) << c.text;
        for (int i = 0; i < n; i++) EXPECT_EQ(items[i], c.items[i]) << c.text;
    }
}

TEST(AtpCommandScan, ForwardedResultSettingsAreRecognised) {
    // Values are checked as well as names. S5=127 is recognised and S4=128 is not, +CMEE stops at
    // 2, and a bare E counts as E0. Unrecognised commands must report None with value 0.
    struct Case {
        const char *cmd;
        AtpSnoopKind kind;
        uint8_t value;
    } cases[] = {
        {"V0", AtpSnoopKind::V, 0},         {"e1", AtpSnoopKind::E, 1},
        {"E", AtpSnoopKind::E, 0},          {"E2", AtpSnoopKind::None, 0},
        {"Z", AtpSnoopKind::Reload, 0},     {"Z0", AtpSnoopKind::Reload, 0},
        {"Z00", AtpSnoopKind::None, 0},     {"&f", AtpSnoopKind::Factory, 0},
        {"S3=10", AtpSnoopKind::S3, 10},    {"S5=127", AtpSnoopKind::S5, 127},
        {"S4=128", AtpSnoopKind::None, 0},  {"+cmee=2", AtpSnoopKind::Cmee, 2},
        {"+CMEE=3", AtpSnoopKind::None, 0}, {"+CSQ", AtpSnoopKind::None, 0},
    };
    for (const Case &c : cases) {
        AtpSnoop s = atp_command_snoop(c.cmd, std::char_traits<char>::length(c.cmd));
        EXPECT_EQ(s.kind, c.kind) << c.cmd;
        EXPECT_EQ(s.value, c.value) << c.cmd;
    }
}

}  // namespace
