#pragma once

// An application package for the Software Update object: files for "/mod/"
// and object definitions for "/XML/" with the manifest that lists them and
// their SHA-256 digests, and the CA file's name the module verifies the
// https server with. Shared by the object's tests and its benchmark.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lwm2m/agent/config/file_digest.h"

namespace software_test {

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

}  // namespace software_test
