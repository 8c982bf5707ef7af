#pragma once

// The maker's customization (mode 3) on a carrier agent of the booted
// firmware, registered with our LwM2M server, its cid up, and an
// application package served over https by openssl s_server -WWW with a
// certificate of a test CA that the module holds under its CA file's name:
// what the Software Update object's tests drive.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../../security/ssl_test_support.h"
#include "bench/at_terminal.h"
#include "clients/commands/http_fixture.h"
#include "lwm2m/agent/config/file_digest.h"
#include "lwm2m/objects/object_server_fixture.h"

namespace software_test {

using namespace std::chrono_literals;

constexpr const char *kCaFile = "/nv/item_files/zavel/ssl_cert/DigiCertGlobalRootCA.crt";

inline std::string sha_hex(const std::string &bytes) {
    char out[65] = "";
    zavel_lwm2m_utils_calc_SHA256(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), out);
    return out;
}

// A package: files for "/mod/" and object definitions for "/XML/", with the
// manifest that lists them (one member a line, its checksum over the text
// without the checksum's line and the comma that preceded it).
struct Package {
    struct File {
        std::string name, body, type;
    };
    std::vector<File> files{{"app.bin", std::string(3000, 'a') + "end", "main app"},
                            {"app.cfg", "key=value\n", "config"}};
    std::vector<File> objects{
        {"obj_32001.xml", "<LWM2M><Object><ObjectID>32001</ObjectID></Object></LWM2M>\n", "lwm2m object"}};

    static std::string entry(const File &f, const std::string &digest) {
        return "{\"src\": \"" + f.name + "\", \"dest\": \"" + f.name + "\", \"type\": \"" + f.type +
               "\", \"size\": " + std::to_string(f.body.size()) + ", \"checksum\": \"" + digest + "\"}";
    }
    static std::string list(const std::vector<File> &v, const std::string &wrong) {
        std::string out;
        for (const File &f : v)
            out += (out.empty() ? "    " : ",\n    ") +
                   entry(f, f.name == wrong ? sha_hex("other") : sha_hex(f.body));
        return out;
    }
    // wrong: the file whose listed digest does not match; bad_checksum: the
    // manifest's own checksum does not match its text.
    std::string manifest(const std::string &base, const std::string &wrong = "",
                         bool bad_checksum = false) const {
        std::string head =
            "{\n  \"name\": \"demo-app\",\n  \"version\": \"1.2.3\",\n"
            "  \"executable_baseline\": \"1.0\",\n  \"files\": [\n" +
            list(files, wrong) + "\n  ],\n  \"lwm2m_objects\": [\n" + list(objects, wrong) +
            "\n  ],\n  \"baseUrl\": \"" + base + "\"";
        std::string tail = "\n}\n";
        std::string digest = sha_hex(head + tail);
        if (bad_checksum) digest = sha_hex(head);
        return head + ",\n  \"package_checksum\": \"" + digest + "\"" + tail;
    }
    void write(const std::string &dir, const std::string &base, const std::string &name = "manifest.json",
               const std::string &wrong = "", bool bad_checksum = false) const {
        std::filesystem::create_directories(dir);
        for (const auto *v : {&files, &objects})
            for (const File &f : *v) std::ofstream(dir + "/" + f.name, std::ios::binary) << f.body;
        std::ofstream(dir + "/" + name, std::ios::binary) << manifest(base, wrong, bad_checksum);
    }
};

class SoftwareUpdate : public objects_test::ObjectServer {
   protected:
    void SetUp() override {
        ASSERT_TRUE(at_terminals_bind_mem());
        start(3);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(term.send("AT#SGACT=1,1\r"));
        ASSERT_TRUE(term.expect("OK\r\n", 10s)) << term.pending();
        ASSERT_TRUE(http_test::HttpAt::view_becomes(1, 1));
        pki = std::make_unique<ssl_test::Pki>(fw.root());
        ASSERT_TRUE(pki->leaf("lh", "localhost", "DNS:localhost"));
        std::filesystem::create_directories(std::filesystem::path(fw.host_path(kCaFile)).parent_path());
        std::filesystem::copy_file(pki->path("ca.der"), fw.host_path(kCaFile),
                                   std::filesystem::copy_options::overwrite_existing);
        www = fw.root() + "/www";
        std::filesystem::create_directories(www);
        https = serve("lh");
        ASSERT_TRUE(https->ready());
    }
    std::unique_ptr<ssl_test::SServer> serve(const std::string &leaf) {
        return std::make_unique<ssl_test::SServer>(
            fw.root(),
            std::vector<std::string>{"-WWW", "-cert", pki->path(leaf + ".pem"), "-key",
                                     pki->path(leaf + ".key")},
            false, www);
    }
    std::string base(uint16_t port) const { return "https://localhost:" + std::to_string(port) + "/"; }
    // State and result read until they are the wanted pair, or the time-out.
    bool reaches(const std::string &state, const std::string &result, std::chrono::seconds limit = 60s) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (text("/9/0/7") == state && text("/9/0/9") == result) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // The URI written, the object back in INITIAL (its URC) with that result.
    bool fails_with(const std::string &uri, const std::string &result) {
        if (write_text("/9/0/3", uri).code != 0x44) return false;
        return term.expect("#LWM2MINFO: \"SWMGM\",\"INITIAL\"", 60s) && text("/9/0/7") == "0" &&
               text("/9/0/9") == result;
    }
    std::string why() {
        return "state " + text("/9/0/7") + " result " + text("/9/0/9") + "\n" + agent_lines(fw);
    }

    AtTerminal term{1};
    std::unique_ptr<ssl_test::Pki> pki;
    std::unique_ptr<ssl_test::SServer> https;
    std::string www;
    Package package;
};

}  // namespace software_test
