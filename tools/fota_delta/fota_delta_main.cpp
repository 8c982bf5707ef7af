// fota-delta: builds delta records, name tables and streams, and dumps deltas.
//
//   fota-delta OLD NEW OUT [--sector-size N] [--buffers N] [--sections N] [--inner N] [--filter
//   arm|thumb2|x86]
//       [--name NAME] [--plain] [--ifs] [--image-codec deflate:CHUNK|two-stage:CHUNK]
//       (an image delta: one image record and the name table; OUT is what a
//       type-2 package entry carries after its parameter block; with
//       --image-codec OLD and NEW are encoded into the compressed partition
//       images OUT.old and OUT.new, and the delta is a compressed-image delta
//       that turns one into the other chunk by chunk)
//   fota-delta --dump DELTA
//   fota-delta --record OUT [--body FILE] [--set NAME=VALUE]...   (one image record)
//   fota-delta --names OUT NAME...  [--multi]                      (partition-name table)
//   fota-delta --stream plain|lzma|zblocks IN OUT
//   fota-delta --fs OLDDIR NEWDIR OUT [--stored] [--crc32c] [--unit N] [--optional NAME]...
//       [--file-codec deflate:CHUNK]
//       (a file-system delta: one record that turns the tree OLDDIR into
//       NEWDIR, and the name table; with --file-codec a changed file whose
//       old and new bytes are both deflate images of CHUNK-byte chunks is
//       patched over its plain bytes)
// Records and tables are appended to OUT, so a chain is built one call at a time.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tools/fota_delta/fota_cimage.h"
#include "tools/fota_delta/fota_delta.h"
#include "tools/fota_delta/fota_fs.h"

using fota_delta::bytes;

