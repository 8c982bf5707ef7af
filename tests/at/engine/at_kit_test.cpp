// The command kit's parameter readers (bounds, quotes, hex, empty, overflow,
// counts) and its table registration on both kinds of module task.
#include "at/engine/at_kit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at/easyat/easy_at_utils.h"
#include "at_road.h"
#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"

namespace {

// Checks the command kit in three layers: the free parsing functions on tables of literal texts,
// then at_cmd objects built over hand-made parameter blocks, and last whole command lines sent to
// a port. The free functions return nullptr for success and a reason text for a refusal. The
// at_cmd tests pass a null handle and use only readers, so they send no answer. The port tests put
// the same handler on a shared handle and on a module task of its own and expect identical answers
// from both.
struct NumberCase {
    const char *text;
    int64_t lo, hi;
    bool ok;
    int64_t value;
};

TEST(AtKitReaders, NumberChecksDigitsSignAndRangeWithoutWrapping) {
    // The large values are picked to look valid once cut short. 4294967295 is 2^32-1 and would
    // become 255 in eight bits; 18446744073709551617 is 2^64+1 and would wrap to 1 in 64 bits.
    // Both must be refused, so the range has to be checked on the full value.
    const NumberCase cases[] = {
        {"0", 0, 255, true, 0},
        {"255", 0, 255, true, 255},
        {"00042", 0, 255, true, 42},
        {"256", 0, 255, false, 0},
        {"4294967295", 0, 255, false, 0},  // not 255
        {"4294967296", 0, 0xFFFFFFFF, false, 0},
        {"4294967295", 0, 0xFFFFFFFF, true, 0xFFFFFFFF},
        {"18446744073709551617", 0, 255, false, 0},
        {"99999999999999999999999999", 0, INT64_MAX, false, 0},
        {"9223372036854775807", 0, INT64_MAX, true, INT64_MAX},
        {"-1", 0, 255, false, 0},
        {"-1", -5, 5, true, -1},
        {"-6", -5, 5, false, 0},
        {"-", -5, 5, false, 0},
        {"+1", 0, 255, false, 0},
        {"", 0, 255, false, 0},
        {" 1", 0, 255, false, 0},
        {"1a", 0, 255, false, 0},
        {"\"1\"", 0, 255, false, 0},
        {"abc", 0, 255, false, 0},
    };
    for (const auto &c : cases) {
        // 12345 marks an untouched output. The row "256" with range 0..255 must leave it there,
        // which is why a refused row is compared with 12345 and not with the 0 in its value
        // column.
        int64_t v = 12345;
        const char *why = at_kit_parse_number(c.text, c.lo, c.hi, &v);
        EXPECT_EQ(why == nullptr, c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 12345) << c.text;
    }
}

TEST(AtKitReaders, HexNumberKeepsItsRange) {
    // 200 is one past the upper bound 1FF. 100000001FF has 1FF in its low 32 bits, so a reader
    // that narrowed it would accept it, and seventeen F digits need 68 bits and cannot fit a
    // uint64_t.
    const struct {
        const char *text;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"1FF", true, 0x1FF},
        {"1ff", true, 0x1FF},
        {"0", true, 0},
        {"200", false, 0},
        {"", false, 0},
        {"0x1F", false, 0},
        {"-1", false, 0},
        {"100000001FF", false, 0},
        {"FFFFFFFFFFFFFFFFF", false, 0},
    };
    for (const auto &c : cases) {
        uint64_t v = 7;
        EXPECT_EQ(at_kit_parse_hex_number(c.text, 0, 0x1FF, &v) == nullptr, c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 7) << c.text;
    }
}

// Shared by the text and the hex table. max counts characters without the enclosing quotes, so
// "abc" in quotes passes with max 3. The hex table fills in quotes_required only to reach the next
// field, as at_kit_parse_hex takes no such argument.
struct TextCase {
    const char *text;
    size_t max;
    bool quotes_required;
    const char *want;  // nullptr: refused
};

