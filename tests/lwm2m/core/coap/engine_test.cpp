// The CoAP engine driven by hand: datagrams in, the time in seconds, and the
// datagrams it sends recorded by a fake send hook.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lwm2m/core/coap/coap_engine.h"
#include "tests/lwm2m/core/lwm2m_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

coap_endpoint endpoint(uint16_t port, void *socket = nullptr) {
    coap_endpoint e{};
    e.socket = socket;
    e.address.length = 28;
    e.address.sa[0] = 16;
    e.address.sa[1] = 2;
    uint16_t p = htons(port);
    // memcpy puts the two port bytes at offset 2 whatever the alignment of `sa`. send_hook reads
    // the port back from the same offset, so both have to change together.
    memcpy(e.address.sa + 2, &p, 2);
    uint32_t a = htonl(0x7F000001);
    memcpy(e.address.sa + 4, &a, 4);
    return e;
}

// One datagram as it left the engine. `at` is the engine clock in seconds, so retransmission tests
// can compare whole schedules.
struct Sent {
    uint32_t at;
    uint16_t port;
    Bytes bytes;
};

struct EngineTest : lwm2m_test::CoreFixture {
    coap_context *ctx = nullptr;
    std::vector<Sent> sent;
    int send_result = 0;                          // 0: the length
    std::vector<std::pair<int, bool>> responses;  // (code, got one)
    std::vector<int> wakeups;
    coap_endpoint server = endpoint(5683);

    // Records the datagram before it decides on the result, so attempts made to fail through
    // `send_result` appear in `sent` as well. The bytes are copied, which keeps each record
    // independent of the engine's buffer. The time stamp is ctx->now, so it is right only while
    // the caller has moved the clock first.
    static int send_hook(void *user, const coap_endpoint *to, const uint8_t *bytes, size_t length) {
        auto *self = static_cast<EngineTest *>(user);
        uint16_t port;
        memcpy(&port, to->address.sa + 2, 2);
        self->sent.push_back({self->ctx->now, ntohs(port), Bytes(bytes, bytes + length)});
        return self->send_result ? self->send_result : int(length);
    }
    // Notes which instance the engine asked to wake and reports success with 0.
    static int wakeup_hook(void *user, int instance, uint64_t) {
        static_cast<EngineTest *>(user)->wakeups.push_back(instance);
        return 0;
    }
    // A null response is how the engine says that it gave up. It is stored as (0, false), so a
    // test can tell it from a real answer by the second member.
    static void on_response(void *data, coap_packet *response) {
        auto *self = static_cast<EngineTest *>(data);
        self->responses.push_back({response ? response->code : 0, response != nullptr});
    }
    void SetUp() override {
        CoreFixture::SetUp();
        ctx = coap_context_new();
        ASSERT_NE(ctx, nullptr);
        ctx->send = send_hook;
        ctx->wakeup = wakeup_hook;
        // Both hooks get the fixture back through this pointer, so it must be set before anything
        // is sent.
        ctx->user = this;
    }
    void TearDown() override {
        // Transactions that a test leaves pending carry a pointer to this fixture as callback
        // data, so they are released before the base fixture is torn down.
        coap_free_transactions(ctx);
        CoreFixture::TearDown();
    }
    // A confirmable GET with a 4-byte token, sent at `now`.
    coap_transaction *request(uint16_t mid, uint32_t now, uint32_t token = 0xA1B2C3D4) {
        coap_transaction *t = coap_new_transaction(ctx, mid, &server);
        coap_packet p;
        coap_init_message(&p, COAP_TYPE_CON, COAP_GET, mid);
        uint8_t tok[4];
        // The token is copied in host byte order: on a little-endian machine 0xA1B2C3D4 goes out
        // as D4 C3 B2 A1. The hand-written answers below spell their tokens that way round.
        memcpy(tok, &token, 4);
        coap_set_token(&p, tok, 4);
        coap_set_header_uri_path(&p, "rd");
        t->packet_len = uint16_t(coap_serialize_message(ctx, &p, t->packet));
        t->callback = on_response;
        t->callback_data = this;
        // The clock is set by hand because coap_send_transaction takes no time argument.
        // Everything else on the transaction is filled in before the send, as the first datagram
        // goes out from within that call.
        ctx->now = now;
        coap_send_transaction(t);
        return t;
    }
    void receive(const Bytes &b, const coap_endpoint &from, uint32_t now) {
        coap_receive_datagram(ctx, &from, b.data(), b.size(), now);
    }
    std::vector<uint32_t> send_times() const {
        std::vector<uint32_t> v;
        for (auto &s : sent) v.push_back(s.at);
        return v;
    }
};

