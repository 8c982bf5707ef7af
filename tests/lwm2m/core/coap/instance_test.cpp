// The CoAP instance over the in-memory transport: requests and their
// block-wise transfers both ways, server requests, notifications and the
// transaction parameters.
#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "lwm2m/core/coap/coap_mutex.h"
#include "lwm2m/core/model/client_links.h"
#include "tests/lwm2m/core/coap/coap_fakes.h"

namespace {

using namespace coap_test;

// One call of the reply callback, kept whole so that tests can check both its contents and how
// often it came.
struct Reply {
    int code;
    std::string path;
    Bytes payload;
    int slot;
};
// on_reply is a plain function without a user pointer, so it needs a place at file level to write
// to. SetUp clears it, or answers from an earlier test would be counted.
std::vector<Reply> replies;

// A null payload gives an empty vector whatever `length` says. The code arrives in decimal form,
// 204 for 2.04, and not as the byte used on the wire.
void on_reply(uint16_t, Lwm2mCoreContext *, int slot, const char *path, int code, int, const uint8_t *payload,
              int length) {
    replies.push_back({code, path, Bytes(payload, payload + (payload ? length : 0)), slot});
}

// The core's request handler of these tests.
struct Served {
    int calls = 0;
    Lwm2mCoapRequest last{};
    Bytes last_payload;
    Bytes representation;
    int code = 205;
};
Served served;

// The struct assignment copies the payload pointer, not the bytes, so these are kept separately in
// `last_payload`. The response likewise points straight into served.representation, which a test
// must therefore leave alone while the handler's answer is being taken over.
void handler(Lwm2mCoapRequest *request, Lwm2mCoapResponse *response) {
    served.calls++;
    served.last = *request;
    served.last_payload.assign(request->payload, request->payload + request->payload_len);
    response->code = served.code;
    response->content_format = 42;
    response->payload = served.representation.data();
    response->payload_len = int(served.representation.size());
}

const Lwm2mAddress kServer = make_address("127.0.0.1", 5683);

class InstanceTest : public InstanceFixture {
   protected:
    void SetUp() override {
        InstanceFixture::SetUp();
        replies.clear();
        // Starts each test with zero calls, an empty representation and code 205, before the
        // handler is installed.
        served = Served{};
        coap_instance_set_request_handler(inst, handler);
    }
    // A server request to the instance; returns the answer.
    Parsed request(uint8_t code, uint16_t mid, const Bytes &rest) {
        const uint8_t token[2] = {0x5A, 0xA5};
        from_peer(sock, kServer, COAP_TYPE_CON, code, mid, token, 2, rest);
        // Takes the newest datagram as the answer, so it relies on the instance having replied by
        // the time from_peer returns. Every call needs a request that is answered; with nothing
        // sent, size() - 1 would wrap round.
        return sent(sock, sock->sent.size() - 1);
    }
};

// 2500 bytes leave as 1024 + 1024 + 452. The count at the top of each round proves that a block is
// held back until the one before it is answered, and the joined pieces must equal the body. The
// callback comes once, after the final 2.04, and not for the 2.31 answers in between.
TEST_F(InstanceTest, LargePutGoesOutInBlocksEachAfterTheLastAnswer) {
    Bytes body = pattern(2500);
    ASSERT_EQ(coap_instance_request(inst, Lwm2mCoap_Put, "coap://127.0.0.1:5683/3/0/1", 42, 0, body.data(),
                                    body.size(), on_reply, 0),
              0);
    Bytes got;
    const size_t sizes[] = {1024, 1024, 452};
    for (size_t i = 0; i < 3; i++) {
        ASSERT_EQ(sock->sent.size(), i + 1) << "block " << i << " waits for the previous answer";
        Parsed block = sent(sock, i);
        EXPECT_EQ(block.path(), "3/0/1");
        EXPECT_EQ(block.p.token_len, 4);
        uint32_t num;
        uint8_t more;
        ASSERT_EQ(coap_get_header_block1(&block.p, &num, &more, nullptr, nullptr), 1);
        EXPECT_EQ(num, i);
        EXPECT_EQ(more, i < 2 ? 1 : 0);
        EXPECT_EQ(block.payload().size(), sizes[i]);
        got.insert(got.end(), block.p.payload, block.p.payload + block.p.payload_len);
        // Echoes the block's own Block1 value: number, more flag (8) and size exponent 6 for 1024.
        // The three rounds give 0x0E, 0x1E and 0x26.
        uint8_t echo = uint8_t(i << 4 | (i < 2 ? 8 : 0) | 6);
        answer(sock, block, i < 2 ? COAP_CONTINUE_2_31 : COAP_CHANGED_2_04, option(27, {echo}));
    }
    EXPECT_EQ(got, body);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, 204);
    EXPECT_EQ(replies[0].path, "/3/0/1");
}

