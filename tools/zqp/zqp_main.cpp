// zqp: runs a ZQP service session against a module (or the firmware program's
// tcp endpoint) and prints one line per step with the answer it got.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/zqp/zqp_host.h"

using namespace std::chrono;

namespace {

void usage() {
    fprintf(stderr,
            "usage: zqp [--log EP] [--fragment WORDS (7..1024, 256)] [--timeout SECONDS] EP STEP...\n"
            "  EP: tcp:[HOST:]PORT, pty:PATH or a device path (UART1; --log: UART2)\n"
            "  steps, in order:\n"
            "    sync                  three sync bytes, the session's 0xA0\n"
            "    wait                  the session's 0xA0 without sync bytes (other modes)\n"
            "    afs | afs-end         enter or leave AFS mode\n"
            "    mkdir PATH | delete PATH | put LOCAL PATH | fs-sync\n"
            "    cnv SLOT FILE         program configuration slot 0..4\n"
            "    cnv-delete | test | sku 0|1 | reset\n"
            "    raw HEX               one frame as given\n"
            "  exit status: 0 when every step was answered 0xA0 (raw: any answer)\n");
}

bool read_file(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

bool from_hex(const std::string &hex, std::vector<uint8_t> &out) {
    if (hex.size() % 2) return false;
    for (size_t i = 0; i < hex.size(); i += 2) {
        char b[3] = {hex[i], hex[i + 1], 0};
        char *end = nullptr;
        long v = strtol(b, &end, 16);
        if (*end) return false;
        out.push_back(uint8_t(v));
    }
    return true;
}

// The log port's 16-byte lines as text, one per line ("log: ...").
void print_log(const std::string &bytes) {
    std::string text;
    for (char c : bytes) {
        if (c == '\n' || c == '\r' || c == '\0') {
            if (!text.empty()) printf("log: %s\n", text.c_str());
            text.clear();
        } else {
            text.push_back(c);
        }
    }
    if (!text.empty()) printf("log: %s\n", text.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    std::string log_ep;
    long fragment = 256, timeout_s = 10;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        if (!strcmp(argv[i], "--log"))
            log_ep = argv[i + 1];
        else if (!strcmp(argv[i], "--fragment"))
            fragment = strtol(argv[i + 1], nullptr, 0);
        else if (!strcmp(argv[i], "--timeout"))
            timeout_s = strtol(argv[i + 1], nullptr, 0);
        else {
            usage();
            return 2;
        }
    }
    if (i + 1 >= argc || fragment < 7 || fragment > 1024 || timeout_s <= 0) {
        usage();
        return 2;
    }
    std::string why;
    zqp_host::line uart1, uart2;
    if (!uart1.open(argv[i], seconds(timeout_s), &why)) {
        fprintf(stderr, "zqp: %s\n", why.c_str());
        return 1;
    }
    if (!log_ep.empty() && !uart2.open(log_ep, seconds(timeout_s), &why)) {
        fprintf(stderr, "zqp: log: %s\n", why.c_str());
        return 1;
    }
    zqp_host::session s(uart1, seconds(timeout_s));
    s.set_fragment_words(uint16_t(fragment));
    std::vector<std::string> args(argv + i + 1, argv + argc);
    int status = 0;
    for (size_t a = 0; a < args.size() && status == 0; a++) {
        const std::string &op = args[a];
        auto arg = [&](size_t k) -> const std::string * {
            return a + k < args.size() ? &args[a + k] : nullptr;
        };
        zqp_host::step_result r;
        std::string shown = op;
        bool any_answer = false;
        if (op == "sync") {
            r = s.sync();
        } else if (op == "wait") {
            r = s.wait();
        } else if (op == "afs") {
            r = s.afs_on();
        } else if (op == "afs-end") {
            r = s.afs_end();
        } else if ((op == "mkdir" || op == "delete") && arg(1)) {
            shown += " " + *arg(1);
            r = op == "mkdir" ? s.mkdir(*arg(1)) : s.remove(*arg(1));
            a++;
        } else if (op == "put" && arg(2)) {
            std::string data;
            if (!read_file(*arg(1), data)) {
                fprintf(stderr, "zqp: cannot read %s\n", arg(1)->c_str());
                return 1;
            }
            if (data.empty()) {
                fprintf(stderr, "zqp: %s is empty: a file needs at least one byte\n", arg(1)->c_str());
                return 1;
            }
            shown += " " + *arg(2);
            r = s.put(*arg(2), data);
            a += 2;
        } else if (op == "fs-sync") {
            r = s.fs_sync();
        } else if (op == "cnv" && arg(2)) {
            long slot = strtol(arg(1)->c_str(), nullptr, 10);
            std::string data;
            if (slot < 0 || slot > 4 || !read_file(*arg(2), data)) {
                fprintf(stderr, "zqp: cnv takes a slot 0..4 and a readable file\n");
                return 1;
            }
            if (data.empty() || data.size() % 2) {
                fprintf(stderr, "zqp: a configuration file goes in whole words: %s has %zu bytes\n",
                        arg(2)->c_str(), data.size());
                return 1;
            }
            shown += " " + *arg(1);
            r = s.cnv_program(uint32_t(slot), data);
            a += 2;
        } else if (op == "cnv-delete") {
            r = s.cnv_delete();
        } else if (op == "test") {
            r = s.test_flag();
        } else if (op == "sku" && arg(1)) {
            shown += " " + *arg(1);
            r = s.sku(*arg(1) == "1");
            a++;
        } else if (op == "reset") {
            r = s.reset();
        } else if (op == "raw" && arg(1)) {
            std::vector<uint8_t> frame;
            if (!from_hex(*arg(1), frame) || frame.empty()) {
                fprintf(stderr, "zqp: raw takes the frame's bytes in hex\n");
                return 1;
            }
            shown += " (" + std::to_string(frame.size()) + " bytes)";
            r = s.raw(frame);
            any_answer = true;
            a++;
        } else {
            usage();
            return 2;
        }
        printf("%s: %s\n", shown.c_str(), zqp_host::answer_text(r.last()).c_str());
        fflush(stdout);
        if (any_answer ? r.last() < 0 : !r.ok()) status = 1;
    }
    if (uart2.is_open()) print_log(uart2.read_quiet(milliseconds(500)));
    return status;
}
