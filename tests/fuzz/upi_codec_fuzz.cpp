// libFuzzer target: the compressed-image side of the installer. The input is
// an image map followed by the flash bytes it describes, a change list and a
// run of chunk backup records; every area the map accepts is decoded and
// encoded again. A second path feeds crafted decoder state records and
// compressed pieces to the resumable inflate. ASan catches any access the
// checks let through. Links the codec layer, the image maps and the arena.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fota/installer/upi_imgmap.h"
#include "tests/fota/installer/upi_test_port.h"

namespace {
std::vector<uint8_t> g_ram(0x200000);

void map_path(const uint8_t *data, size_t size) {
    if (size < 6) return;
    uint32_t image = (data[0] | data[1] << 8 | data[2] << 16) & 0xFFFFF;
    uint32_t sector = 256u << (data[3] & 7);
    std::vector<uint8_t> in(data + 4, data + size);
    upi_buffer b = {in.data(), uint32_t(in.size()), in.data()};
    upi_image_map m;
    if (upi_image_map_read(&b, &m, 1, image, sector) != 0) return;
    std::vector<uint8_t> flash(image, 0);
    uint32_t used = upi_mem_tell(&b);
    size_t have = std::min<size_t>(image, in.size() - used);
    if (have) std::memcpy(flash.data(), in.data() + used, have);
    for (uint32_t i = 1; i <= m.area_count; i++) {
        const upi_image_desc &d = m.areas[i];
        if (d.size > 0x100000) continue;
        std::vector<uint8_t> plain(d.size + 1), back(d.compressed_size + 1);
        void *mark = mal_allocate(0);
        if (upi_codec_decode(&d, flash.data() + d.compressed_start, plain.data(), &upi_codec_engine) >= 0)
            upi_codec_encode(&d, back.data(), plain.data());
        mal_free_start(mark);
    }
    vcmG.error = 0;
    upi_change_list_read(&b, &m);
    upi_chunk_records_scan(&m, in.data(), uint32_t(in.size()), nullptr, nullptr);
}

void inflate_path(const uint8_t *data, size_t size) {
    std::vector<uint8_t> rec(UPI_STATE_MAX, 0), out(0x10000);
    size_t head = std::min<size_t>(size, UPI_STATE_MAX);
    std::memcpy(rec.data(), data, head);
    uint32_t room = 1 + (size ? data[size - 1] : 0) * 64;
    const uint8_t *p = data + head;
    size_t left = size - head;
    for (int i = 0; i < 8 && left; i++) {
        size_t n = std::min<size_t>(left, 512);
        if (upi_inflate_buffer(p, out.data(), uint32_t(n), room, rec.data(), rec.data(), nullptr) < 0) return;
        p += n;
        left -= n;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static upi_test_port port;
    static bool once = (port.install(), true);
    (void)once;
    if (size < 1) return 0;
    std::memset(&vcmG, 0, sizeof vcmG);
    mal_create(g_ram.data(), uint32_t(g_ram.size()));
    upi_codec_reset();
    upi_set_compression(6, nullptr, 0);
    upi_install_stream_decode();
    if (data[0] & 1)
        map_path(data + 1, size - 1);
    else
        inflate_path(data + 1, size - 1);
    return 0;
}
