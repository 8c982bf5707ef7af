#pragma once

// A carrier agent (agent 1) of one customization mode on the booted firmware,
// registered with our LwM2M server peer: what the object tests drive the
// firmware's objects through (reads, writes, executes, creates and
// observations as a server sends them), with a small TLV reader for the
// answers.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/peers/lwm2m_server/lwm2m_server.h"
#include "lwm2m/agent/agent_bench.h"
#include "lwm2m/agent/startup/agent_start.h"
#include "platform/devinfo/devinfo_board.h"

namespace objects_test {

using namespace std::chrono_literals;
using lwm2m_peer::Bytes;

constexpr int kTlv = 11542;
constexpr int kText = 0;
// The mode-3 agent's TID: items 11 and 3 in hex.
constexpr const char *kTid = "1032547698badcfe0102030405060708";

// The OPERATOR line of each customization mode.
inline const char *operator_of(int mode) {
    static const char *const names[] = {"VZW", "ATT", "TMO", "ZAVEL", "DOCOMO"};
    return names[mode];
}

class ObjectServer : public ::testing::Test {
   protected:
    // Boots, starts the agent of `mode` with extra INI lines and waits for its
    // registration; the registration's payload lands in `registration`.
    void start(int mode, const std::string &ini = "") {
        ASSERT_TRUE(server.start());
        carrier_files(fw, server.port(),
                      std::string("[GENERAL]\nOPERATOR=") + operator_of(mode) + "\n" + ini);
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        // The maker's customization names its client after the module's TID.
        if (mode == 3) {
            ASSERT_TRUE(devinfo::item_set(1, std::vector<uint8_t>{4}));
            ASSERT_TRUE(
                devinfo::item_set(11, std::vector<uint8_t>{0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}));
            ASSERT_TRUE(devinfo::item_set(3, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
        }
        start_agent(fw);
        started = true;
        auto reg =
            server.wait_for([](const lwm2m_peer::Message &m) { return m.path == "/rd" && m.code == 2; }, 20s);
        ASSERT_TRUE(reg) << agent_lines(fw);
        registration = reg->text();
        auto end = std::chrono::steady_clock::now() + 5s;
        while (server.location().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        ASSERT_FALSE(server.location().empty());
    }
    // The agent stops and its task ends before the firmware goes.
    void TearDown() override {
        if (!started) return;
        zavel_lwm2m_main_stop_agents(10000);
        auto end = std::chrono::steady_clock::now() + 10s;
        while (!agent_bench_ended && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(agent_bench_ended);
    }

    // One request of the server, answered within 5 s.
    lwm2m_peer::Response ask(uint8_t method, const std::string &path, const Bytes &payload = {},
                             int format = -1, int accept = -1, int64_t observe = -1) {
        lwm2m_peer::Request r{};
        r.method = method;
        r.path = path;
        r.content_format = format;
        r.accept = accept;
        r.observe = observe;
        r.payload = payload;
        return server.request(r, 5s);
    }
    lwm2m_peer::Response read(const std::string &path, int accept = kTlv) {
        return ask(1, path, {}, -1, accept);
    }
    lwm2m_peer::Response observe(const std::string &path, int accept = kText) {
        return ask(1, path, {}, -1, accept, 0);
    }
    lwm2m_peer::Response write(const std::string &path, const Bytes &payload, int format = kText) {
        return ask(3, path, payload, format);
    }
    lwm2m_peer::Response write_text(const std::string &path, const std::string &text) {
        return write(path, lwm2m_peer::to_bytes(text));
    }
    lwm2m_peer::Response execute(const std::string &path) { return ask(2, path); }
    lwm2m_peer::Response create(const std::string &path, const Bytes &tlv) { return ask(2, path, tlv, kTlv); }
    // A partial update of an object instance (its TLV names what changes).
    lwm2m_peer::Response update(const std::string &path, const Bytes &tlv) { return ask(2, path, tlv, kTlv); }
    lwm2m_peer::Response remove(const std::string &path) { return ask(4, path); }
    // The text of a plain-text read, or "<code>" when it failed.
    std::string text(const std::string &path) {
        lwm2m_peer::Response r = read(path, kText);
        return r.ok && r.code == 0x45 ? r.text() : "<" + std::to_string(r.code) + ">";
    }
    bool registered(int object) const {
        return registration.find("</" + std::to_string(object) + "/") != std::string::npos ||
               registration.find("</" + std::to_string(object) + ">") != std::string::npos;
    }

    lwm2m_peer::Server server;
    FirmwareBench fw;
    std::string registration;
    bool started = false;
};

// The resource ids at the top level of an instance's TLV.
inline std::set<int> tlv_resources(const Bytes &tlv) {
    std::set<int> ids;
    for (size_t p = 0; p + 2 <= tlv.size();) {
        uint8_t t = tlv[p++];
        int id = (t & 0x20) ? (tlv[p] << 8 | tlv[p + 1]) : tlv[p];
        p += (t & 0x20) ? 2 : 1;
        int width = (t >> 3) & 3;
        size_t len = width == 0 ? (t & 7) : 0;
        for (int k = 0; k < width && p < tlv.size(); ++k) len = len << 8 | tlv[p++];
        ids.insert(id);
        p += len;
    }
    return ids;
}

// The resource instances of a multiple-resource TLV (id -> value).
inline std::map<int, Bytes> tlv_instances(const Bytes &tlv) {
    std::map<int, Bytes> out;
    auto header = [&](size_t &p, int &id, size_t &len) {
        uint8_t t = tlv[p++];
        id = (t & 0x20) ? (tlv[p] << 8 | tlv[p + 1]) : tlv[p];
        p += (t & 0x20) ? 2 : 1;
        int width = (t >> 3) & 3;
        len = width == 0 ? (t & 7) : 0;
        for (int k = 0; k < width; ++k) len = len << 8 | tlv[p++];
    };
    size_t p = 0;
    int id = 0;
    size_t len = 0;
    if (tlv.empty()) return out;
    header(p, id, len);
    size_t end = p + len < tlv.size() ? p + len : tlv.size();
    while (p + 2 <= end && end <= tlv.size()) {
        header(p, id, len);
        if (p + len > tlv.size()) break;
        out[id] = Bytes(tlv.begin() + long(p), tlv.begin() + long(p + len));
        p += len;
    }
    return out;
}

}  // namespace objects_test
