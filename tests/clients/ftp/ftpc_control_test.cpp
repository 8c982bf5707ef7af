// The control connection's command/reply machine on its own: replies fed in
// pieces, multi-line and overlong replies, the ends of the stream, what is
// left for the next reply, and the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/ftp/ftpc_control.h"

namespace {

// What happens to the stream after the last piece: nothing, an orderly close by the server, or a
// failed read.
enum class End { none, closed, broken };

struct Outcome {
    ftpc_reply_state state;
    bool ok;
    std::string text;
    std::string left;  // bytes the reply did not take
};

// Runs one reply through the reader. `expected` is a class digit such as '2', or a negative pair
// such as -24 for class 2 or 4. Bytes the reader does not take are collected in `left`, as they
// belong to the next reply.
Outcome feed(const std::vector<std::string> &pieces, int32_t expected, End end = End::none) {
    char text[1024];
    ftpc_reply_reader r;
    // The limit of 1023 leaves 1022 characters of text at most. ftpc_reply_begin also has to make
    // `text` an empty string, because the rows without input read it untouched.
    ftpc_reply_begin(&r, text, 1023, expected);
    std::string left;
    for (const auto &p : pieces) {
        // A finished or failed reply takes no more input, so later pieces are left over whole.
        if (r.state != ftpc_reply_state::pending) {
            left += p;
            continue;
        }
        size_t taken = ftpc_reply_feed(&r, reinterpret_cast<const uint8_t *>(p.data()), p.size());
        left += p.substr(taken);
    }
    if (end == End::closed) ftpc_reply_closed(&r);
    if (end == End::broken) ftpc_reply_broken(&r);
    return {r.state, ftpc_reply_ok(&r), text, left};
}

// One piece for each byte, the finest way a stream can be cut up.
std::vector<std::string> bytes(const std::string &s) {
    std::vector<std::string> v;
    for (char c : s) v.emplace_back(1, c);
    return v;
}

using S = ftpc_reply_state;

TEST(FtpcControl, Replies) {
    // Longer than the reply text can hold. The first 1022 characters are kept, the rest up to the
    // newline is dropped, and the following "200 next" remains for the next reply.
    const std::string longline(1500, 'x');
    struct Row {
        const char *name;
        std::vector<std::string> in;
        int32_t expected;
        End end;
        Outcome want;
    };
    // With -24, a 450 passes and a 500 does not. The class is judged by the first character alone,
    // so a bare "2" is accepted. A multi-line reply ends only on its own code followed by a space:
    // after "150-a" the line "250 b" is one more middle line, and the reply stays pending.
    const Row rows[] = {
        {"one line, next reply kept",
         {"220 hi\r\n331 next\r\n"},
         '2',
         End::none,
         {S::done, true, "220 hi\n", "331 next\r\n"}},
        {"bare LF", {"250 ok\n"}, '2', End::none, {S::done, true, "250 ok\n", ""}},
        {"wrong class", {"550 no\r\n"}, '2', End::none, {S::done, false, "550 no\n", ""}},
        {"two classes", {"450 busy\r\n"}, -24, End::none, {S::done, true, "450 busy\n", ""}},
        {"two classes, other", {"500 what\r\n"}, -24, End::none, {S::done, false, "500 what\n", ""}},
        {"multi-line ends on code and space",
         {"250-one\r\n 250 not the end\r\n250-nor this\r\n250 end\r\n226 x\r\n"},
         '2',
         End::none,
         {S::done, true, "250 end\n", "226 x\r\n"}},
        {"another code does not end a multi-line reply",
         {"150-a\r\n", "250 b\r\n"},
         '2',
         End::none,
         {S::pending, false, "", ""}},
        {"line cut across pieces",
         {"22", "0 he", "llo\r", "\n"},
         '2',
         End::none,
         {S::done, true, "220 hello\n", ""}},
        {"waits for the newline", {"220 partial"}, '2', End::none, {S::pending, false, "220 partial", ""}},
        {"closed: a partial line counts",
         {"220 partial"},
         '2',
         End::closed,
         {S::done, true, "220 partial", ""}},
        {"closed before anything", {}, '2', End::closed, {S::failed, false, "", ""}},
        {"closed inside a multi-line reply", {"220-a\r\n"}, '2', End::closed, {S::failed, false, "", ""}},
        {"broken mid-line", {"220 part"}, '2', End::broken, {S::failed, false, "220 part", ""}},
        {"overlong line: tail skipped",
         {longline + "\r\n200 next\r\n"},
         '2',
         End::none,
         {S::done, false, longline.substr(0, 1022), "200 next\r\n"}},
        {"short first line has no stale code", {"2\r\n"}, '2', End::none, {S::done, true, "2\n", ""}},
    };
    for (const auto &row : rows) {
        // Names the row in a failure message, since all rows share the same four checks.
        SCOPED_TRACE(row.name);
        Outcome got = feed(row.in, row.expected, row.end);
        EXPECT_EQ(got.state, row.want.state);
        EXPECT_EQ(got.ok, row.want.ok);
        EXPECT_EQ(got.text, row.want.text);
        EXPECT_EQ(got.left, row.want.left);
    }
}

TEST(FtpcControl, OverlongLineEndsOnErrorOrClose) {
    const std::string head = "220-" + std::string(1500, 'y');
    // A failed read while the tail is skipped ends that line; the reply
    // goes on.
    char text[1024];
    ftpc_reply_reader r;
    ftpc_reply_begin(&r, text, 1023, '2');
    // The line opens a multi-line reply and is too long for the text, so the reader is now
    // dropping its tail.
    ftpc_reply_feed(&r, reinterpret_cast<const uint8_t *>(head.data()), head.size());
    // A failed read in the middle of a line of normal length ends the reply as failed. Here the
    // line's kept part is complete, so only the skipping stops and the reader waits for "220 end".
    ftpc_reply_broken(&r);
    EXPECT_EQ(r.state, S::pending);
    const std::string rest = "220 end\r\n";
    EXPECT_EQ(ftpc_reply_feed(&r, reinterpret_cast<const uint8_t *>(rest.data()), rest.size()), rest.size());
    EXPECT_TRUE(ftpc_reply_ok(&r));
    EXPECT_STREQ(text, "220 end\n");
    // A close while skipping keeps the cut line as the reply.
    Outcome got = feed({"220 " + std::string(1500, 'z')}, '2', End::closed);
    EXPECT_EQ(got.state, S::done);
    // The line has 1504 characters, of which 1022 are kept.
    EXPECT_EQ(got.text.size(), 1022u);
}

TEST(FtpcControl, PiecesDoNotChangeTheOutcome) {
    // Mixes a bare LF with CR LF and adds a second reply, so the one-byte run meets each kind of
    // line end as well as the border between replies.
    const std::string wire = "230-Welcome\n230-  more\r\n230 in\r\n257 \"/\"\r\n";
    Outcome whole = feed({wire}, '2');
    Outcome split = feed(bytes(wire), '2');
    EXPECT_EQ(whole.text, "230 in\n");
    EXPECT_EQ(split.text, whole.text);
    EXPECT_EQ(split.left, whole.left);
    EXPECT_EQ(split.left, "257 \"/\"\r\n");
}

TEST(FtpcControl, CommandLine) {
    // Room for the longest command, CR, LF and the terminating zero.
    char out[FTPC_COMMAND_MAX + 3];
    // Six characters and CR LF; the terminating zero is not counted.
    EXPECT_EQ(ftpc_command_line("USER a", out, sizeof out), 8u);
    EXPECT_STREQ(out, "USER a\r\n");
    std::string max(FTPC_COMMAND_MAX, 'c');
    // The longest command that is accepted. One more character gives 0, which means that there is
    // no line to send.
    EXPECT_EQ(ftpc_command_line(max.c_str(), out, sizeof out), FTPC_COMMAND_MAX + 2);
    std::string over(FTPC_COMMAND_MAX + 1, 'c');
    EXPECT_EQ(ftpc_command_line(over.c_str(), out, sizeof out), 0u);
    EXPECT_EQ(ftpc_command_line("NOOP", out, 6), 0u);  // no room for CR LF and the end
}

}  // namespace
