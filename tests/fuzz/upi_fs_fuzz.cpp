// libFuzzer target: the file-system record's loader and phases through the
// test port. Each input gives the ten counts, the string-area size and the
// decoded metadata block (names, attribute items, tables); the harness wraps
// them into a signed record (LZMA metadata, zero CRC words, the rest of the
// input as file data) and runs it over a small tree. Every run ends with 0 or
// a code with bit 31 set, and no path outside the folder reaches the port.
// Links the engine in fota/installer/, the delta tool's library and the test
// port.
#include <sys/stat.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fota/installer/upi_fs.h"
#include "tests/fota/installer/upi_test_port.h"
#include "tools/fota_delta/fota_delta.h"

namespace {
const upi_appliers _appliers = {nullptr, upi_fs_apply};

void _tree(const upi_test_port &port) {
    std::string root = port.folder + "/root";
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/b").c_str(), 0755);
    port.put_file("root/a", {'a', 'a'});
    port.put_file("root/b/c", std::vector<uint8_t>(5000, 'c'));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static upi_test_port *port = [] {
        auto *p = new upi_test_port;
        p->make_folder();
        return p;
    }();
    static std::vector<uint8_t> ram(0x200000);
    static std::string root = port->folder + "/root", temp = port->folder + "/tmp";
    if (size < 14) return 0;
    port->install();
    upi_set_appliers(&_appliers);
    _tree(*port);
    fota_delta::header h = fota_delta::image_header();
    h[fota_delta::RUNTYPE_FLAGS] = 0x80 | ((data[0] & 1) ? 0x4000 : 0);
    h[fota_delta::NUM_BUFFER_SECTORS] = 0;
    h[fota_delta::SECTOR_SIZE] = 4096;
    uint32_t sigs = 0;
    for (int i = 0; i < 10; i++) {
        h[15 + i] = data[2 + i] & 7;
        if (i < 3) sigs += h[15 + i] * (i == 1 ? 2 : 1);
    }
    size_t meta_len = size - 14 > 2048 ? 2048 : size - 14;
    fota_delta::bytes meta(data + 14, data + 14 + meta_len);
    h[12] = uint32_t(data[12] | data[13] << 8) % (meta_len + 2);
    fota_delta::bytes z = fota_delta::lzma_stream(meta);
    h[13] = uint32_t(z.size());
    h[14] = 2u << 16;
    fota_delta::bytes body(4 * size_t(sigs), 0);
    body.insert(body.end(), z.begin(), z.end());
    body.insert(body.end(), data + 14 + meta_len, data + size);
    body.push_back(0xFF);
    body.push_back(0xFF);
    port->delta = fota_delta::make_record(h, body);
    fota_delta::bytes names = fota_delta::name_table({"fs"});
    port->delta.insert(port->delta.end(), names.begin(), names.end());
    port->trace.clear();
    port->refused_paths = 0;
    static const uint32_t modes[4] = {0, 300, 6, 3};
    upi_partition_entry part = {"fs", 0, root.c_str(), nullptr, (data[1] & 4) ? "out" : nullptr, 1};
    upi_device_data dd = {};
    dd.mode = modes[data[1] & 3];
    dd.pRAM = ram.data();
    dd.ui32RamSize = uint32_t(ram.size());
    dd.partition_count = 1;
    dd.partitions = &part;
    dd.separate_target = 1;
    dd.temp_path = temp.c_str();
    uint32_t r = upi_update(&dd);
    assert(r == 0 || (r & 0x80000000u));
    assert(port->refused_paths == 0);
    (void)r;
    upi_set_appliers(nullptr);
    return 0;
}