// The waits double from 2 s: 2, 4, 8 and 16 give sends at 0, 2, 6, 14 and 30. A last wait of 32 s
// ends at 30 + 32 = 62, where the callback gets null and the mid is no longer found.
TEST_F(EngineTest, UnansweredConfirmableFollowsTheBackOffAndGivesUpAt62s) {
    request(100, 0);
    // One-second steps matter, since a retransmission is stamped with the tick that triggers it.
    // Running on to 70 shows that nothing more is sent after the end.
    for (uint32_t now = 1; now <= 70; now++) coap_check_transactions(ctx, now);
    EXPECT_EQ(send_times(), (std::vector<uint32_t>{0, 2, 6, 14, 30}));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_FALSE(responses[0].second);
    EXPECT_EQ(coap_get_transaction_by_mid(ctx, 100), nullptr);
}

// A send that fails locally follows a fixed 5 s rhythm instead of the doubling one: attempts at 0,
// 5, 10 and so on up to 50 make eleven. Ticking on to 100 would expose a twelfth, and the callback
// must have reported the failure exactly once.
TEST_F(EngineTest, FailedFirstSendIsRetriedAfter5sAndGivenUpAfterTheEleventh) {
    send_result = -3;
    request(7, 0);
    for (uint32_t now = 1; now <= 100; now++) coap_check_transactions(ctx, now);
    std::vector<uint32_t> want;
    for (uint32_t i = 0; i < 11; i++) want.push_back(i * 5);
    EXPECT_EQ(send_times(), want);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_FALSE(responses[0].second);
}

// The first byte holds version, type and token length: 0x40 is a confirmable message without
// token, 0x70 a reset, 0x64 an ACK with a 4-byte token. Code 0x45 is 2.05.
TEST_F(EngineTest, AcksMatchMidAndEndpointPingsGetOnlyAReset) {
    request(0x2000, 0);
    // A ping that reuses the pending mid is answered by RST and clears nothing.
    receive({0x40, 0x00, 0x20, 0x00}, server, 1);
    // sent[0] is the request itself and sent[1] the reset, which echoes the mid of the ping.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].bytes, (Bytes{0x70, 0x00, 0x20, 0x00}));
    // A piggybacked ACK from another port completes nothing.
    receive({0x64, 0x45, 0x20, 0x00, 0xD4, 0xC3, 0xB2, 0xA1}, endpoint(5999), 1);
    EXPECT_TRUE(responses.empty());
    EXPECT_NE(coap_get_transaction_by_mid(ctx, 0x2000), nullptr);
    // The right one does.
    receive({0x64, 0x45, 0x20, 0x00, 0xD4, 0xC3, 0xB2, 0xA1}, server, 1);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].first, 0x45);
    // Still two datagrams: neither ACK drew a reply of its own.
    EXPECT_EQ(sent.size(), 2u);
}

// An empty ACK (0x60, code 0) only says that the request arrived. The transaction has to stay,
// without its resends, so that the later answer can be matched by token rather than by mid.
TEST_F(EngineTest, EmptyAckStopsRetransmissionAndTheSeparateResponseIsAcknowledged) {
    request(0x3000, 0, 0x11223344);
    receive({0x60, 0x00, 0x30, 0x00}, server, 1);  // empty ACK
    // This range covers seconds 2, 6, 14 and 30, when an unacknowledged request would have been
    // repeated.
    for (uint32_t now = 2; now <= 40; now++) coap_check_transactions(ctx, now);
    EXPECT_EQ(sent.size(), 1u);  // no retransmission
    EXPECT_TRUE(responses.empty());
    // Separate CON response: token and endpoint match, a new mid.
    receive({0x44, 0x44, 0x77, 0x01, 0x44, 0x33, 0x22, 0x11}, server, 41);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].first, 0x44);
    ASSERT_EQ(sent.size(), 2u);
    // The acknowledgement is an empty ACK with the response's own mid, 0x7701, and not the mid of
    // the request.
    EXPECT_EQ(sent[1].bytes, (Bytes{0x60, 0x00, 0x77, 0x01}));
    // The same response again finds nobody: rejected with RST.
    receive({0x44, 0x44, 0x77, 0x02, 0x44, 0x33, 0x22, 0x11}, server, 42);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].bytes, (Bytes{0x70, 0x00, 0x77, 0x02}));
    EXPECT_EQ(responses.size(), 1u);
}

