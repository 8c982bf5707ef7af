// The simulated network's DNS responder: the answers it builds for queries,
// the server texts a scenario may name, and a real query on its port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/modem/modem_dns.h"

namespace {

// Builds DNS messages byte by byte, hands them to the modem's responder and reads the answers back
// with a small parser. Most checks call modem_dns_answer directly with _fake as the resolver, so
// their results do not depend on the host; the last test sends the same kind of query over UDP to
// the running responder. The texts that name a DNS server are checked separately, without any
// message.
std::vector<uint8_t> query(const std::string &name, uint16_t type, uint16_t id = 0x1234) {
    // The 12-byte header: id, flags with only "recursion desired" set, one question, and zero for
    // the three other counts.
    std::vector<uint8_t> q = {uint8_t(id >> 8), uint8_t(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    size_t from = 0;
    // Writes each label behind its length. For "two.example" (11 characters) the first dot is at
    // 3, giving 3 and "two"; from becomes 4, no dot follows, so 7 and "example" are written; from
    // is then 12 and the loop ends.
    while (from <= name.size()) {
        size_t dot = name.find('.', from);
        if (dot == std::string::npos) dot = name.size();
        q.push_back(uint8_t(dot - from));
        q.insert(q.end(), name.begin() + long(from), name.begin() + long(dot));
        from = dot + 1;
    }
    q.push_back(0);
    q.insert(q.end(), {uint8_t(type >> 8), uint8_t(type), 0, 1});
    return q;
}

// Stands in for the host's resolver. The return value reappears as the rcode of the answer: 0
// found, 2 failed, 3 no such name. Addresses are raw bytes in network order and need the explicit
// length 4, because they contain zero bytes that would end a C string.
int _fake(const std::string &name, int family, std::vector<std::string> &addrs) {
    addrs.clear();
    if (name == "two.example") {
        if (family == 4) addrs = {std::string("\x0a\0\0\x01", 4), std::string("\x0a\0\0\x02", 4)};
        return 0;
    }
    if (name == "broken.example") return 2;
    return 3;
}

struct Parsed {
    uint16_t id = 0;
    // 0xFF cannot come out of the 4-bit rcode field, so a message that parse() rejects never looks
    // like a real result.
    uint8_t rcode = 0xFF;
    uint16_t qd = 0, an = 0;
    std::vector<std::string> addrs;
};

// Reads an answer made of the question and answers that point at its name.
Parsed parse(const std::vector<uint8_t> &r) {
    Parsed p;
    if (r.size() < 12 || !(r[2] & 0x80)) return p;
    p.id = uint16_t(r[0] << 8 | r[1]);
    p.rcode = r[3] & 0x0F;
    p.qd = uint16_t(r[4] << 8 | r[5]);
    p.an = uint16_t(r[6] << 8 | r[7]);
    size_t pos = 12;
    // Skips the labels up to the zero byte, then 5 bytes: that zero, the type and the class.
    for (int i = 0; i < p.qd; ++i) {
        while (pos < r.size() && r[pos]) pos += r[pos] + 1u;
        pos += 5;
    }
    // The fixed part of an answer is 12 bytes: name pointer 2, type 2, class 2, TTL 4, length 2.
    // The length is therefore at offset 10 and the address starts at 12.
    for (int i = 0; i < p.an && pos + 12 <= r.size(); ++i) {
        uint16_t len = uint16_t(r[pos + 10] << 8 | r[pos + 11]);
        p.addrs.emplace_back(reinterpret_cast<const char *>(r.data() + pos + 12), len);
        pos += 12u + len;
    }
    return p;
}

TEST(ModemDns, AnswersCarryTheResolversAddressesOrItsError) {
    struct Row {
        const char *name;
        uint16_t type;
        uint8_t rcode;
        size_t answers;
    } rows[] = {
        {"two.example", 1, 0, 2},     // every address
        {"two.example", 28, 0, 0},    // the name exists, no IPv6 address
        {"none.example", 1, 3, 0},    // no such name
        {"broken.example", 1, 2, 0},  // the resolver failed
        {"two.example", 15, 0, 0},    // another type: no records
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.name) + " type " + std::to_string(row.type));
        Parsed p = parse(
            modem_dns_answer(query(row.name, row.type).data(), query(row.name, row.type).size(), _fake));
        EXPECT_EQ(p.id, 0x1234);
        EXPECT_EQ(p.rcode, row.rcode);
        EXPECT_EQ(p.qd, 1);
        EXPECT_EQ(p.an, row.answers);
        ASSERT_EQ(p.addrs.size(), row.answers);
        if (row.answers) {
            EXPECT_EQ(p.addrs[1], std::string("\x0a\0\0\x02", 4));
        }
    }
}

TEST(ModemDns, MalformedQueriesGetAnErrorOrNoAnswer) {
    auto q = query("two.example", 1);
    EXPECT_TRUE(modem_dns_answer(q.data(), 11, _fake).empty());  // shorter than a header
    auto resp = q;
    resp[2] |= 0x80;
    // A message with the response bit set gets silence, not an error answer.
    EXPECT_TRUE(modem_dns_answer(resp.data(), resp.size(), _fake).empty());  // a response

    struct Row {
        std::vector<uint8_t> msg;
        uint8_t rcode;
    };
    auto truncated = q;
    truncated.resize(q.size() - 3);  // type and class cut
    auto pointer = q;
    // Byte 12 is the length of the first label; with its two top bits set it means a pointer.
    pointer[12] = 0xC0;  // a compressed name in the question
    auto two = q;
    two[5] = 2;  // two questions
    // The literal is split because "\x01b" would be read as the single character 0x1B.
    auto ctl = query(
        "a\x01"
        "b.example",
        1);
    auto opcode = q;
    opcode[2] = 0x10;  // a status request
    // Code 1 is a format error, 4 is "not implemented". Both come back without the question, hence
    // the count of 0 below.
    Row rows[] = {{truncated, 1}, {pointer, 1}, {ctl, 1}, {two, 4}, {opcode, 4}};
    for (const Row &r : rows) {
        Parsed p = parse(modem_dns_answer(r.msg.data(), r.msg.size(), _fake));
        EXPECT_EQ(p.rcode, r.rcode);
        EXPECT_EQ(p.an, 0);
        EXPECT_EQ(p.qd, 0);
    }
}

TEST(ModemDns, ServerTextsTakeAnAddressAndAnOptionalPort) {
    struct Row {
        const char *text;
        bool ok;
        const char *address;
        uint16_t port;
    } rows[] = {
        {"127.0.0.1", true, "127.0.0.1", 0},
        {"127.0.0.1:5353", true, "127.0.0.1", 5353},
        {"::1", true, "::1", 0},
        {"[::1]:53", true, "::1", 53},
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"[::1]", false, "", 0},
        {"localhost", false, "", 0},
        {"127.0.0.1:53x", false, "", 0},
        {"[127.0.0.1]:53", false, "", 0},
        {"", false, "", 0},
    };
    // A port of 0 in the result means that the text named none, while a text that spells out port
    // 0 is refused. Brackets are accepted only around an IPv6 address that is followed by a port.
    for (const Row &r : rows) {
        std::string a;
        // Starts at 7 so that a text without a port passes only if the parser really writes 0.
        uint16_t port = 7;
        EXPECT_EQ(modem_dns_server_parse(r.text, a, port), r.ok) << r.text;
        if (!r.ok) continue;
        EXPECT_EQ(a, r.address);
        EXPECT_EQ(port, r.port);
    }
}

TEST(ModemDns, ResponderAnswersLocalhostFromTheHostsResolver) {
    ASSERT_TRUE(modem_dns_start());
    uint16_t port = modem_dns_port(4);
    ASSERT_NE(port, 0);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto q = query("localhost", 1, 0x4242);
    ASSERT_EQ(sendto(s, q.data(), q.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              ssize_t(q.size()));
    pollfd p{s, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    std::vector<uint8_t> r(512);
    ssize_t n = recv(s, r.data(), r.size(), 0);
    close(s);
    ASSERT_GT(n, 0);
    r.resize(size_t(n));
    Parsed a = parse(r);
    EXPECT_EQ(a.id, 0x4242);
    EXPECT_EQ(a.rcode, 0);
    // The host may list more than one address for localhost, so only the first one is fixed.
    ASSERT_GE(a.addrs.size(), 1u);
    EXPECT_EQ(a.addrs[0], std::string("\x7f\0\0\x01", 4));
}

}  // namespace