// The server decides here to split its answer: 2600 bytes as 1024 + 1024 + 552. The first request
// is a plain GET; the instance then has to ask for blocks 1 and 2 by itself, each with a Block2
// option naming the number.
TEST_F(InstanceTest, BlockwiseResponseReachesTheCoreOnceWhole) {
    Bytes body = pattern(2600);
    ASSERT_EQ(coap_instance_request(inst, Lwm2mCoap_Get, "coap://127.0.0.1:5683/bs", -1, 0, nullptr, 0,
                                    on_reply, 0),
              0);
    for (uint32_t num = 0; num < 3; num++) {
        ASSERT_EQ(sock->sent.size(), num + 1);
        Parsed req = sent(sock, num);
        if (num > 0) {
            uint32_t asked;
            ASSERT_EQ(coap_get_header_block2(&req.p, &asked, nullptr, nullptr, nullptr), 1);
            EXPECT_EQ(asked, num);
        }
        size_t off = num * 1024, len = num < 2 ? 1024 : body.size() - off;
        // Option 23 is Block2, with the more flag set on all but the last block. The byte 0xFF
        // ends the options and starts the payload.
        Bytes rest = cat({option(23, {uint8_t(num << 4 | (num < 2 ? 8 : 0) | 6)}), {0xFF}});
        rest.insert(rest.end(), body.begin() + long(off), body.begin() + long(off + len));
        // Checked before each answer, the last included, so no partial body may have reached the
        // callback.
        EXPECT_TRUE(replies.empty());
        answer(sock, req, COAP_CONTENT_2_05, rest);
    }
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].code, 205);
    EXPECT_EQ(replies[0].payload, body);
}

// 3000 bytes need three blocks of 1024, 1024 and 952. The handler is asked for the first alone;
// blocks 1 and 2 come from the copy the instance keeps. As there is room for one such copy, a
// second large answer is refused until the last block has been fetched.
TEST_F(InstanceTest, LargeServerGetIsServedFromOneCopy) {
    served.representation = pattern(3000);
    const Bytes path = option(11, {'3'});
    Parsed first = request(COAP_GET, 0x100, path);
    EXPECT_EQ(first.p.code, COAP_CONTENT_2_05);
    EXPECT_EQ(first.payload(), Bytes(served.representation.begin(), served.representation.begin() + 1024));
    // Another large GET while the transfer runs.
    Parsed busy = request(COAP_GET, 0x101, option(11, {'4'}));
    EXPECT_EQ(busy.p.code, COAP_BAD_REQUEST_4_00);
    EXPECT_EQ(busy.text(), "LastRequestUnderProcess");
    Bytes got = first.payload();
    for (uint8_t num = 1; num < 3; num++) {
        Parsed block =
            request(COAP_GET, uint16_t(0x102 + num), cat({path, option(12, {uint8_t(num << 4 | 6)})}));
        EXPECT_EQ(block.p.code, COAP_CONTENT_2_05);
        got.insert(got.end(), block.p.payload, block.p.payload + block.p.payload_len);
    }
    // The refused GET counts too: whether an answer is large is known only after the handler has
    // produced it.
    EXPECT_EQ(served.calls, 2);  // the first GET and the refused one
    EXPECT_EQ(got, served.representation);
    // The transfer ended: a new large GET is served again.
    EXPECT_EQ(request(COAP_GET, 0x110, path).p.code, COAP_CONTENT_2_05);
}