TEST(AtKitReaders, TextNeedsOnePairOfQuotesAndFitsItsLength) {
    // A quote is accepted only as part of one enclosing pair, even where quotes are optional: a"b
    // and a lone quote are refused. The swallowed-field row begins and ends with a quote, so
    // looking at the first and last character alone would let it through.
    const TextCase cases[] = {
        {"\"abc\"", 3, true, "abc"},
        {"\"abc\"", 2, true, nullptr},
        {"\"\"", 0, true, ""},
        {"abc", 10, true, nullptr},
        {"abc", 10, false, "abc"},
        {"", 10, false, ""},
        {"\"abc", 10, true, nullptr},  // unterminated
        {"\"", 10, false, nullptr},
        {"\"abc,80,1,\"u\"", 40, true, nullptr},  // what an unterminated field swallows
        {"a\"b", 10, false, nullptr},
        {"\"a\"b\"", 10, true, nullptr},
        {"\"a,b\"", 10, true, "a,b"},
    };
    for (const auto &c : cases) {
        std::string_view out = "unchanged";
        const char *why = at_kit_parse_text(c.text, c.max, c.quotes_required, &out);
        if (c.want) {
            EXPECT_EQ(why, nullptr) << c.text;
            EXPECT_EQ(out, c.want) << c.text;
        } else {
            EXPECT_NE(why, nullptr) << c.text;
            EXPECT_EQ(out, "unchanged") << c.text;
        }
    }
}

TEST(AtKitReaders, HexNeedsEvenDigitCountWithinItsLength) {
    const TextCase cases[] = {
        {"0aFF", 4, false, "0aFF"},  {"\"0A1b\"", 4, false, "0A1b"}, {"", 4, false, ""},
        {"0a1", 4, false, nullptr},  {"0a1bcc", 4, false, nullptr},  {"0g", 4, false, nullptr},
        {"\"0a", 4, false, nullptr}, {"0x1f", 4, false, nullptr},
    };
    for (const auto &c : cases) {
        std::string_view out;
        const char *why = at_kit_parse_hex(c.text, c.max, &out);
        // An empty text is accepted as zero digits, so success must be read from the returned
        // reason and not from whether out is empty.
        EXPECT_EQ(why == nullptr, c.want != nullptr) << c.text;
        if (c.want && !why) {
            EXPECT_EQ(out, c.want) << c.text;
        }
    }
}

// Parameters as the parser hands them over.
struct Params {
    // The object points into itself: ptrs into texts, p into ptrs and raw_text. A copy would still
    // refer to the strings of its source, so build it where it is used; the table rows below are
    // constructed in place.
    explicit Params(std::vector<std::string> v, uint8_t type = OVRA_ATP_SET, const char *raw = nullptr)
        : texts(std::move(v)) {
        // The addresses are taken once texts has its final content. Adding a string afterwards
        // could move the others and leave these pointers dangling.
        for (auto &t : texts) ptrs.push_back(t.data());
        ptrs.resize(OVRA_ATP_MAX_ITEMS, nullptr);
        p.command_name = "#KIT";
        p.type = type;
        p.items = ptrs.data();
        // The count comes from texts because ptrs has already been padded with nullptr to
        // OVRA_ATP_MAX_ITEMS entries.
        p.item_count = static_cast<uint16_t>(texts.size());
        raw_text = raw ? raw : "";
        p.param_text = raw_text.data();
        p.param_length = static_cast<uint16_t>(raw_text.size());
    }
    std::vector<std::string> texts;
    std::vector<char *> ptrs;
    std::string raw_text;
    AtpInputParams p{};
};

TEST(AtKitCommand, CountRefusesMissingTooManyAndTheUnsplitLine) {
    struct Case {
        Params params;
        int min, max;
        bool ok;
    };
    // The RAW rows all carry zero items and differ in their text. Without text that is an empty
    // list, which passes 0..1 but not 1..1; with text it is a line too long to split, refused even
    // by 0..32.
    Case cases[] = {
        {Params({"1", "2"}), 1, 2, true},
        {Params({"1", "2", "3"}), 1, 2, false},
        {Params({"1"}), 2, 3, false},
        {Params({}, OVRA_ATP_RAW), 1, 1, false},  // "NAME="
        {Params({}, OVRA_ATP_RAW), 0, 1, true},
        // more than 32 items arrive unsplit: too many whatever the range
        {Params({}, OVRA_ATP_RAW, "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"), 0, 32,
         false},
    };
    for (auto &c : cases) {
        // Each row gets a fresh at_cmd because a reason, once set, stays in the object.
        at_cmd cmd(nullptr, 0, &c.params.p);
        EXPECT_EQ(cmd.count_in(c.min, c.max), c.ok) << c.params.raw_text << " " << c.min << ".." << c.max;
        EXPECT_EQ(cmd.reason() == nullptr, c.ok);
    }
}

