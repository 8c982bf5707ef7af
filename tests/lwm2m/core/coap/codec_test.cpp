// The CoAP codec: parse results for malformed datagrams, option encoding and
// the round trip of what parses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lwm2m/core/coap/coap_codec.h"
#include "lwm2m/core/coap/coap_engine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// gtest builds a new fixture object for each test, so the context, its message ID counter and its
// error text do not carry over from one test to the next.
struct CodecTest : ::testing::Test {
    coap_context *ctx = coap_context_new();
    coap_packet pkt{};
    // A member and not a local of parse(), because pkt can point into it after parse() returns.
    // The next parse() overwrites it, so read pkt's strings before that.
    uint8_t buf[COAP_MAX_MESSAGE + 64];
    void TearDown() override { coap_free_transactions(ctx); }
    int parse(Bytes b) {
        b.resize(b.size() + 1);  // the spare byte behind the payload
        memcpy(buf, b.data(), b.size());
        return coap_parse_message(ctx, &pkt, buf, uint16_t(b.size() - 1));
    }
};

struct BadCase {
    const char *name;
    Bytes bytes;
    // The parser's result is a CoAP response code with the class in the top three bits: 0x80 is
    // 4.00, 0x82 is 4.02 and 0xA5 is 5.05. Success is 0.
    int code;
    const char *text;  // nullptr: no error text
};