// The body of 1500 bytes comes as 1024 + 476. The handler must not see block 0 by itself: that one
// gets 2.31 with zero calls, and the last block brings the single call with the joined payload.
TEST_F(InstanceTest, BlockwisePutFromTheServerIsJoinedOrRefusedAbove6144) {
    served.representation.clear();
    served.code = 204;
    Bytes body = pattern(1500);
    const Bytes path = option(11, {'5'});
    Bytes b0 = cat({path, option(16, {0x0E}), {0xFF}});  // Block1 num 0, more, 1024
    b0.insert(b0.end(), body.begin(), body.begin() + 1024);
    Parsed r0 = request(COAP_PUT, 0x200, b0);
    EXPECT_EQ(r0.p.code, COAP_CONTINUE_2_31);
    EXPECT_EQ(served.calls, 0);
    Bytes b1 = cat({path, option(16, {0x16}), {0xFF}});  // num 1, last
    b1.insert(b1.end(), body.begin() + 1024, body.end());
    Parsed r1 = request(COAP_PUT, 0x201, b1);
    EXPECT_EQ(r1.p.code, COAP_CHANGED_2_04);
    EXPECT_EQ(served.calls, 1);
    EXPECT_EQ(served.last_payload, body);
    EXPECT_EQ(served.last.type, Lwm2mCoapRequest_Put);

    // Block 6 of 1024 would end past 6144.
    request(COAP_PUT, 0x210, cat({path, option(16, {0x0E}), {0xFF, 1}}));
    // Block1 0x6E is number 6 with more to come, so it starts at 6 * 1024 = 6144 and even its one
    // byte lies past the limit. Blocks 1 to 5 were skipped, yet the answer is 4.13, so the size
    // limit decides here and not the gap.
    Parsed big = request(COAP_PUT, 0x211, cat({path, option(16, {0x6E}), {0xFF, 1}}));
    EXPECT_EQ(big.p.code, COAP_ENTITY_TOO_LARGE_4_13);
    EXPECT_EQ(big.text(), "Request entity is too large");
}

// Takes the agent number from working_directory, so the test chooses an agent by setting that
// field, as it does with 1 for core2.
int agent_of(Lwm2mCoreContext *core) {
    return core->working_directory;
}

// Two transfers of 2100 bytes (1024 + 1024 + 52) run in lockstep, one block of each per round. The
// bodies differ, a pattern against a run of 0xB0, so a shared record would show as mixed bytes or
// as a wrong number of sends.
TEST_F(InstanceTest, TwoAgentsIPv6ServersKeepTheirOwnTransfers) {
    // Both servers have short server id 0 and IPv6 addresses: records keyed
    // by an IPv4 word would make them one.
    Lwm2mClientLinks links{};
    links.agent_index = agent_of;
    lwm2m_client_links_install(&links);
    Lwm2mCoreContext *core2 = Lwm2mCore_New();
    core2->working_directory = 1;
    Lwm2mCoapSocketConfig configs[2] = {{"", 0, 0, 0, 0}, {"", 1, 0, 0, 0}};
    Lwm2mCoapInstance *other = coap_instance_create(core2, configs, 2);
    ASSERT_NE(other, nullptr);
    auto *sock_b = static_cast<FakeSocket *>(coap_instance_socket(other, 1));
    Bytes a = pattern(2100), b(2100, 0xB0);
    ASSERT_EQ(coap_instance_request(inst, Lwm2mCoap_Post, "coap://[::1]:5683/rd", 11543, 0, a.data(),
                                    a.size(), on_reply, 1),
              0);
    ASSERT_EQ(coap_instance_request(other, Lwm2mCoap_Post, "coap://[::2]:5683/rd", 11543, 0, b.data(),
                                    b.size(), on_reply, 1),
              0);
    Bytes got_a, got_b;
    for (uint8_t num = 0; num < 3; num++) {
        for (auto [s, in, got] : {std::tuple{sock6, inst, &got_a}, std::tuple{sock_b, other, &got_b}}) {
            ASSERT_EQ(s->sent.size(), size_t(num + 1));
            Parsed block = sent(s, num);
            got->insert(got->end(), block.p.payload, block.p.payload + block.p.payload_len);
            uint8_t echo = uint8_t(num << 4 | (num < 2 ? 8 : 0) | 6);
            // Built by hand because the datagram has to go into this round's own socket and be
            // processed by its own instance. 0x60 plus the token length is an ACK; mid and token
            // are copied from the block it answers.
            Bytes b2 = {uint8_t(0x60 | block.p.token_len),
                        uint8_t(num < 2 ? COAP_CONTINUE_2_31 : COAP_CREATED_2_01), uint8_t(block.p.mid >> 8),
                        uint8_t(block.p.mid)};
            b2.insert(b2.end(), block.p.token, block.p.token + block.p.token_len);
            Bytes opt = option(27, {echo});
            b2.insert(b2.end(), opt.begin(), opt.end());
            // The answer comes from the address the block was last sent to, so it matches the
            // right server.
            s->inbox.push_back({s->sent.back().peer, b2});
            coap_instance_process(in, 10);
        }
    }
    EXPECT_EQ(got_a, a);
    EXPECT_EQ(got_b, b);
    EXPECT_EQ(replies.size(), 2u);
    // The second instance was created on core2, so it is released before that core is deleted. The
    // links go last, so that agent_of does not stay installed for other tests.
    coap_instance_release(&other);
    Lwm2mCore_Delete(core2);
    lwm2m_client_links_install(nullptr);
}