TEST(AtKitCommand, OptionalReadersTakeDefaultsAndTheFirstReasonStays) {
    Params params({"7", "", "\"ab\"", "x"});
    at_cmd cmd(nullptr, 0, &params.p);
    uint8_t a = 0, b = 0, c = 0;
    EXPECT_TRUE(cmd.number(0, &a, 0, 10));
    EXPECT_EQ(a, 7);
    // Item 1 is present but empty, and the reader with a default treats that like an item that is
    // missing.
    EXPECT_TRUE(cmd.number_or(1, &b, 0, 10, uint8_t{5}));
    EXPECT_EQ(b, 5);
    EXPECT_TRUE(cmd.flag_or(9, &c, uint8_t{1}));  // absent
    EXPECT_EQ(c, 1);
    EXPECT_FALSE(cmd.number(1, &b, 0, 10));  // empty but mandatory
    EXPECT_STREQ(cmd.reason(), "empty number");
    EXPECT_FALSE(cmd.flag(3, &c));
    EXPECT_STREQ(cmd.reason(), "empty number");  // the first reason is the one logged
    Params flags({"0", "1", "01", "2", "", "10"});
    at_cmd f(nullptr, 0, &flags.p);
    const bool want[] = {true, true, false, false, false, false};
    for (int i = 0; i < 6; ++i) {
        uint8_t v = 9;
        EXPECT_EQ(f.flag(i, &v), want[i]) << flags.texts[i];
        // The accepted texts "0" and "1" stand at indexes 0 and 1, so i doubles as the expected
        // value. "01" is refused although it equals 1 as a number.
        EXPECT_EQ(v, want[i] ? i : 9) << flags.texts[i];
    }
    uint8_t d = 0;
    EXPECT_TRUE(f.digit(1, &d, 6));
    EXPECT_FALSE(f.digit(3, &d, 1));
    // Two letters and the terminator just fill three bytes. The two-byte buffer below is refused,
    // not given a shortened text.
    char buf[3];
    EXPECT_TRUE(cmd.text(2, buf, sizeof buf));
    EXPECT_STREQ(buf, "ab");
    char small[2];
    EXPECT_FALSE(cmd.text(2, small, sizeof small));
    EXPECT_EQ(cmd.form(), at_form::set);
    // 40 lies beyond item_count and beyond the 32 slots of the pointer array, so the index must be
    // checked before the array is read.
    EXPECT_STREQ(cmd.item(40), "");
}

// ---- registration through the AT port ----

void _kit_echo(at_cmd &cmd) {
    if (cmd.is_test()) return cmd.info("%s: (0-255)", cmd.name()), cmd.ok();
    uint8_t v = 0;
    std::string_view t;
    // The chain stops at the first refusal, whose reason stays in cmd for error(). Item 1 is read
    // only if it is there, so "=1" leaves t empty and the answer shows "".
    if (!cmd.count_in(1, 2) || !cmd.number(0, &v, 0, 255) || (cmd.has(1) && !cmd.text(1, &t, 5)))
        return cmd.error();
    if (v == 3) return cmd.cme(cme_code::not_allowed);
    // t is a view without a terminator of its own, so its length has to go to the format as a
    // precision.
    cmd.info("%s: %u,\"%.*s\"", cmd.name(), v, static_cast<int>(t.size()), t.data());
    cmd.ok();
    cmd.ok();  // a second answer is dropped
}

constexpr at_kit_row _shared_rows[] = {{"#KITA", 0, _kit_echo}};
constexpr at_kit_row _module_rows[] = {{"#KITB", 0, _kit_echo}};