// Once the empty ACK has stopped the resends, a limit on the wait must still apply, or the caller
// would never hear back. The test fixes no exact second, just that one null response has come by
// 200.
TEST_F(EngineTest, SeparateResponseWithoutSeparateAckIsStillGivenUpLater) {
    request(0x3100, 0);
    receive({0x60, 0x00, 0x31, 0x00}, server, 1);
    for (uint32_t now = 2; now <= 200; now++) coap_check_transactions(ctx, now);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_FALSE(responses[0].second);
}

// Serves "big" (2500 bytes) and "small"; counts the calls.
int handler_calls = 0;
// Returns 1 when it has taken the request and 0 to pass it on, which leads to the registered
// resources and finally to 4.04. The counter goes up for each call, including those it passes on.
int big_handler(coap_context *, coap_packet *request, coap_packet *response, uint8_t *buffer, uint16_t size,
                int32_t *) {
    // std::string cannot be built from a null pointer, so a request without a path is turned into
    // an empty one. The length comes from uri_path_len rather than from a terminator.
    std::string path(request->uri_path ? request->uri_path : "", request->uri_path_len);
    handler_calls++;
    if (path == "big") {
        // A period of 251 does not divide 1024, so blocks start with different bytes: 0 for block
        // 0, 1024 % 251 = 20 for block 1, 2048 % 251 = 40 for block 2. A block cut at a wrong
        // offset shows in its first byte.
        for (int i = 0; i < 2500 && i < size; i++) buffer[i] = uint8_t(i % 251);
        coap_set_header_size2(response, 2500);
        coap_set_payload(response, buffer, 2500);
        return 1;
    }
    if (path == "small") {
        coap_set_payload(response, "hi", 2);
        return 1;
    }
    return 0;
}

struct ServedEngineTest : EngineTest {
    void SetUp() override {
        EngineTest::SetUp();
        // Registration takes no context, so the handler is shared beyond this fixture. TearDown
        // must remove it, or it would also serve later tests.
        coap_register_service(big_handler);
        handler_calls = 0;
    }
    void TearDown() override {
        coap_unregister_service(big_handler);
        EngineTest::TearDown();
    }
    coap_packet last{};
    uint8_t copy[COAP_MAX_MESSAGE + 1];
    // Parses the newest datagram from a member buffer, because the tests go on reading
    // last.payload after this returns. Each call overwrites both `copy` and `last`. The result is
    // 0 on success.
    int parse_last() {
        memcpy(copy, sent.back().bytes.data(), sent.back().bytes.size());
        return coap_parse_message(ctx, &last, copy, uint16_t(sent.back().bytes.size()));
    }
};