// One outcome of a notification: 1 for acknowledged, 2 for reset, 0 for no answer at all.
struct NotifyResult {
    uint16_t mid;
    int result;
};
std::vector<NotifyResult> notify_results;
void on_notify_result(Lwm2mCoreContext *, const Lwm2mAddress *, uint16_t mid, const char *, int result) {
    notify_results.push_back({mid, result});
}

// The three notifications share path, token and body, so their message ids are what tells the
// results apart. coap_instance_notify returns that id, which is why a positive value means
// success.
TEST_F(InstanceTest, NotificationResultsAckResetAndSilence) {
    Lwm2mCoapLinks links{};
    links.notification_result = on_notify_result;
    lwm2m_coap_links_install(&links);
    notify_results.clear();
    const uint8_t token[4] = {9, 8, 7, 6};
    const uint8_t body[] = "21";
    int acked = coap_instance_notify(inst, "coap://127.0.0.1:5683/3/0/9", token, 4, body, 2, 5, 0, 0);
    int reset = coap_instance_notify(inst, "coap://127.0.0.1:5683/3/0/9", token, 4, body, 2, 6, 0, 0);
    int silent = coap_instance_notify(inst, "coap://127.0.0.1:5683/3/0/9", token, 4, body, 2, 7, 0, 0);
    ASSERT_GT(acked, 0);
    Parsed n = sent(sock, 0);
    EXPECT_EQ(n.p.code, COAP_CONTENT_2_05);
    EXPECT_EQ(n.p.observe, 5);
    EXPECT_EQ(Bytes(n.p.token, n.p.token + 4), Bytes(token, token + 4));
    from_peer(sock, kServer, COAP_TYPE_ACK, 0, uint16_t(acked), nullptr, 0);
    from_peer(sock, kServer, COAP_TYPE_RST, 0, uint16_t(reset), nullptr, 0);
    // 70 one-second steps go past the 62 s after which an unanswered confirmable message is given
    // up with the parameters 2 and 4, so the silent one gets its result within the loop.
    for (int i = 0; i < 70; i++) {
        advance(1);
        coap_instance_process(inst, 10);
    }
    ASSERT_EQ(notify_results.size(), 3u);
    EXPECT_EQ(notify_results[0].mid, acked);
    EXPECT_EQ(notify_results[0].result, 1);
    EXPECT_EQ(notify_results[1].result, 2);
    EXPECT_EQ(notify_results[2].mid, silent);
    EXPECT_EQ(notify_results[2].result, 0);
}

TEST_F(InstanceTest, DuplicateRequestIsNotSentAndKeepsItsMessageId) {
    const uint8_t body[] = "</1/0>";
    ASSERT_EQ(coap_instance_post(inst, "coap://127.0.0.1:5683/rd?ep=a", 40, body, 6, on_reply, 0), 0);
    // Read after the first post, so this is the id the next message would take. If the duplicate
    // used one up, the second peek would differ.
    uint16_t next = coap_instance_peek_mid(inst);
    // Returns 0 like the first, so the caller sees no error, although nothing goes out and the
    // callback later comes once for both.
    ASSERT_EQ(coap_instance_post(inst, "coap://127.0.0.1:5683/rd?ep=a", 40, body, 6, on_reply, 0), 0);
    EXPECT_EQ(sock->sent.size(), 1u);
    EXPECT_EQ(coap_instance_peek_mid(inst), next);
    Parsed reg = sent(sock, 0);
    EXPECT_EQ(std::string(reg.p.uri_query, reg.p.uri_query_len), "ep=a");
    // Option 8 is Location-Path; the second one has distance 0, so it repeats the same option. The
    // reply path is built from these two as "/rd/x" and not from the path that was requested.
    answer(sock, reg, COAP_CREATED_2_01, cat({option(8, {'r', 'd'}), option(0, {'x'})}));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].path, "/rd/x");
}