TEST_F(CodecTest, MalformedDatagramsAreRefusedWithoutReadingPastThem) {
    // From the token cases on, the first four bytes hold a valid version and a GET with message ID
    // 1, so the named defect is what stops the parser. Option bytes hold the delta in the high
    // nibble and the length in the low one: 0xB4 announces option 11 with four bytes, of which two
    // follow.
    const BadCase cases[] = {
        {"empty", {}, 0x80, "Message shorter than the CoAP header"},
        {"three bytes", {0x40, 0x01, 0x00}, 0x80, "Message shorter than the CoAP header"},
        {"version 2", {0x80, 0x01, 0, 1}, 0x80, "CoAP version must be 1"},
        {"token length 9",
         {0x49, 0x01, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         0x80,
         "Token Length must not be more than 8"},
        {"token past the end", {0x44, 0x01, 0, 1, 0xAA, 0xBB}, 0x80, "Token outside the message"},
        {"delta 13 without its byte", {0x40, 0x01, 0, 1, 0xD0}, 0x80, nullptr},
        {"delta 14 with one of two bytes", {0x40, 0x01, 0, 1, 0xE0, 0x00}, 0x80, nullptr},
        {"length 13 without its byte", {0x40, 0x01, 0, 1, 0xBD}, 0x80, nullptr},
        {"length 15 reserved", {0x40, 0x01, 0, 1, 0xBF, 0}, 0x80, nullptr},
        {"value past the end", {0x40, 0x01, 0, 1, 0xB4, 'a', 'b'}, 0x80, nullptr},
        {"option 61", {0x40, 0x01, 0, 1, 0xD0, 61 - 13}, 0x80, nullptr},
        {"critical option 9", {0x40, 0x01, 0, 1, 0x90}, 0x82, "Unsupported critical option"},
        {"proxy-uri", {0x40, 0x01, 0, 1, 0xD1, 35 - 13, 'x'}, 0xA5, "This is a constrained server"},
    };
    for (const BadCase &c : cases) {
        // The context is shared by the cases, so a text left by an earlier one would fail those
        // that expect none.
        ctx->error_message = nullptr;
        EXPECT_EQ(parse(c.bytes), c.code) << c.name;
        if (c.text) {
            EXPECT_STREQ(ctx->error_message, c.text) << c.name;
        } else {
            EXPECT_EQ(ctx->error_message, nullptr) << c.name;
        }
    }
}

TEST_F(CodecTest, ParsesOptionsPathsBlocksAndCutsPayload) {
    // GET, token 2 bytes, Uri-Path a/b/c, elective 10 skipped, Block2 0x16,
    // Observe 0, payload 1100 bytes.
    Bytes b = {0x42, 0x01, 0x12, 0x34, 0xCA, 0xFE,
               0x60,                                // Observe (6), length 0
               0x51, 'a',                           // Uri-Path (11)
               0x01, 'b',  0x01, 'c',  0xC1, 0x16,  // Block2 (23)
               0xFF};
    // The deltas before this add up as 6, then 6 + 5 = 11, twice 11 + 0, then 11 + 12 = 23.
    b.insert(b.end(), 1100, 'x');
    ASSERT_EQ(parse(b), 0);
    EXPECT_EQ(pkt.mid, 0x1234);
    EXPECT_EQ(pkt.token_len, 2);
    EXPECT_EQ(std::string(pkt.uri_path, pkt.uri_path_len), "a/b/c");
    // Starts at 99 so that the 0 expected below must have been written by the getter: an Observe
    // option without bytes means 0.
    uint32_t observe = 99;
    EXPECT_EQ(coap_get_header_observe(&pkt, &observe), 1);
    EXPECT_EQ(observe, 0u);
    uint32_t num, offset;
    uint8_t more;
    uint16_t size;
    // 0x16 splits into block number 1, a clear more bit (0x08) and size exponent 6, which is 16 <<
    // 6 = 1024 bytes; the offset is 1 * 1024.
    ASSERT_EQ(coap_get_header_block2(&pkt, &num, &more, &size, &offset), 1);
    EXPECT_EQ(num, 1u);
    EXPECT_EQ(more, 0);
    EXPECT_EQ(size, 1024);
    EXPECT_EQ(offset, 1024u);
    // Of the 1100 bytes sent, the last 76 are dropped without an error.
    EXPECT_EQ(pkt.payload_len, 1024);

    // An even (elective) unknown option is skipped.
    EXPECT_EQ(parse({0x40, 0x01, 0, 1, 0xA0, 0x10}), 0);  // option 10, then 11 empty
    // The skipped option still counts for the numbering: 0xA0 is option 10 and 0x10 adds 1 to it.
    // If skipping lost the delta, this would come out as option 1.
    EXPECT_EQ(coap_is_option_set(&pkt, 11), 1);
}

TEST_F(CodecTest, SerializesOptionsInTheirShortestForm) {
    coap_init_message(&pkt, COAP_TYPE_CON, COAP_GET, 0x0102);
    uint8_t token[4] = {1, 2, 3, 4};
    coap_set_token(&pkt, token, 4);
    // The setters run out of option order on purpose of the check below: the output must be sorted
    // 6, 11, 12, 15, since a delta cannot be negative. The leading slash and question mark are
    // separators and are not sent.
    coap_set_header_uri_path(&pkt, "/a/b/c");
    coap_set_header_uri_query(&pkt, "?x=1&y");
    coap_set_header_observe(&pkt, 0);
    coap_set_header_content_format(&pkt, 256);
    size_t n = coap_serialize_message(ctx, &pkt, buf);
    Bytes want = {0x44, 0x01, 0x01, 0x02, 1,    2,   3, 4,
                  0x60,                                // Observe 0: no bytes
                  0x51, 'a',  0x01, 'b',  0x01, 'c',   // three Uri-Path options
                  0x12, 0x01, 0x00,                    // Content-Format 256 as 01 00
                  0x33, 'x',  '=',  '1',  0x01, 'y'};  // two Uri-Query options
    EXPECT_EQ(Bytes(buf, buf + n), want);

    // What serializes parses back the same.
    coap_packet again{};
    // As large as buf, so there is room for the parser's spare byte behind the n bytes.
    uint8_t copy[sizeof buf];
    memcpy(copy, buf, n);
    ASSERT_EQ(coap_parse_message(ctx, &again, copy, uint16_t(n)), 0);
    EXPECT_EQ(std::string(again.uri_path, again.uri_path_len), "a/b/c");
    EXPECT_EQ(std::string(again.uri_query, again.uri_query_len), "x=1&y");
    EXPECT_EQ(again.content_format, 256);

    coap_init_message(&pkt, COAP_TYPE_ACK, COAP_EMPTY, 7);
    // An empty message is the fixed 4-byte header alone, although pkt carried a token and options
    // just before.
    EXPECT_EQ(coap_serialize_message(ctx, &pkt, buf), 4u);
}

TEST_F(CodecTest, RefusesOversizedHeadersAndBadBlocks) {
    std::string path(122, 'p');  // 4 header bytes + 2 option header bytes + 122 > 124
    coap_init_message(&pkt, COAP_TYPE_CON, COAP_GET, 1);
    coap_set_header_uri_path(&pkt, path.c_str());
    // A length of 0 is the failure signal, and the null buffer leaves the caller no pointer to a
    // half-built message.
    EXPECT_EQ(coap_serialize_message(ctx, &pkt, buf), 0u);
    EXPECT_EQ(pkt.buffer, nullptr);
    EXPECT_STREQ(ctx->error_message, "Serialized header exceeds COAP_MAX_HEADER_SIZE");

    // The setters return 0 for a refused block and 1 for one that is set. 8 is below the smallest
    // block size of 16, 4096 is above the largest, and 0x100000 is the first number that no longer
    // fits the 20-bit block number.
    EXPECT_EQ(coap_set_header_block2(&pkt, 0, 1, 8), 0);
    EXPECT_EQ(coap_set_header_block2(&pkt, 0, 1, 4096), 0);
    EXPECT_EQ(coap_set_header_block1(&pkt, 0x100000, 1, 1024), 0);
    EXPECT_EQ(coap_set_header_block2(&pkt, 2, 0, 1024), 1);
}

TEST_F(CodecTest, MessageIdSkipsTheAllOnesValue) {
    // The counter moves before it is returned, so 0xFFFD yields 0xFFFE. The next value steps over
    // both 0xFFFF and 0 to 1; peeking shows it without using it up, so the following get returns 1
    // as well.
    ctx->mid = 0xFFFD;
    EXPECT_EQ(coap_get_mid(ctx), 0xFFFE);
    EXPECT_EQ(coap_peek_mid(ctx), 1);
    EXPECT_EQ(coap_get_mid(ctx), 1);
    EXPECT_EQ(coap_get_mid(nullptr), 0);
}

}  // namespace
