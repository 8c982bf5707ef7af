// fota-clade: block-codec images of the "qdsp" partitions and their entries.
//
//   fota-clade dictionaries FIRST SECOND OUT
//       (the three dictionaries, 24576 bytes, to begin an uncompressed part)
//   fota-clade encode 1|4 UNCOMPRESSED FIRST SECOND OUT [--at POSITION]
//   fota-clade encode 2 IMAGE OUT SEED1 SEED2 SEED3 SEED4 [--at POSITION] [--gap N]
//       (OUT is the partition from POSITION on, OUT.layout its layout header)
//   fota-clade decode 1|2|4 PARTITION LAYOUT OUT
//       (OUT: the decoded image; variants 1 and 4 give the uncompressed part
//       and both streams back to back)
//   fota-clade configure 1|2|4 OLD_LAYOUT NEW_LAYOUT DI_PAYLOAD OUT --staged L --target T
//       --image-area N --second-area N [--first-offset N --first-length N]
//   fota-clade update 1|2|3|4 OUT --length L --target T --buffer N [--source S]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/fota_clade/fota_clade.h"

using namespace fota_clade_tool;

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: fota-clade dictionaries FIRST SECOND OUT\n"
        "       fota-clade encode 1|4 UNCOMPRESSED FIRST SECOND OUT [--at POS]\n"
        "       fota-clade encode 2 IMAGE OUT SEED1 SEED2 SEED3 SEED4 [--at POS] [--gap N]\n"
        "       fota-clade decode 1|2|4 PARTITION LAYOUT OUT\n"
        "       fota-clade configure 1|2|4 OLD_LAYOUT NEW_LAYOUT DI_PAYLOAD OUT --staged L --target T\n"
        "                  --image-area N --second-area N [--first-offset N --first-length N]\n"
        "       fota-clade update 1|2|3|4 OUT --length L --target T --buffer N [--source S]\n");
    return 2;
}

uint32_t number(const std::string &s) {
    char *end = nullptr;
    const unsigned long long v = std::strtoull(s.c_str(), &end, 0);
    if (s.empty() || *end || v > 0xFFFFFFFFull) throw std::runtime_error("bad number: " + s);
    return uint32_t(v);
}

// Positional arguments and --name VALUE options.
struct Args {
    std::vector<std::string> pos;
    std::map<std::string, uint32_t> opt;
    uint32_t get(const std::string &name, uint32_t fallback) const {
        auto it = opt.find(name);
        return it == opt.end() ? fallback : it->second;
    }
};

Args parse(int argc, char **argv) {
    Args a;
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "--", 2) == 0) {
            if (i + 1 >= argc) throw std::runtime_error(std::string("missing value of ") + argv[i]);
            a.opt[argv[i] + 2] = number(argv[i + 1]);
            i++;
        } else {
            a.pos.push_back(argv[i]);
        }
    }
    return a;
}

int run(const Args &a) {
    const std::vector<std::string> &p = a.pos;
    if (p.size() == 4 && p[0] == "dictionaries") {
        write_file(p[3], dictionaries(read_file(p[1]), read_file(p[2])));
        return 0;
    }
    if (p.size() < 2) return usage();
    const uint32_t variant = number(p[1]);
    if (p[0] == "encode" && (variant == 1 || variant == 4) && p.size() == 6) {
        image img{read_file(p[2]), read_file(p[3]), read_file(p[4])};
        const encoded e = encode(img, variant == 4, a.get("at", 0));
        write_file(p[5], e.data);
        write_file(p[5] + ".layout", e.layout);
        return 0;
    }
    if (p[0] == "encode" && variant == 2 && p.size() == 8) {
        const uint32_t seeds[4] = {number(p[4]), number(p[5]), number(p[6]), number(p[7])};
        const encoded e = encode_v2(read_file(p[2]), seeds, a.get("at", 0), a.get("gap", 0));
        write_file(p[3], e.data);
        write_file(p[3] + ".layout", e.layout);
        return 0;
    }
    if (p[0] == "decode" && p.size() == 5 && (variant == 1 || variant == 2 || variant == 4)) {
        const bytes partition = read_file(p[2]), layout = read_file(p[3]);
        write_file(p[4], variant == 2 ? decode_v2(partition, layout)
                                      : decode(partition, layout, variant == 4).joined());
        return 0;
    }
    if (p[0] == "configure" && p.size() == 6 && (variant == 1 || variant == 2 || variant == 4)) {
        configure_fields f;
        f.variant = int(variant);
        f.staged_length = a.get("staged", 0);
        f.target_offset = a.get("target", 0);
        f.image_area = a.get("image-area", 0);
        f.second_area = a.get("second-area", 0);
        f.first_offset = a.get("first-offset", 0);
        f.first_length = a.get("first-length", 0);
        write_file(p[5], configure_payload(f, read_file(p[2]), read_file(p[3]), read_file(p[4])));
        return 0;
    }
    if (p[0] == "update" && p.size() == 3 && variant >= 1 && variant <= 4) {
        update_fields f;
        f.variant = int(variant);
        f.length = a.get("length", 0);
        f.source_offset = a.get("source", 0);
        f.target_offset = a.get("target", 0);
        f.copy_buffer = a.get("buffer", 0);
        write_file(p[2], update_payload(f));
        return 0;
    }
    return usage();
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "fota-clade: %s\n", e.what());
        return 1;
    }
}