// A Block2 value is num << 4 | more << 3 | size exponent, where 6 means 1024. So 0x26 asks for
// bytes 2048 onwards, of which 2500 - 2048 = 452 are left, and 0x36 would start at 3072, past the
// end, which gives 4.02.
TEST_F(ServedEngineTest, LargeRepresentationGoesOutInBlocks) {
    struct Case {
        Bytes block2;  // Block2 option value bytes, empty for none
        int code, more, len, first;
    } cases[] = {
        {{}, 0x45, 1, 1024, 0},
        {{0x16}, 0x45, 1, 1024, 1024 % 251},  // num 1, size 1024
        {{0x26}, 0x45, 0, 452, 2048 % 251},   // num 2
        {{0x36}, 0x82, -1, 15, -1},           // num 3: beyond the representation
    };
    uint16_t mid = 0x500;
    for (const Case &c : cases) {
        Bytes req = {0x42, 0x01, uint8_t(mid >> 8), uint8_t(mid), 0xAB, 0xCD, 0xB3, 'b', 'i', 'g'};
        if (!c.block2.empty()) {
            // Option headers carry the distance from the previous option number: Uri-Path is 11
            // and Block2 is 23, so the upper nibble is 12, or 0xC.
            req.push_back(uint8_t(0xC0 | c.block2.size()));
            req.insert(req.end(), c.block2.begin(), c.block2.end());
        }
        receive(req, server, 1);
        ASSERT_EQ(parse_last(), 0);
        EXPECT_EQ(last.type, COAP_TYPE_ACK);
        EXPECT_EQ(last.mid, mid);
        EXPECT_EQ(last.code, c.code);
        EXPECT_EQ(last.payload_len, c.len);
        if (c.more >= 0) {
            // 9 is a value the parser cannot yield for this one-bit flag, so the check below fails
            // if `more` is left unwritten.
            uint8_t more = 9;
            ASSERT_EQ(coap_get_header_block2(&last, nullptr, &more, nullptr, nullptr), 1);
            EXPECT_EQ(more, c.more);
            EXPECT_EQ(last.payload[0], c.first);
        } else {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(last.payload), last.payload_len),
                      "BlockOutOfScope");
        }
        mid++;
    }
    // The list is circular with its head inside the context, so a head that points to itself means
    // empty.
    EXPECT_EQ(ctx->transactions.next, &ctx->transactions);  // answers are not kept
}

TEST_F(ServedEngineTest, ErrorsAndUnknownPathsAreAnsweredWithoutToken) {
    // Critical unknown option 9 in a CON GET with a token.
    receive({0x42, 0x01, 0x06, 0x00, 0xAB, 0xCD, 0x90}, server, 1);
    ASSERT_EQ(parse_last(), 0);
    EXPECT_EQ(last.code, 0x82);
    // This error answer has no token, unlike the 4.04 below; the mid alone ties it to the request.
    EXPECT_EQ(last.token_len, 0);
    EXPECT_EQ(last.mid, 0x0600);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(last.payload), last.payload_len),
              "Unsupported critical option");
    // A path no service takes: 4.04 with the request's token.
    receive({0x42, 0x01, 0x06, 0x01, 0xAB, 0xCD, 0xB1, 'z'}, server, 1);
    ASSERT_EQ(parse_last(), 0);
    EXPECT_EQ(last.code, 0x84);
    EXPECT_EQ(last.token_len, 2);
    // A datagram too short for a header is dropped without reply.
    size_t before = sent.size();
    receive({0x40, 0x01}, server, 1);
    EXPECT_EQ(sent.size(), before);
}

int resource_calls = 0;
// Answers "res", so a payload tells whether a resource or the service handled the request.
int resource_handler(coap_context *, coap_packet *, coap_packet *response, uint8_t *, uint16_t, int32_t *) {
    resource_calls++;
    coap_set_payload(response, "res", 3);
    return 1;
}

