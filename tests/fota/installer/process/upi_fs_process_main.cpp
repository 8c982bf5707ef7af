// The program the file-system update's tests start for one file: argv[1] the
// test port's folder, argv[2] the delta, then the engine's vector; its main
// is upi_fs_build_file over the test port. Exit value: 0, or the result's
// low byte (1 when that is 0).
#include <cstdio>
#include <vector>

#include "fota/installer/upi_fs.h"
#include "tests/fota/installer/upi_test_port.h"

int main(int argc, char **argv) {
    if (argc < 4) return 2;
    upi_test_port port;
    port.folder = argv[1];
    FILE *f = std::fopen(argv[2], "rb");
    if (!f) return 3;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) port.delta.insert(port.delta.end(), buf, buf + n);
    std::fclose(f);
    port.install();
    std::vector<uint8_t> ram(32 << 20);
    uint32_t r = upi_fs_build_file(nullptr, argc - 3, argv + 3, ram.data(), uint32_t(ram.size()));
    // The folder is the parent's: the port must not take it away.
    port.folder.clear();
    if (r) std::fprintf(stderr, "build_file %s: 0x%08x\n%s", argv[5], r, port.trace.c_str());
    return r == 0 ? 0 : (r & 0xFF) ? int(r & 0xFF) : 1;
}
