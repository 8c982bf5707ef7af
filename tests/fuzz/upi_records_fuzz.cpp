// libFuzzer target: the delta installer's record driver through the test
// port, over deltas whose records the harness re-signs first (the CRC is no
// defence against a crafted delta). The image applier reads the record's body
// as a data stream of the kind a header word picks, so the streams are walked
// too. Every run must end with 0 or a code with bit 31 set; the port fails any
// read outside the delta, and ASan catches one the engine makes itself.
// Links the engine in fota/installer/ and the test port.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fota/installer/upi_engine.h"
#include "tests/fota/installer/upi_test_port.h"

namespace {
uint32_t _read_body(upi_device_data *, const upi_partition_entry *, const uint32_t *h, uint32_t op) {
    uint64_t size = h[H_DELTA_SIZE];
    if (size <= UPI_HEADER_SIZE || size > 0x100000) return 0;
    vcmG.compression_mode = uint8_t(h[H_Z_DEL_SZ]);
    void *mark = mal_allocate(0);
    upi_stream *s = &vcmG.streams[h[H_TO_Z_SZ] & 3];
    upi_stream_init(s, UPI_HEADER_SIZE, uint32_t(size - UPI_HEADER_SIZE));
    uint8_t buf[4096];
    uint32_t r = upi_stream_open(uint32_t(s - vcmG.streams));
    for (uint32_t total = 0; r == 0 && total < 0x40000; total += sizeof buf)
        r = upi_stream_read(s, buf, sizeof buf);
    if (vcmG.error == UPI_ERR_DECODE || r == UPI_ERR_DECODE) vcmG.error = 0;
    if (r == 0 || r == UPI_ERR_DECODE) r = upi_stream_seek(s, h[H_DEL_SIG] % 70000);
    upi_stream_close(s);
    mal_set_free_start(mark);
    int64_t v;
    if (r == 0) upi_stream_signed_var(s, &v);
    return op == 101 && (h[H_BG_RAM_USE] & 1) ? UPI_ERR_NOT_SOURCE : 0;
}
const upi_appliers _appliers = {_read_body, nullptr};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static upi_test_port *port = [] {
        auto *p = new upi_test_port;
        p->make_folder();
        return p;
    }();
    static std::vector<uint8_t> ram(0x40000);
    if (size < 2) return 0;
    port->install();
    upi_set_appliers(&_appliers);
    port->delta.assign(data + 1, data + size);
    port->trace.clear();
    port->progress.clear();
    // Re-sign every record of the chain that lies inside the input.
    std::vector<uint8_t> &d = port->delta;
    for (uint64_t pos = 0; pos + 28 <= d.size();) {
        uint64_t len = le32(&d[pos + 4]) | uint64_t(le32(&d[pos + 24])) << 32;
        if (len < 4 || len > d.size() - pos) break;
        // Half the runs get the versions and byte order right, to reach past
        // the start check quickly.
        if ((data[0] & 16) && pos + 20 <= d.size()) {
            const uint32_t words[2] = {UPI_PROTOCOL_VERSION, UPI_SCOUT_VERSION};
            std::memcpy(&d[pos + 8], words, 8);
            d[pos + 19] |= 0x80;
        }
        uint32_t crc = upi_crc32(&d[pos + 4], uint32_t(len - 4), 0);
        std::memcpy(&d[pos], &crc, 4);
        pos += len;
    }
    static const upi_partition_entry parts[2] = {{"fw", 0, nullptr, nullptr, nullptr, PT_FOTA},
                                                 {"modem", 0, nullptr, nullptr, nullptr, PT_FOTA}};
    static const uint32_t modes[4] = {0, 3, 300, 0};
    upi_device_data dd = {};
    dd.mode = modes[data[0] & 3];
    dd.pRAM = ram.data();
    dd.ui32RamSize = (data[0] & 4) ? 0x10100 : uint32_t(ram.size());
    dd.partition_count = 2;
    dd.partitions = parts;
    dd.temp_path = (data[0] & 8) ? port->folder.c_str() : nullptr;
    uint32_t r = upi_update(&dd);
    assert(r == 0 || (r & 0x80000000u));
    assert(port->block_writes == 0);
    (void)r;
    upi_set_appliers(nullptr);
    return 0;
}