// Path segments are joined with slashes before the look-up, so the options "a" and "b" match the
// resource "a/b". The expected call counts are running totals: they stay at 1 after the first
// case, because neither the service's answer nor a 4.04 touches the resource.
TEST_F(ServedEngineTest, ResourcesAnswerWhatNoServiceTakesByTheirWholePath) {
    resource_calls = 0;
    ASSERT_EQ(coap_register_resource("a/b", resource_handler), 0);
    ASSERT_EQ(coap_register_resource("small", resource_handler), 0);
    struct Case {
        Bytes path;  // Uri-Path option bytes
        int code;
        const char *payload;
        int resource_calls;
    } cases[] = {
        {{0xB1, 'a', 0x01, 'b'}, 0x45, "res", 1},
        {{0xB5, 's', 'm', 'a', 'l', 'l'}, 0x45, "hi", 1},  // the service comes first
        {{0xB1, 'a'}, 0x84, "", 1},                        // a prefix is no match
        {{0xB1, 'a', 0x03, 'b', '/', 'c'}, 0x84, "", 1},
    };
    uint16_t mid = 0x700;
    for (const Case &c : cases) {
        SCOPED_TRACE(mid);
        Bytes req = {0x42, 0x01, uint8_t(mid >> 8), uint8_t(mid), 0xAB, 0xCD};
        req.insert(req.end(), c.path.begin(), c.path.end());
        receive(req, server, 1);
        ASSERT_EQ(parse_last(), 0);
        EXPECT_EQ(last.code, c.code);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(last.payload), last.payload_len), c.payload);
        EXPECT_EQ(resource_calls, c.resource_calls);
        mid++;
    }
    // Removing both entries also empties the table for the bound check below, which needs every
    // one of its COAP_MAX_RESOURCES places.
    coap_unregister_resource("a/b");
    coap_unregister_resource("small");
    receive({0x42, 0x01, 0x07, 0x10, 0xAB, 0xCD, 0xB1, 'a', 0x01, 'b'}, server, 1);
    ASSERT_EQ(parse_last(), 0);
    EXPECT_EQ(last.code, 0x84);
    // The table is bounded; a path too long for it is refused.
    std::vector<std::string> paths;
    for (int i = 0; i < COAP_MAX_RESOURCES; i++) paths.push_back("r" + std::to_string(i));
    for (auto &p : paths) EXPECT_EQ(coap_register_resource(p.c_str(), resource_handler), 0);
    EXPECT_EQ(coap_register_resource("one-more", resource_handler), -1);
    EXPECT_EQ(coap_register_resource("r0", resource_handler), 0);  // already there: replaced
    for (auto &p : paths) coap_unregister_resource(p.c_str());
    // The table has just been emptied, so this refusal is due to the 64 characters and not to a
    // lack of room.
    EXPECT_EQ(coap_register_resource(std::string(64, 'x').c_str(), resource_handler), -1);
}

// Observe is option 6: 0x60 is an empty value, meaning 0 or register, and 0x61 0x01 is the value
// 1, meaning cancel. Both requests use the token AB CD, which is what links the second to the
// first. Counts are taken relative to `base` because coap_observer_count is not tied to a context.
TEST_F(ServedEngineTest, ObserveRegistersAndCancelsByToken) {
    int base = coap_observer_count();
    receive({0x42, 0x01, 0x07, 0x00, 0xAB, 0xCD, 0x60, 0x55, 's', 'm', 'a', 'l', 'l'}, server, 1);
    ASSERT_EQ(parse_last(), 0);
    uint32_t observe = 99;
    EXPECT_EQ(coap_get_header_observe(&last, &observe), 1);
    EXPECT_EQ(observe, 0u);
    EXPECT_EQ(coap_observer_count(), base + 1);
    receive({0x42, 0x01, 0x07, 0x01, 0xAB, 0xCD, 0x61, 0x01, 0x55, 's', 'm', 'a', 'l', 'l'}, server, 1);
    EXPECT_EQ(coap_observer_count(), base);
}

// Both messages are confirmable, so over UDP they would get an answer; pushed by SMS they must
// leave `sent` empty. For the wake-up, the instance number 2 is taken from the middle path
// segment.
TEST_F(ServedEngineTest, SmsActsOnlyOnServerWakeUpAndNeverAnswers) {
    // POST 1/2/8 (registration update trigger of Server instance 2).
    Bytes wake = {0x40, 0x02, 0x08, 0x00, 0xB1, '1', 0x01, '2', 0x01, '8'};
    coap_receive_sms(ctx, wake.data(), wake.size(), 0, 1);
    EXPECT_EQ(wakeups, (std::vector<int>{2}));
    // Any other pushed request (here a GET of a served path) is dropped.
    Bytes other = {0x40, 0x01, 0x08, 0x01, 0xB5, 's', 'm', 'a', 'l', 'l'};
    coap_receive_sms(ctx, other.data(), other.size(), 0, 1);
    EXPECT_EQ(handler_calls, 0);
    EXPECT_TRUE(lwm2m_test::logged("dropped"));
    EXPECT_TRUE(sent.empty());
}

}  // namespace