// A send that pauses (as the network layer's does) while another task wants
// the core mutex: it gets it, so no other agent waits out our pause.
int other_task_locked = -1;
// The attempt is made from a second thread, since a try on the sending thread would prove nothing
// if the mutex let its owner in twice. If the sender held the mutex, the thread would wait out its
// 2 s and record 0. The join makes the send last until the attempt is over, so the result can be
// read without further locking.
int pausing_send(void *s, const Lwm2mAddress *to, const uint8_t *bytes, size_t length) {
    std::thread other([] {
        ovra_os_result rc = ovra_os_mtx_get(lwm2m_coap_mutex(), ovra_os_ms2ticks(2000));
        other_task_locked = rc == OVRA_OS_SUCCESS;
        if (rc == OVRA_OS_SUCCESS) ovra_os_mtx_put(lwm2m_coap_mutex());
    });
    other.join();
    return fake_send(s, to, bytes, length);
}

// The transport matches the fixture's fakes except for the send. The marker goes back to -1
// between the two calls, so a 1 left by the request cannot pass for the notification's result; -1
// would mean that no send took place.
TEST_F(InstanceTest, RequestsAndNotificationsAreSentWithoutHoldingTheCoreMutex) {
    Lwm2mCoapTransport t = {fake_open,    fake_close,   fake_read,   pausing_send,
                            fake_resolve, fake_set_psk, fake_refresh};
    lwm2m_coap_transport_install(&t);
    other_task_locked = -1;
    ASSERT_EQ(coap_instance_request(inst, Lwm2mCoap_Get, "coap://127.0.0.1:5683/3/0", -1, 0, nullptr, 0,
                                    on_reply, 0),
              0);
    EXPECT_EQ(other_task_locked, 1);
    other_task_locked = -1;
    const uint8_t token[4] = {1, 2, 3, 4};
    Bytes big = pattern(1500);  // a large one keeps its copy in the server's record
    EXPECT_GT(
        coap_instance_notify(inst, "coap://127.0.0.1:5683/3/0", token, 4, big.data(), big.size(), 7, 0, 42),
        0);
    EXPECT_EQ(other_task_locked, 1);
    EXPECT_EQ(sock->sent.size(), 2u);
}

// The timeout is the first parameter times 2^(second + 1) - 1: 2 * 31 = 62 and 1 * 63 = 63. The
// pairs 3,4 and 2,5 would give 93 and 126, above 90, and return -1; a zero returns -2. The cases
// build on each other, as a refused pair must leave the earlier timeout in force.
TEST_F(InstanceTest, TransactionParametersStayWithin90Seconds) {
    struct {
        uint8_t a, m;
        int rc;
        uint32_t timeout;
    } cases[] = {{2, 4, 0, 62}, {3, 4, -1, 62}, {2, 5, -1, 62},
                 {1, 5, 0, 63}, {0, 4, -2, 63}, {2, 0, -2, 63}};
    for (auto &c : cases) {
        EXPECT_EQ(coap_instance_set_param(inst, c.a, c.m), c.rc) << int(c.a) << "," << int(c.m);
        uint32_t t = 0;
        EXPECT_EQ(coap_instance_transaction_timeout(inst, &t), 0);
        EXPECT_EQ(t, c.timeout);
    }
}

// The path comes back without its leading slash and the query without the question mark. A URI
// with neither still succeeds, with two empty strings. The colons inside an IPv6 literal must not
// be taken for the port.
TEST(CoapSplitUri, PathAndQuery) {
    struct {
        const char *uri, *path, *query;
    } cases[] = {
        {"coap://h:5683/rd?ep=x&lt=30", "rd", "ep=x&lt=30"},
        {"coaps://[::1]:5684/bs?ep=y", "bs", "ep=y"},
        {"coap://h", "", ""},
        {"coap://h/1/0/1", "1/0/1", ""},
    };
    for (auto &c : cases) {
        char path[128], query[256];
        ASSERT_EQ(coap_split_uri(c.uri, path, sizeof path, query, sizeof query), 1) << c.uri;
        EXPECT_STREQ(path, c.path);
        EXPECT_STREQ(query, c.query);
    }
    // Four bytes hold three characters and the terminator, so "abcdef" does not fit. The result is
    // 0 and not a shortened path.
    char small[4], query[8];
    EXPECT_EQ(coap_split_uri("coap://h/abcdef", small, sizeof small, query, sizeof query), 0);
}

}  // namespace