namespace {
bytes read_file(const char *path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error(std::string("cannot read ") + path);
    return bytes(std::istreambuf_iterator<char>(f), {});
}
void write_file(const char *path, const bytes &b, bool append) {
    std::ofstream f(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    if (!f) throw std::runtime_error(std::string("cannot write ") + path);
}
int usage() {
    std::fprintf(
        stderr,
        "usage: fota-delta OLD NEW OUT [--sector-size N] [--buffers N] [--sections N] [--inner N] "
        "[--filter arm|thumb2|x86] [--name NAME] [--plain] [--ifs] "
        "[--image-codec deflate:CHUNK|two-stage:CHUNK]\n"
        "       fota-delta --dump DELTA\n"
        "       fota-delta --record OUT [--body FILE] [--set NAME=VALUE]...\n"
        "       fota-delta --names OUT NAME... [--multi]\n"
        "       fota-delta --stream plain|lzma|zblocks IN OUT\n"
        "       fota-delta --fs OLDDIR NEWDIR OUT [--stored] [--crc32c] [--unit N] [--optional NAME]... "
        "[--file-codec deflate:CHUNK]\n");
    return 2;
}
}  // namespace

int image_delta(int argc, char **argv) {
    fota_delta::image_options opt;
    std::string name = "apps", codec;
    for (int i = 4; i < argc; i++) {
        std::string a = argv[i];
        bool has = i + 1 < argc;
        if (a == "--sector-size" && has)
            opt.sector_size = uint32_t(std::stoul(argv[++i], nullptr, 0));
        else if (a == "--buffers" && has)
            opt.buffers = uint32_t(std::stoul(argv[++i], nullptr, 0));
        else if (a == "--inner" && has)
            opt.inner = uint32_t(std::stoul(argv[++i], nullptr, 0));
        else if (a == "--sections" && has)
            opt.sections = uint32_t(std::stoul(argv[++i], nullptr, 0));
        else if (a == "--name" && has)
            name = argv[++i];
        else if (a == "--filter" && has) {
            std::string f = argv[++i];
            opt.filter = f == "thumb2" ? 4 : f == "arm" ? 5 : f == "x86" ? 6 : 0;
            if (!opt.filter) return usage();
        } else if (a == "--plain")
            opt.lzma = false;
        else if (a == "--ifs")
            opt.ifs = true;
        else if (a == "--image-codec" && has)
            codec = argv[++i];
        else
            return usage();
    }
    bytes old_img = read_file(argv[1]), new_img = read_file(argv[2]);
    fota_delta::image_delta d;
    if (!codec.empty()) {
        size_t colon = codec.find(':');
        std::string family = codec.substr(0, colon);
        if (colon == std::string::npos || (family != "deflate" && family != "two-stage")) return usage();
        auto c = family == "deflate" ? fota_delta::image_codec::deflate : fota_delta::image_codec::two_stage;
        uint32_t chunk = uint32_t(std::stoul(codec.substr(colon + 1), nullptr, 0));
        fota_delta::compressed_delta cd = fota_delta::make_compressed_delta(old_img, new_img, c, chunk, opt);
        write_file((std::string(argv[3]) + ".old").c_str(), cd.old_c.image, false);
        write_file((std::string(argv[3]) + ".new").c_str(), cd.new_c.image, false);
        d = cd.delta;
    } else {
        d = fota_delta::make_image_delta(old_img, new_img, opt);
    }
    bytes out = d.record;
    bytes t = fota_delta::name_table({name});
    out.insert(out.end(), t.begin(), t.end());
    write_file(argv[3], out, false);
    std::printf("ram_size 0x%08x\ndelta_size %zu\nbackup_bytes %u\n", d.ram_size, out.size(), d.backup_bytes);
    return 0;
}

int fs_delta(int argc, char **argv) {
    fota_delta::fs_options opt;
    for (int i = 5; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--stored")
            opt.stored = true;
        else if (a == "--crc32c")
            opt.crc32c = true;
        else if (a == "--unit" && i + 1 < argc)
            opt.unit = uint32_t(std::stoul(argv[++i], nullptr, 0));
        else if (a == "--optional" && i + 1 < argc)
            opt.optional.push_back(argv[++i]);
        else if (a == "--file-codec" && i + 1 < argc && !std::strncmp(argv[i + 1], "deflate:", 8))
            opt.file_chunk = uint32_t(std::stoul(argv[++i] + 8, nullptr, 0));
        else
            return usage();
    }
    if (opt.unit < 512 || (opt.unit & (opt.unit - 1)))
        throw std::runtime_error("unit must be a power of two >= 512");
    fota_delta::fs_delta d = fota_delta::make_fs_delta(argv[2], argv[3], opt);
    write_file(argv[4], d.chain, false);
    std::printf("ram_size 0x%08x\ndelta_size %zu\ndiffs %u copies %u inserts %u\n", d.ram, d.chain.size(),
                d.diffs, d.copies, d.inserts);
    return 0;
}

int main(int argc, char **argv) {
    try {
        if (argc >= 5 && !std::strcmp(argv[1], "--fs")) return fs_delta(argc, argv);
        if (argc >= 4 && argv[1][0] != '-') return image_delta(argc, argv);
        if (argc >= 3 && !std::strcmp(argv[1], "--dump")) {
            std::fputs(fota_delta::dump(read_file(argv[2])).c_str(), stdout);
            return 0;
        }
        if (argc >= 3 && !std::strcmp(argv[1], "--record")) {
            fota_delta::header h = fota_delta::image_header();
            bytes body;
            for (int i = 3; i < argc; i++) {
                if (!std::strcmp(argv[i], "--body") && i + 1 < argc) {
                    body = read_file(argv[++i]);
                } else if (!std::strcmp(argv[i], "--set") && i + 1 < argc) {
                    std::string kv = argv[++i];
                    size_t eq = kv.find('=');
                    int w = eq == std::string::npos ? -1 : fota_delta::word_of(kv.substr(0, eq));
                    if (w < 0) throw std::runtime_error("unknown header field in " + kv);
                    h[w] = uint32_t(std::stoul(kv.substr(eq + 1), nullptr, 0));
                } else {
                    return usage();
                }
            }
            write_file(argv[2], fota_delta::make_record(h, body), true);
            return 0;
        }
        if (argc >= 4 && !std::strcmp(argv[1], "--names")) {
            std::vector<std::string> names;
            uint32_t extra = 0;
            for (int i = 3; i < argc; i++) {
                if (!std::strcmp(argv[i], "--multi"))
                    extra = fota_delta::kRunMulti;
                else
                    names.push_back(argv[i]);
            }
            write_file(argv[2], fota_delta::name_table(names, extra), true);
            return 0;
        }
        if (argc == 5 && !std::strcmp(argv[1], "--stream")) {
            bytes in = read_file(argv[3]);
            std::string kind = argv[2];
            bytes out = kind == "plain"     ? in
                        : kind == "lzma"    ? fota_delta::lzma_stream(in)
                        : kind == "zblocks" ? fota_delta::zblock_stream(in)
                                            : throw std::runtime_error("unknown stream kind " + kind);
            write_file(argv[4], out, false);
            return 0;
        }
        return usage();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "fota-delta: %s\n", e.what());
        return 1;
    }
}