class AtKitRoad : public AtRoad {
   protected:
    void before_start() override {
        OVRA_ATP_HANDLE h = nullptr;
        ASSERT_EQ(ovra_atp_init(&h, nullptr, nullptr), 1);
        ASSERT_EQ(at_kit_register(h, _shared_rows), 1);
        ASSERT_NE(at_kit_module_init("KIT_TEST", _module_rows), nullptr);
    }
    // expect stops at each line end and leaves only the piece just consumed in seen, so the pieces
    // are joined until a final result appears. The five seconds apply to each piece. Whatever
    // follows the final result stays in got for the next call or for drain.
    std::string ask(const std::string &line) {
        send(1, "AT" + line + "\r");
        // the final result: OK or ERROR, whichever ends the answer
        if (!expect(1, "\r\n", std::chrono::seconds(5))) return "(no answer)";
        std::string all = seen[1];
        while (all.find("OK\r\n") == std::string::npos && all.find("ERROR\r\n") == std::string::npos) {
            if (!expect(1, "\r\n", std::chrono::seconds(5))) return "(no answer)";
            all += seen[1];
        }
        return all;
    }
};

TEST_F(AtKitRoad, RowsAnswerOnSharedAndModuleTasksAlike) {
    for (const char *name : {"#KITA", "#KITB"}) {
        const std::string n = name;
        EXPECT_NE(ask(n + "=7,\"abc\"").find(n + ": 7,\"abc\"\r\n\r\nOK\r\n"), std::string::npos) << n;
        EXPECT_NE(ask(n + "=?").find(n + ": (0-255)\r\n\r\nOK"), std::string::npos) << n;
        EXPECT_NE(ask(n + "=4294967295").find("ERROR"), std::string::npos) << n;
        EXPECT_NE(ask(n + "=1,\"abc").find("ERROR"), std::string::npos) << n;
        EXPECT_NE(ask(n + "=3").find("ERROR"), std::string::npos) << n;
        std::string many = n + "=1";
        // One item plus 33 more makes 34, above the limit of 32, so the line reaches the handler
        // unsplit and count_in refuses it.
        for (int i = 0; i < 33; ++i) many += ",1";
        EXPECT_NE(ask(many).find("ERROR"), std::string::npos) << n;
        // the dropped second OK must not end the next command early
        EXPECT_NE(ask(n + "=1").find(n + ": 1,\"\"\r\n\r\nOK\r\n"), std::string::npos) << n;
        // A second OK that was not dropped would still be waiting here.
        EXPECT_EQ(drain(1, std::chrono::milliseconds(50)), "");
    }
}

// The reason of a refusal reaches the diagnostic log once, with the command's
// name (and the code of a +CME answer).
void _kit_logged(at_cmd &cmd) {
    uint8_t v = 0;
    // 300 fails in number, and error() then logs the reason stored there. The value 3 passes the
    // reader and is refused with a reason given by the handler itself.
    if (!cmd.count_in(1, 1) || !cmd.number(0, &v, 0, 9)) return cmd.error();
    if (v == 3) return cmd.cme(cme_code::not_allowed, "three is not allowed");
    cmd.ok();
}
constexpr at_kit_row _logged_rows[] = {{"#KITLOG", 0, _kit_logged}};

TEST(AtKitLog, TheReasonOfARefusalIsLoggedOnce) {
    using namespace std::chrono_literals;
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop(10s));
    ASSERT_NE(at_kit_module_init("KIT_LOG", _logged_rows), nullptr);
    AtTerminal uart1(1);
    uart1.send("AT#KITLOG=300\r");
    EXPECT_TRUE(uart1.expect("ERROR\r\n"));
    uart1.send("AT#KITLOG=3\r");
    EXPECT_TRUE(uart1.expect("ERROR"));
    uart1.send("AT#KITLOG=1\r");
    EXPECT_TRUE(uart1.expect("OK\r\n"));
    // The later of the two refusals is awaited first, so the counts below are not taken before its
    // line has arrived.
    EXPECT_TRUE(fw.wait_for_log("#KITLOG: three is not allowed (+CME 3)", 2s));
    EXPECT_EQ(fw.log_count("#KITLOG: number out of range"), 1);
    EXPECT_EQ(fw.log_count("#KITLOG: three is not allowed"), 1);
    EXPECT_EQ(fw.log_count("#KITLOG:"), 2) << "the accepted command logs nothing";
}

}  // namespace
