// The installer's codec layer against zlib-made streams: resumable decode,
// two-stage chunks, fix-ups, the descriptor walk and the type set-up.
#include <cstring>

#include "fota/installer/upi_codec.h"
#include "upi_codec_fixture.h"

namespace {

// Checks the installer's codec layer in both directions against streams made by zlib on the host.
// Decoding is tested one-shot, in pieces with a state record, and through image descriptors;
// encoding must give zlib's bytes exactly, because the installer has to rebuild a compressed image
// and not merely an equivalent one. The codec tables and the framing flag are shared by all calls,
// so a test installs what it needs first and the fixture empties the tables again.
fd::bytes sample(size_t n, uint32_t seed = 7) {
    return codec_sample(n, seed);
}

using CodecTest = CodecArenaTest;

// Feeds `packed` in pieces, `room` plain bytes a call, carrying the state
// record from call to call; drains with empty calls while output is full.
fd::bytes decode_in_pieces(const fd::bytes &packed, size_t piece, uint32_t room, size_t *calls) {
    // A zeroed record stands for a fresh stream. The same buffer is passed as input and output
    // state, so each call leaves it ready for the next.
    std::vector<uint8_t> state(UPI_STATE_MAX, 0);
    fd::bytes out, buf(room);
    *calls = 0;
    // The second condition makes at least one call even when the input is empty.
    for (size_t at = 0; at < packed.size() || *calls == 0;) {
        size_t n = std::min(piece, packed.size() - at);
        int32_t got = upi_inflate_buffer(packed.data() + at, buf.data(), uint32_t(n), room, state.data(),
                                         state.data(), nullptr);
        ++*calls;
        // An empty result cannot equal the plain text of any case, so a decode error fails the
        // caller's comparison.
        if (got < 0) return {};
        out.insert(out.end(), buf.begin(), buf.begin() + got);
        at += n;
        // A completely filled buffer may mean that more output is waiting. These calls bring no
        // input, so what is still owed has to come from the record; the loop ends at the first
        // call that returns less than the room, possibly 0.
        while (got == int32_t(room)) {
            got = upi_inflate_buffer(nullptr, buf.data(), 0, room, state.data(), state.data(), nullptr);
            ++*calls;
            if (got < 0) return {};
            out.insert(out.end(), buf.begin(), buf.begin() + got);
        }
    }
    return out;
}

TEST_F(CodecTest, StateRecordsResumeAtTheExactBit) {
    fd::bytes plain = sample(300000);
    struct {
        const char *name;
        int level;
        bool zlib;
        size_t piece;
        uint32_t room;
    } cases[] = {
        {"raw, 1000-byte pieces, ample room", 6, false, 1000, 400000},
        {"raw, 4096-byte pieces, 3000-byte room", 6, false, 4096, 3000},
        {"raw, one byte pieces", 9, false, 1, 400000},
        {"zlib framing, odd pieces", 6, true, 777, 5000},
        {"level 1, room of one byte", 1, false, 9000, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        fd::bytes packed = squeeze(plain, c.level, c.zlib);
        // With one-byte input or one-byte room the number of calls grows with the data, so these
        // cases use the first 20000 bytes.
        fd::bytes part(plain.begin(), plain.begin() + (c.piece == 1 || c.room == 1 ? 20000 : plain.size()));
        // The stream was made from the full sample and has to be made again for the shorter part.
        if (part.size() != plain.size()) packed = squeeze(part, c.level, c.zlib);
        // Tells the decoder whether the stream has a zlib header. It is a global, so it is put
        // back after the case to keep the next raw stream from being read as framed.
        upi_codec_framing = c.zlib;
        size_t calls = 0;
        EXPECT_EQ(decode_in_pieces(packed, c.piece, c.room, &calls), part);
        // More than one call proves that the decoder was resumed; a single call would not have
        // used the record at all.
        EXPECT_GT(calls, 1u);
        upi_codec_framing = 0;
    }
}

TEST_F(CodecTest, OneShotDecodeBoundsAndBadRecords) {
    fd::bytes plain = sample(20000), packed = squeeze(plain);
    fd::bytes out(20000);
    EXPECT_EQ(upi_inflate_buffer(packed.data(), out.data(), uint32_t(packed.size()), 20000, nullptr, nullptr,
                                 nullptr),
              20000);
    EXPECT_EQ(out, plain);
    // One byte short of room is an overflow, not a truncated success.
    EXPECT_EQ(upi_inflate_buffer(packed.data(), out.data(), uint32_t(packed.size()), 19999, nullptr, nullptr,
                                 nullptr),
              -1);
    fd::bytes junk = packed;
    // Damages the very start of the stream, so the decoder must report an error instead of
    // returning a length.
    junk[0] ^= 0xFF;
    junk[1] ^= 0xFF;
    EXPECT_EQ(
        upi_inflate_buffer(junk.data(), out.data(), uint32_t(junk.size()), 20000, nullptr, nullptr, nullptr),
        -1);

    std::vector<uint8_t> rec(UPI_STATE_MAX, 0);
    // Stops after 3000 packed bytes to get a valid record from the middle of a stream. The cases
    // below each change one byte of it.
    ASSERT_GE(upi_inflate_buffer(packed.data(), out.data(), 3000, 20000, nullptr, rec.data(), nullptr), 0);
    struct {
        const char *name;
        size_t at;
        uint8_t value;
    } bad[] = {
        {"length word", 0, 0x01}, {"mode", 2, 9}, {"priming bits", 35, 8}, {"dictionary length", 6, 0xFF}};
    for (auto &b : bad) {
        SCOPED_TRACE(b.name);
        // A fresh copy per case keeps the damage of one from hiding what the next one tests.
        std::vector<uint8_t> r = rec;
        r[b.at] = b.value;
        EXPECT_EQ(
            upi_inflate_buffer(packed.data() + 3000, out.data(), 100, 20000, r.data(), nullptr, nullptr), -1);
    }
}

TEST_F(CodecTest, TwoStageChunksRoundTripAndOverflowFails) {
    // Type 6 fills the two-stage slot as well as the deflate slot; the descriptor below uses the
    // former.
    upi_set_compression(6, nullptr, 0);
    fd::bytes plain = sample(32768, 3);
    // Inner kind: level 6 with zlib framing; outer: level 6 raw.
    const uint8_t inner[] = {0x00, 0x16};
    upi_set_encoder_fixups(inner, sizeof inner);
    uint32_t table[] = {0};
    // The compressed size is not known yet and stays 0 until the encoder has returned it.
    upi_image_desc d = {uint16_t(0x600 | UPI_SLOT_TWO_STAGE), UPI_SINGLE_CHUNK, 0, 0, 0, 32768, table, 0};
    fd::bytes enc(40000);
    int32_t n = upi_codec_encode_chunk(&d, -1, enc.data(), plain.data(), 40000, 32768);
    ASSERT_GT(n, 8);
    enc.resize(size_t(n));
    // The outer stream holds the first 8 bytes as they are, then a zlib stream.
    fd::bytes expect_outer(plain.begin(), plain.begin() + 8);
    fd::bytes in(plain.begin() + 8, plain.end()), z = squeeze(in, 6, true);
    expect_outer.insert(expect_outer.end(), z.begin(), z.end());
    EXPECT_EQ(enc, squeeze(expect_outer));

    // The decoder takes its input length from the descriptor, so this must be set before the call.
    d.compressed_size = uint32_t(n);
    fd::bytes out(32768);
    EXPECT_EQ(upi_codec_decode(&d, enc.data(), out.data(), &upi_codec_engine), 32768);
    EXPECT_EQ(out, plain);
    // The inner stream is zlib-framed and turns the flag on while it is decoded; left on, it would
    // break the next raw stream.
    EXPECT_EQ(upi_codec_framing, 0);

    // An outer stream that inflates past Lc x 3 / 2 fails instead of writing on.
    fd::bytes zeros(30000, 0), bomb = squeeze(zeros);
    // Makes sure the sample really exceeds the limit. If the zeros fitted, the failure expected
    // below would prove nothing.
    ASSERT_LT(bomb.size() * 3 / 2, zeros.size());
    d.compressed_size = uint32_t(bomb.size());
    EXPECT_EQ(upi_codec_decode(&d, bomb.data(), out.data(), &upi_codec_engine), -1);
}

TEST_F(CodecTest, FixupsForceTheStoredLength) {
    upi_set_compression(4, nullptr, 0);
    fd::bytes plain = sample(16384, 5), ours = squeeze(plain);
    // The stored chunk carries three bytes past the end of its stream.
    fd::bytes theirs = ours;
    theirs.insert(theirs.end(), {0xA1, 0xB2, 0xC3});
    // A fix-up record is the stored length in four bytes, the tail length in two, both low byte
    // first, and then the tail. For the three-byte tail the length bytes are 03 00, followed by A1
    // B2 C3.
    auto rec = [](uint32_t L, const fd::bytes &tail) {
        fd::bytes r = {uint8_t(L),       uint8_t(L >> 8),      uint8_t(L >> 16),
                       uint8_t(L >> 24), uint8_t(tail.size()), uint8_t(tail.size() >> 8)};
        r.insert(r.end(), tail.begin(), tail.end());
        return r;
    };
    uint32_t L = uint32_t(theirs.size());
    // The first record is for length L + 1 and must be passed over, all 6 + 2 bytes of it, to
    // reach the one that matches.
    fd::bytes skipped = rec(L + 1, {1, 2}), hit = rec(L, {0xA1, 0xB2, 0xC3});
    // A tail of L + 1 bytes cannot fit into a chunk of L bytes, so the encoder has to refuse it.
    fd::bytes too_long = rec(L, fd::bytes(L + 1, 0xEE));
    struct {
        const char *name;
        fd::bytes list;
        int32_t result;
    } cases[] = {
        {"no list", {}, int32_t(ours.size())},
        {"other length skipped, then a hit",
         [&] {
             fd::bytes l = skipped;
             l.insert(l.end(), hit.begin(), hit.end());
             return l;
         }(),
         int32_t(L)},
        {"tail longer than its length", too_long, -1},
    };
    upi_image_desc d = {uint16_t(0x600 | UPI_SLOT_DEFLATE), UPI_SINGLE_CHUNK, 0, 0, L, 16384, nullptr, 0};
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        upi_set_encoder_fixups(c.list.empty() ? nullptr : c.list.data(), uint32_t(c.list.size()));
        // Filled with 0x55, so tail bytes that were never written cannot pass for the right ones.
        fd::bytes out(L + 8, 0x55);
        int32_t n = upi_codec_encode_chunk(&d, -1, out.data(), plain.data(), L, 16384);
        EXPECT_EQ(n, c.result);
        // True for the hit alone: without a list the result is three bytes shorter, and the
        // oversized tail gives -1. In the hit the encoder's own stream is followed by the recorded
        // tail.
        if (n == int32_t(L)) {
            EXPECT_EQ(fd::bytes(out.begin(), out.begin() + L), theirs);
        }
    }
}

// A chunked area as an image map describes it: 4096-byte chunks, one stored,
// the last one short, compressed data at offset 100 of its origin.
struct chunked_area {
    fd::bytes plain, packed;
    std::vector<uint32_t> table;
    upi_image_desc d{};
    // 4096 * 4 + 1000 bytes make five chunks, the last one of 1000 bytes.
    explicit chunked_area(uint16_t kind) : plain(sample(4096 * 4 + 1000, 9)) {
        for (uint32_t i = 0; i * 4096 < plain.size(); i++) {
            size_t n = std::min<size_t>(4096, plain.size() - i * 4096);
            // Chunk 1 goes in uncompressed, so its stored length is exactly 4096.
            fd::bytes c = i == 1 ? fd::bytes(plain.begin() + 4096, plain.begin() + 8192)
                                 : squeeze(plain.data() + i * 4096, n, 6, false);
            packed.insert(packed.end(), c.begin(), c.end());
            // An entry is the end of its chunk, counted from the area's origin: the base 100 plus
            // everything packed so far. Chunk 1 therefore ends 4096 after chunk 0, and the flag
            // for a stored chunk shares the word with that end.
            table.push_back(uint32_t(100 + packed.size()) | (i == 1 ? UPI_CHUNK_STORED : 0));
        }
        // The descriptor points into the table of this object. The tests may change entries in
        // place, but a copy of the object would still refer to the table of the first one.
        d = {kind,
             4096,
             100,
             0,
             uint32_t(packed.size()),
             uint32_t(plain.size()),
             table.data(),
             uint32_t(table.size())};
    }
};

TEST_F(CodecTest, ChunkedAreasDecodeAndEncodeByteForByte) {
    // SetUp leaves the codec tables empty, so the decoders have to be installed before the first
    // area is decoded.
    upi_install_stream_decode();
    chunked_area a(uint16_t(0x600 | UPI_SLOT_DEFLATE));
    fd::bytes out(a.plain.size());
    EXPECT_EQ(upi_codec_decode(&a.d, a.packed.data(), out.data()), int32_t(a.plain.size()));
    EXPECT_EQ(out, a.plain);
    fd::bytes enc(a.packed.size());
    // The result is the packed length, and the stored chunk has to come out unchanged between the
    // deflated ones.
    EXPECT_EQ(upi_codec_encode(&a.d, enc.data(), a.plain.data()), int32_t(a.packed.size()));
    EXPECT_EQ(enc, a.packed);

    // Kind bit 5: this area is zlib-framed, the raw one decoded next is not.
    fd::bytes framed_plain = sample(5000, 4), framed = squeeze(framed_plain, 6, true);
    upi_image_desc z = {uint16_t(0x600 | UPI_KIND_ZLIB_IN | UPI_SLOT_DEFLATE),
                        UPI_SINGLE_CHUNK,
                        0,
                        0,
                        uint32_t(framed.size()),
                        5000,
                        nullptr,
                        0};
    fd::bytes zout(5000);
    EXPECT_EQ(upi_codec_decode(&z, framed.data(), zout.data()), 5000);
    EXPECT_EQ(zout, framed_plain);
    EXPECT_EQ(upi_codec_decode(&a.d, a.packed.data(), out.data()), int32_t(a.plain.size()));
}

TEST_F(CodecTest, BadDescriptorsAndKindsFail) {
    upi_install_stream_decode();
    // Each function damages one property of an otherwise valid area. Some change the descriptor,
    // others the table it points to, which the codec sees at once.
    struct {
        const char *name;
        std::function<void(chunked_area &)> spoil;
    } cases[] = {
        {"engine variant bit 13", [](chunked_area &a) { a.d.kind |= 0x2000; }},
        {"variant bit 15", [](chunked_area &a) { a.d.kind |= 0x8000; }},
        {"empty slot 5", [](chunked_area &a) { a.d.kind = 0x605; }},
        {"slot 13", [](chunked_area &a) { a.d.kind = 0x60D; }},
        {"end past the compressed size", [](chunked_area &a) { a.table[2] = 100 + a.d.compressed_size + 1; }},
        {"end before the compressed start", [](chunked_area &a) { a.table[0] = 50; }},
        {"ends going back",
         [](chunked_area &a) {
             // Chunk 2 now ends where it starts, and chunk 3 ends before that, at the end of chunk
             // 0. The mask drops the stored flag, so what is copied is a bare end offset.
             a.table[2] = a.table[1] & UPI_CHUNK_END_MASK;
             a.table[3] = a.table[0];
         }},
        {"stored chunk of the wrong length", [](chunked_area &a) { a.table[1] -= 1; }},
        {"table shorter than the chunks", [](chunked_area &a) { a.d.chunk_count = 3; }},
        {"chunk size 0", [](chunked_area &a) { a.d.chunk_size = 0; }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, since the damage is done in place.
        chunked_area a(uint16_t(0x600 | UPI_SLOT_DEFLATE));
        c.spoil(a);
        // The 8 spare bytes keep the output buffers from being the reason for a failure.
        fd::bytes out(a.plain.size() + 8), enc(a.packed.size() + 8);
        EXPECT_EQ(upi_codec_decode(&a.d, a.packed.data(), out.data()), -1);
        EXPECT_EQ(upi_codec_encode(&a.d, enc.data(), a.plain.data()), -1);
    }
    // Level 6 with bit 13 set, the variant bit that the first case also uses; no deflater may be
    // opened for it.
    EXPECT_EQ(upi_deflater_open(0x2600), nullptr);
    EXPECT_EQ(upi_deflater_open(0x0A00), nullptr);  // level 10
}

TEST_F(CodecTest, CompressionTypesInstallTheirSlots) {
    struct {
        uint32_t type;
        uint32_t result;
        bool two_stage;
        uint8_t framing;
    } cases[] = {
        {4, 0, false, 0}, {8, 0, false, 0}, {13, 0, false, 0},
        {6, 0, true, 0},  {15, 0, true, 0}, {18, 0, true, 0},
        {7, 0, true, 1},  {17, 0, true, 1}, {5, UPI_ERR_COMPRESSION_TYPE, false, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.type);
        upi_codec_reset();
        // Starts at 1, so a 0 afterwards shows that the call itself cleared the flag. Type 5 is
        // refused and still clears it.
        upi_codec_framing = 1;
        // Emptied per case, so the message looked for below comes from this call.
        port.trace.clear();
        EXPECT_EQ(upi_set_compression(c.type, nullptr, 0), c.result);
        EXPECT_EQ(upi_codec_framing, c.framing);
        // The deflate slot must be filled exactly when the type is accepted; a refused type leaves
        // the tables empty.
        EXPECT_EQ(upi_codec_engine.decode[UPI_SLOT_DEFLATE] != nullptr, c.result == 0);
        EXPECT_EQ(upi_codec_engine.decode[UPI_SLOT_TWO_STAGE] != nullptr, c.two_stage);
        // The encoder slot has to follow the decoder slot, since an area that can be decoded but
        // not encoded could not be written back.
        EXPECT_EQ(upi_codec_encoders.step[UPI_SLOT_TWO_STAGE] != nullptr, c.two_stage);
        if (c.result) {
            EXPECT_NE(port.trace.find("Delta: Unsupported compression type 5\n"), std::string::npos);
        }
    }
}

}  // namespace
