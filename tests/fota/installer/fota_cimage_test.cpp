// Compressed partition images from the delta tool read back by the firmware:
// its image map parses, every area decodes to the plain image and encodes to
// the same bytes again.
#include <cstring>

#include "fota/installer/upi_imgmap.h"
#include "tools/fota_delta/fota_cimage.h"
#include "upi_codec_fixture.h"

namespace {

// Compresses sample images with the tool's library and hands the result to the device code in the
// same process. The map is parsed first, because its area descriptor and fix-ups drive the decode
// and the re-encode that follow. The arena is larger than the one of the other codec tests, 2 MB
// instead of 1 MB.
class CompressedImageTest : public ::testing::Test {
   protected:
    upi_test_port port;
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x200000);
    void SetUp() override { port.install(); }
};

TEST_F(CompressedImageTest, ToolImagesDecodeAndReencodeOnTheDevice) {
    fd::bytes noise(9000);
    // A fixed seed gives the same noise in every run.
    uint32_t x = 99;
    for (auto &b : noise) b = uint8_t((x = x * 1103515245 + 12345) >> 24);
    struct {
        const char *name;
        fd::image_codec codec;
        uint32_t chunk;
        fd::bytes plain;
        bool some_stored;
    } cases[] = {
        {"deflate, short last chunk", fd::image_codec::deflate, 4096, codec_sample(4096 * 5 + 123, 1), false},
        {"two-stage", fd::image_codec::two_stage, 8192, codec_sample(8192 * 3, 2), false},
        {"two-stage, 3-byte last chunk", fd::image_codec::two_stage, 4096, codec_sample(4096 * 2 + 3, 3),
         true},
        {"noise keeps chunks stored", fd::image_codec::deflate, 2048, noise, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        fd::compressed_image img = fd::compress_image(c.plain, c.codec, c.chunk);
        // Checks that the sample really reaches the stored path, or really avoids it, so a case
        // cannot pass without testing what its name says.
        EXPECT_EQ(img.stored > 0, c.some_stored);
        // The cases use different compression types, so context, arena and codec tables start over
        // for each one.
        std::memset(&vcmG, 0, sizeof vcmG);
        mal_create(ram.data(), uint32_t(ram.size()));
        upi_codec_reset();
        ASSERT_EQ(upi_set_compression(c.codec == fd::image_codec::deflate ? 4 : 6, nullptr, 0), 0u);
        upi_image_map m;
        upi_buffer in = {img.map.data(), uint32_t(img.map.size()), img.map.data()};
        ASSERT_EQ(upi_image_map_read(&in, &m, 0, uint32_t(img.image.size()), 4096), 0u);
        // The reader must use up the whole map; bytes left over would mean that tool and device
        // disagree on its layout.
        EXPECT_EQ(upi_mem_tell(&in), img.map.size());
        ASSERT_EQ(m.area_count, 1u);
        // The counted areas start at index 1, so a count of 1 means areas[1].
        const upi_image_desc &d = m.areas[1];
        fd::bytes out(c.plain.size());
        ASSERT_EQ(upi_codec_decode(&d, img.image.data(), out.data(), &upi_codec_engine), int32_t(out.size()));
        EXPECT_EQ(out, c.plain);
        // Has to come before the encode: the fix-ups from the map let the device repeat the tool's
        // bytes exactly.
        upi_set_encoder_fixups(m.fixups, m.fixup_len);
        fd::bytes enc(img.image.size());
        EXPECT_EQ(upi_codec_encode(&d, enc.data(), c.plain.data()), int32_t(enc.size()));
        EXPECT_EQ(enc, img.image);
    }
    EXPECT_THROW(fd::compress_image(noise, fd::image_codec::deflate, 65536), std::runtime_error);
    EXPECT_THROW(fd::compress_image(noise, fd::image_codec::two_stage, 4), std::runtime_error);
}

}  // namespace
