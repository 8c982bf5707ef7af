// fota_pkg -o OUT [-e PARTITION,TYPE,PAYLOAD[,SOURCE]]...
// Writes an update package. An entry with a SOURCE file is checked against
// that content before the update.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/fota_pkg/fota_pkg.h"

namespace {

bool _read(const std::string &path, std::vector<uint8_t> &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int _usage() {
    fprintf(stderr, "usage: fota_pkg -o OUT [-e PARTITION,TYPE,PAYLOAD[,SOURCE]]...\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    std::string out;
    std::vector<fota_pkg_tool::Entry> entries;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-o") && i + 1 < argc) {
            out = argv[++i];
        } else if (!strcmp(argv[i], "-e") && i + 1 < argc) {
            std::stringstream words(argv[++i]);
            std::vector<std::string> f;
            for (std::string w; std::getline(words, w, ',');) f.push_back(w);
            if (f.size() < 3 || f.size() > 4) return _usage();
            fota_pkg_tool::Entry e;
            e.partition = uint16_t(strtoul(f[0].c_str(), nullptr, 0));
            e.agent_type = uint16_t(strtoul(f[1].c_str(), nullptr, 0));
            if (!_read(f[2], e.payload)) {
                fprintf(stderr, "fota_pkg: cannot read %s\n", f[2].c_str());
                return 1;
            }
            if (f.size() == 4) {
                e.check_source = true;
                if (!_read(f[3], e.source)) {
                    fprintf(stderr, "fota_pkg: cannot read %s\n", f[3].c_str());
                    return 1;
                }
            }
            entries.push_back(std::move(e));
        } else {
            return _usage();
        }
    }
    if (out.empty()) return _usage();
    std::vector<uint8_t> pkg = fota_pkg_tool::build(entries);
    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char *>(pkg.data()), std::streamsize(pkg.size()));
    if (!o) {
        fprintf(stderr, "fota_pkg: cannot write %s\n", out.c_str());
        return 1;
    }
    const fota_pkg::Header h = fota_pkg::decode_header(pkg.data());
    printf("%s: %zu bytes, %zu entries, digest %s\n", out.c_str(), pkg.size(), entries.size(),
           fota_pkg_tool::hex(h.digest).c_str());
    return 0;
}
