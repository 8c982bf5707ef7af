// Data streams over compressed file images, against zlib-made images held in
// memory behind the stream I/O: the chunk cache, the seekable reader with
// its windows and checkpoints, the streaming and chunked writers, and the
// inflater snapshots.
#include "fota/installer/upi_dstream.h"

#include <cstring>

#include "fota/installer/upi_fs.h"
#include "fota/installer/upi_journal.h"
#include "upi_codec_fixture.h"

namespace {

// Builds raw-deflate images in memory, opens them as data streams and checks the bytes, return
// codes and I/O traffic that result. The image structs fill a upi_image_desc, and mem_io serves
// the compressed bytes while counting reads, so a test can tell a cached chunk from a fresh read.
// Reader tests compare with the plain bytes and writer tests with the compressed ones, while the
// journal test wraps two such images in a hand-built delta. The fixture creates the allocator and
// installs the codecs before any stream is opened, and an image has to outlive the stream that
// reads it.
constexpr uint16_t k_raw6 = UPI_SLOT_DEFLATE | 0x0600;  // slot 6, level 6, raw deflate

// Compressed bytes behind a stream, with a count of what was read where.
struct mem_io {
    fd::bytes data;
    uint32_t reads = 0;
    // Start positions of the successful reads only; a failed read counts in reads but adds nothing
    // here, so the indexes of the two match only while no read has failed.
    std::vector<uint64_t> at;
    int fail_read = -1;  // fails the read of this number (0 = first)

    // The stream gets a pointer to this object, so it must stay in place until the stream is
    // closed.
    upi_stream_io io() { return {this, rd, wr}; }
    static uint32_t rd(void *ctx, uint64_t pos, uint8_t *buf, uint32_t n) {
        auto *m = static_cast<mem_io *>(ctx);
        // The counter goes up before either failure check, so a refused read still uses up its
        // number. With fail_read at -1 no read number matches and only the range check can fail.
        if (int(m->reads++) == m->fail_read || pos + n > m->data.size()) return 0x80000011u;
        m->at.push_back(pos);
        std::memcpy(buf, m->data.data() + pos, n);
        return 0;
    }
    static uint32_t wr(void *ctx, uint64_t pos, const uint8_t *buf, uint32_t n) {
        auto *m = static_cast<mem_io *>(ctx);
        // A write never grows the buffer: the test sizes data in advance, and output beyond it
        // comes back as an error instead of being hidden by a resize.
        if (pos + n > m->data.size()) return 0x80000012u;
        std::memcpy(m->data.data() + pos, buf, n);
        return 0;
    }
};

// A chunked image: each chunk deflated alone, `stored` ones kept plain; the
// compressed data start at `origin` inside the I/O bytes.
struct chunked_image {
    fd::bytes plain;
    mem_io io;
    std::vector<uint32_t> table;
    upi_image_desc desc{};

    // Entries of stored are chunk indexes, not offsets. The last chunk is shorter when size is not
    // a multiple of cs: 42460 bytes in chunks of 4096 give ten full chunks and one of 1500.
    chunked_image(size_t size, uint32_t cs, uint32_t origin, std::vector<uint32_t> stored = {}) {
        plain = codec_sample(size, 11);
        // Filler ahead of the first chunk, so a reader that ignores origin would take in 0xEE
        // bytes instead of deflate data.
        io.data.assign(origin, 0xEE);
        for (size_t at = 0, i = 0; at < size; at += cs, i++) {
            size_t n = std::min<size_t>(cs, size - at);
            bool keep = std::find(stored.begin(), stored.end(), uint32_t(i)) != stored.end();
            fd::bytes c =
                keep ? fd::bytes(plain.begin() + at, plain.begin() + at + n) : squeeze(&plain[at], n);
            io.data.insert(io.data.end(), c.begin(), c.end());
            // An entry is the end of its chunk counted from the start of the I/O bytes, origin
            // included. With origin 100 and a first chunk of 900 bytes the entry is 1000, which is
            // also where chunk 1 starts. The stored flag shares the word, so the position has to
            // be masked out before use.
            table.push_back(uint32_t(io.data.size()) | (keep ? UPI_CHUNK_STORED : 0));
        }
        // The compressed size leaves out origin, although the table entries include it. The
        // descriptor points into this object's table, so a copy of the struct would still refer to
        // the original's.
        desc = {k_raw6,
                cs,
                origin,
                0,
                uint32_t(io.data.size() - origin),
                uint32_t(size),
                table.data(),
                uint32_t(table.size())};
    }
};

class DataStreamTest : public ::testing::Test {
   protected:
    upi_test_port port;
    // Backing memory of the allocator. As a fixture member it lives as long as the test body, and
    // with it everything the streams allocate.
    std::vector<uint8_t> ram = std::vector<uint8_t>(8 << 20);
    void SetUp() override {
        port.install();
        // Allocator set-up and codec registration start from a zeroed vcmG, so nothing left there
        // by an earlier test can influence this one.
        std::memset(&vcmG, 0, sizeof vcmG);
        mal_create(ram.data(), uint32_t(ram.size()));
        upi_codec_reset();
        upi_install_stream_decode();
    }
    // A failed read gives an empty vector, which differs from any non-empty expectation, so
    // callers check the return code and the bytes in one comparison.
    static fd::bytes read_all(upi_data_stream *s, uint32_t from, uint32_t n) {
        fd::bytes out(n);
        return upi_data_stream_read(s, out.data(), from, n) == 0 ? out : fd::bytes{};
    }
};

// The image has 11 chunks, 0 to 10, and the last holds 1500 bytes. It is loaded at open and
// reported with age 0x7FFFFFFF, the largest int32_t, which has to survive all the later reads.
TEST_F(DataStreamTest, ChunkCachePinsTheLastPartialChunk) {
    chunked_image img(4096 * 10 + 1500, 4096, 100, {3});
    upi_data_stream *s = data_stream_open(&img.desc, UPI_STREAM_READ, img.io.io());
    ASSERT_NE(s, nullptr);
    // Opening read only the last chunk, into its own slot.
    ASSERT_EQ(img.io.reads, 1u);
    // The end of chunk 9 is the start of chunk 10; the mask removes the stored flag from the
    // entry.
    EXPECT_EQ(img.io.at[0], img.table[9] & UPI_CHUNK_END_MASK);
    int32_t index = 0, age = 0;
    ASSERT_TRUE(upi_chunk_cache_slot(s, 10, &index, &age));
    EXPECT_EQ(index, 10);
    EXPECT_EQ(age, 0x7FFFFFFF);

    // The first miss reads chunk 0 from the area's compressed start; a stored
    // chunk is copied; every byte matches, and the pinned chunk stays put.
    for (int pass = 0; pass < 3; pass++) {
        EXPECT_EQ(read_all(s, 0, uint32_t(img.plain.size())), img.plain);
        // Offset 41000 lies in chunk 10, which starts at 40960, so this read has to come from the
        // pinned slot without any I/O.
        EXPECT_EQ(read_all(s, 41000, 500), fd::bytes(img.plain.begin() + 41000, img.plain.begin() + 41500));
    }
    EXPECT_EQ(img.io.at[1], 100u);
    // One read at open plus one for each of chunks 0 to 9 makes 11; the second and third pass add
    // none.
    EXPECT_EQ(img.io.reads, 11u) << "each chunk read once, the pinned one only at open";
    ASSERT_TRUE(upi_chunk_cache_slot(s, 10, &index, &age));
    EXPECT_EQ(age, 0x7FFFFFFF);
    EXPECT_EQ(stream_close(s), 0);
}

// The size is an exact multiple of 512, so there is no partial last chunk. Sixty chunks pass
// through room for fifty, and the read counter shows which ones are still held.
TEST_F(DataStreamTest, ChunkCacheEvictsTheLeastRecentlyUsedChunk) {
    chunked_image img(512 * 60, 512, 0);
    upi_data_stream *s = data_stream_open(&img.desc, UPI_STREAM_READ, img.io.io());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(img.io.reads, 0u) << "60 chunks: nothing preloaded";
    EXPECT_EQ(read_all(s, 0, 512 * 60), img.plain);
    EXPECT_EQ(img.io.reads, 60u);
    // Chunks 10..59 are cached; 0..9 were evicted in order.
    EXPECT_EQ(read_all(s, 512 * 59, 512), fd::bytes(img.plain.end() - 512, img.plain.end()));
    EXPECT_EQ(img.io.reads, 60u);
    // Bytes 100 to 109 belong to chunk 0, which was evicted, so exactly one more read is needed.
    EXPECT_EQ(read_all(s, 100, 10), fd::bytes(img.plain.begin() + 100, img.plain.begin() + 110));
    EXPECT_EQ(img.io.reads, 61u);
    EXPECT_EQ(stream_close(s), 0);
}

TEST_F(DataStreamTest, ChunkCacheFailures) {
    {
        // A failed preload leaves the chunk uncached; it is read on demand.
        chunked_image img(4096 * 2 + 10, 4096, 0);
        // Read 0 is the preload made by the open call, which must still return a stream.
        img.io.fail_read = 0;
        upi_data_stream *s = data_stream_open(&img.desc, UPI_STREAM_READ, img.io.io());
        ASSERT_NE(s, nullptr);
        // The image is 8202 bytes long, so these 12 bytes are the last two of chunk 1 and all ten
        // of chunk 2, the one whose preload failed.
        EXPECT_EQ(read_all(s, 8190, 12), fd::bytes(img.plain.end() - 12, img.plain.end()));
        EXPECT_EQ(stream_close(s), 0);
    }
    {
        chunked_image img(4096 * 60, 4096, 0);
        // Chunk 4 lies between the ends of chunks 3 and 4, so these two positions bound exactly
        // its compressed bytes and the neighbours stay intact.
        uint32_t c4 = img.table[3] & UPI_CHUNK_END_MASK, c5 = img.table[4] & UPI_CHUNK_END_MASK;
        std::fill(img.io.data.begin() + c4, img.io.data.begin() + c5, 0xFF);  // a reserved block type
        // Dropping the final byte makes the I/O refuse the read of chunk 59, while the descriptor
        // still states the full length.
        img.io.data.resize(img.io.data.size() - 1);
        upi_data_stream *s = data_stream_open(&img.desc, UPI_STREAM_READ, img.io.io());
        ASSERT_NE(s, nullptr);
        uint8_t buf[16];
        EXPECT_EQ(upi_data_stream_read(s, buf, 4096 * 4 + 7, 16), 0xFFFFFFFFu) << "corrupt chunk";
        EXPECT_EQ(upi_data_stream_read(s, buf, 4096 * 59, 16), 0x80000011u) << "read failure passed up";
        // The request runs 8 bytes beyond the image. Its first half lies in chunk 59, whose read
        // fails with 0x80000011, so the other code shows that the range error takes precedence.
        EXPECT_EQ(upi_data_stream_read(s, buf, 4096 * 60 - 8, 16), 0xFFFFFFFFu) << "past the end";
        EXPECT_EQ(stream_close(s), 0);
    }
}

struct single_image {
    fd::bytes plain, packed;
    mem_io io;
    upi_image_desc desc{};
    explicit single_image(size_t size, uint32_t seed = 5) {
        plain = codec_sample(size, seed);
        packed = squeeze(plain);
        io.data = packed;
        // One stream needs no chunk table: the pointer is null and the count zero, and
        // UPI_SINGLE_CHUNK stands in place of a chunk size.
        desc = {k_raw6, UPI_SINGLE_CHUNK, 0, 0, uint32_t(packed.size()), uint32_t(size), nullptr, 0};
    }
};

// Up to 0x280000 bytes, which is ten times 0x40000, one window holds the whole image and no
// checkpoints are kept. One byte more switches to ten windows of 0x40000 with 11 checkpoints, the
// last interval covering a single byte. At 40 MiB the interval grows to size / 40, or 1 MiB, and
// the count is 40.
TEST_F(DataStreamTest, ReaderWindowThreshold) {
    struct {
        uint32_t size;
        upi_reader_shape shape;
    } cases[] = {
        {0x280000, {0x280000, 0x280000, 1, 0}},
        {0x280001, {0x40000, 0x40000, 10, 11}},
        {40u << 20, {0x40000, (40u << 20) / 40, 10, 40}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.size);
        upi_reader_shape got = upi_reader_shape_for(c.size);
        EXPECT_EQ(got.window, c.shape.window);
        EXPECT_EQ(got.interval, c.shape.interval);
        EXPECT_EQ(got.windows, c.shape.windows);
        EXPECT_EQ(got.checkpoints, c.shape.checkpoints);
        // For the largest size only the computed shape is checked; no image is built.
        if (c.size > (4u << 20)) continue;
        mal_free_all();
        single_image img(c.size);
        upi_data_stream *s = data_stream_open(&img.desc, UPI_STREAM_READ, img.io.io());
        ASSERT_NE(s, nullptr);
        // The tail, then the head: one window of the whole image keeps both.
        EXPECT_EQ(read_all(s, c.size - 3000, 3000), fd::bytes(img.plain.end() - 3000, img.plain.end()));
        // Compressed bytes consumed so far. If this count does not move during the next read,
        // nothing was decoded for it.
        uint64_t fed = upi_single_stream_stats(s).fed;
        EXPECT_EQ(read_all(s, 0, 3000), fd::bytes(img.plain.begin(), img.plain.begin() + 3000));
        upi_reader_stats st = upi_single_stream_stats(s);
        if (c.shape.windows == 1) {
            EXPECT_EQ(st.fed, fed) << "served from the ring";
            EXPECT_EQ(st.checkpoints, 0u);
        } else {
            EXPECT_GT(st.checkpoints, 5u);
        }
        // Holds for both shapes: going from the tail back to the head must neither resume from a
        // checkpoint nor start the decoder over.
        EXPECT_EQ(st.restarts + st.resumes, 0u);
        EXPECT_EQ(stream_close(s), 0);
    }
}

TEST_F(DataStreamTest, ReaderSeeksBackFromCheckpointsAndRestarts) {
    single_image img(3u << 20);
    upi_data_stream *s = data_stream_open(&img.desc, UPI_STREAM_READ, img.io.io());
    ASSERT_NE(s, nullptr);
    // Taken from the shape function instead of written as a number, so the seek targets below
    // follow the checkpoints if the interval changes.
    const uint32_t I = upi_reader_shape_for(3u << 20).interval;
    EXPECT_EQ(read_all(s, 0, 3u << 20), img.plain);
    uint64_t whole = upi_single_stream_stats(s).fed;
    // Reading to the end feeds the entire stream once, which makes whole the yardstick for the
    // cost of each seek.
    ASSERT_EQ(whole, img.packed.size());
    // Backward seeks: each resumes from the nearest checkpoint and re-decodes
    // at most about one interval.
    for (uint32_t k = 10; k >= 2; k--) {
        SCOPED_TRACE(k);
        uint64_t before = upi_single_stream_stats(s).fed;
        // Five bytes past a multiple of the interval, so little has to be decoded after resuming
        // at a checkpoint near that multiple. Going down from 10 to 2 makes every step a backward
        // seek.
        uint32_t o = k * I + 5;
        EXPECT_EQ(read_all(s, o, 700), fd::bytes(img.plain.begin() + o, img.plain.begin() + o + 700));
        EXPECT_LT(upi_single_stream_stats(s).fed - before, whole / 6);
    }
    upi_reader_stats st = upi_single_stream_stats(s);
    // One resume for each k from 10 down to 2 gives nine.
    EXPECT_EQ(st.resumes, 9u);
    EXPECT_EQ(st.restarts, 0u);
    // Before every window and every checkpoint: the decoder starts over.
    EXPECT_EQ(read_all(s, 5, 100), fd::bytes(img.plain.begin() + 5, img.plain.begin() + 105));
    EXPECT_EQ(upi_single_stream_stats(s).restarts, 1u);
    // A read spanning the windows that now hold data still comes out whole.
    EXPECT_EQ(read_all(s, 2 * I - 50, I + 100),
              fd::bytes(img.plain.begin() + 2 * I - 50, img.plain.begin() + 3 * I + 50));
    EXPECT_EQ(stream_close(s), 0);
}

// Opening succeeds in every case here; the error appears at the first read, and closing afterwards
// still returns 0.
TEST_F(DataStreamTest, ReaderFailures) {
    struct {
        const char *name;
        size_t cut;  // bytes dropped from the end
        int flip;    // byte index to corrupt, -1 none
        int fail_read;
        uint32_t want;
    } cases[] = {
        {"truncated data", 200, -1, -1, 0xFFFFFFFFu},
        {"corrupt data", 0, 0, -1, 0xFFFFFFFFu},
        {"read failure", 0, -1, 2, 0x80000011u},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        mal_free_all();
        single_image img(100000);
        img.io.data.resize(img.io.data.size() - c.cut);
        // The stated size shrinks together with the data, so the I/O never fails and the decoder
        // is what notices that the stream stops before its end.
        img.desc.compressed_size = uint32_t(img.io.data.size());
        if (c.flip >= 0) img.io.data[size_t(c.flip)] = 0xFF;  // a reserved block type
        img.io.fail_read = c.fail_read;
        upi_data_stream *s = data_stream_open(&img.desc, UPI_STREAM_READ, img.io.io());
        ASSERT_NE(s, nullptr);
        fd::bytes out(100000);
        EXPECT_EQ(upi_data_stream_read(s, out.data(), 0, 100000), c.want);
        EXPECT_EQ(stream_close(s), 0);
    }
}

// A wrong compressed size shows up only at close: every write succeeds and reports its full
// length, and then stream_close returns -1 if the encoder's output is not exactly as long as the
// descriptor states.
TEST_F(DataStreamTest, StreamingWriterMustEndAtItsCompressedSize) {
    fd::bytes plain = codec_sample(50000, 3), want = squeeze(plain);
    struct {
        const char *name;
        int32_t size_delta;
        int32_t close;
    } cases[] = {
        {"exactly at the size", 0, 0},
        {"one byte short of the size", 1, -1},
        {"one byte over the size", -1, -1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        mal_free_all();
        upi_codec_reset();
        // Has to follow the reset, because after a reset alone data_stream_open refuses a write
        // stream, as OpenRefusals shows.
        upi_install_stream_decode();
        mem_io io;
        // The delta changes the stated size, not the output. With +1 the encoder ends one byte
        // short of it, with -1 it has one byte too many.
        io.data.assign(want.size() + c.size_delta, 0);
        upi_image_desc d = {
            k_raw6, UPI_SINGLE_CHUNK, 0, 0, uint32_t(io.data.size()), uint32_t(plain.size()), nullptr, 0};
        // A zero-length allocation serves as a marker: the same call after close must give the
        // same address, or the stream has kept memory.
        void *top = mal_allocate_from_end(0);
        upi_data_stream *s = data_stream_open(&d, UPI_STREAM_WRITE, io.io());
        ASSERT_NE(s, nullptr);
        // Pieces of 7777 bytes do not divide 50000, so the sixth full piece is followed by one of
        // 3338.
        for (size_t at = 0; at < plain.size(); at += 7777) {
            uint32_t n = uint32_t(std::min<size_t>(7777, plain.size() - at)), wrote = 0;
            ASSERT_EQ(upi_data_stream_write(s, &plain[at], n, &wrote), 0u);
            EXPECT_EQ(wrote, n);
        }
        EXPECT_EQ(stream_close(s), c.close);
        EXPECT_EQ(mal_allocate_from_end(0), top) << "the stream's memory is given back";
        if (c.close == 0) {
            EXPECT_EQ(io.data, want);
        }
    }
}

// Writes of 1000 bytes straddle the 4096-byte chunks, so the stream has to gather input until a
// chunk is full. Chunk 1 is marked stored and must come out plain, not deflated. Stopping at 8892
// or 12388 of the 12988 bytes leaves a chunk incomplete, which close reports with -1.
TEST_F(DataStreamTest, ChunkedWriterReencodesEveryChunk) {
    struct {
        const char *name;
        size_t written;
        int32_t close;
    } cases[] = {
        {"the whole image", 4096 * 3 + 700, 0},
        {"stopped a chunk short", 4096 * 2 + 700, -1},
        {"stopped inside the last chunk", 4096 * 3 + 100, -1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        mal_free_all();
        chunked_image img(4096 * 3 + 700, 4096, 64, {1});
        mem_io out;
        out.data.assign(img.io.data.size(), 0);
        upi_data_stream *s = data_stream_open(&img.desc, UPI_STREAM_WRITE, out.io());
        ASSERT_NE(s, nullptr);
        for (size_t at = 0; at < c.written; at += 1000) {
            uint32_t n = uint32_t(std::min<size_t>(1000, c.written - at)), wrote = 0;
            ASSERT_EQ(upi_data_stream_write(s, &img.plain[at], n, &wrote), 0u);
        }
        EXPECT_EQ(stream_close(s), c.close);
        if (c.close == 0) {
            // Output starts at position 0 although the descriptor's origin is 64, so the image is
            // compared from byte 64 on and the last 64 bytes of out are left aside.
            EXPECT_TRUE(std::equal(out.data.begin(), out.data.end() - 64, img.io.data.begin() + 64))
                << "re-encoded chunks are byte-identical";
        }
    }
}

// A chunk table claiming more compressed bytes than two chunks is bad input,
// not a length to encode into the stream's buffer.
TEST_F(DataStreamTest, ChunkedWriterRefusesAnOversizedChunk) {
    fd::bytes plain = codec_sample(1024, 4);
    // With chunks of 512 plain bytes the limit is 1024 compressed ones, and the first entry claims
    // 3000.
    uint32_t table[] = {3000, 3100};
    upi_image_desc d = {k_raw6, 512, 0, 0, 3100, 1024, table, 2};
    mem_io out;
    out.data.assign(3100, 0);
    upi_data_stream *s = data_stream_open(&d, UPI_STREAM_WRITE, out.io());
    ASSERT_NE(s, nullptr);
    uint32_t wrote = 0;
    // The refusal comes from the write, not from the open, and the close after it reports the
    // failure again.
    EXPECT_EQ(upi_data_stream_write(s, plain.data(), 1024, &wrote), 0xFFFFFFFFu);
    EXPECT_EQ(stream_close(s), -1);
}

TEST_F(DataStreamTest, OpenRefusals) {
    single_image img(1000);
    EXPECT_EQ(data_stream_open(nullptr, UPI_STREAM_READ, img.io.io()), nullptr);
    upi_image_desc two = img.desc;
    two.kind = UPI_SLOT_TWO_STAGE;  // no stream decoder for slot 10
    EXPECT_EQ(data_stream_open(&two, UPI_STREAM_READ, img.io.io()), nullptr);
    upi_image_desc odd = img.desc;
    odd.kind = 3;
    EXPECT_EQ(data_stream_open(&odd, UPI_STREAM_READ, img.io.io()), nullptr);
    // Comes last because it removes the codecs; done earlier, the refusals above could no longer
    // be put down to their descriptors.
    upi_codec_reset();
    EXPECT_EQ(data_stream_open(&img.desc, UPI_STREAM_WRITE, img.io.io()), nullptr) << "no encoder installed";
}

// Saves a decoder after 60000 of 200000 bytes, then finishes the remaining 140000 three times:
// without interruption, from the first snapshot, and from a snapshot taken right after restoring.
// All three results must be identical.
TEST_F(DataStreamTest, InflaterSnapshotResumesExactly) {
    fd::bytes plain = codec_sample(200000, 9), packed = squeeze(plain);
    auto alloc = [](uint32_t n) { return mal_allocate(n); };
    upi_inflater *d = upi_inflater_open(nullptr, alloc, nullptr);
    ASSERT_NE(d, nullptr);
    std::vector<uint8_t> snap(UPI_SNAPSHOT_SIZE + 16), snap2(UPI_SNAPSHOT_SIZE);
    // Part way in, with input still pending and a full window behind.
    upi_inflater_feed(d, packed.data(), uint32_t(packed.size() / 2));
    fd::bytes a(60000);
    ASSERT_EQ(upi_inflater_produce(d, a.data(), 60000), 60000);
    // An odd offset into the buffer; the 16 spare bytes leave room for it.
    ASSERT_EQ(upi_inflater_save(d, snap.data() + 3), 0) << "fits the buffer at any alignment";
    const uint32_t cap = 140001;  // room for one byte too many
    // Drains what the first half of the input still yields before feeding the second half, then
    // drains again. The count can reach 140001, so one byte too many would show up instead of
    // being cut off.
    auto finish = [&](upi_inflater *x, uint8_t *dst) {
        uint32_t got = 0;
        for (int k; (k = upi_inflater_produce(x, dst + got, cap - got)) > 0;) got += uint32_t(k);
        upi_inflater_feed(x, packed.data() + packed.size() / 2, uint32_t(packed.size() - packed.size() / 2));
        for (int k; (k = upi_inflater_produce(x, dst + got, cap - got)) > 0;) got += uint32_t(k);
        return got;
    };
    fd::bytes rest1(cap), rest2(cap);
    ASSERT_EQ(finish(d, rest1.data()), 140000u);
    EXPECT_TRUE(upi_inflater_ended(d));
    // Restored twice, once after the decoder was reset and once after a
    // snapshot of a snapshot: both continue exactly where the save stopped.
    ASSERT_NE(upi_inflater_open(d, nullptr, nullptr), nullptr);
    ASSERT_EQ(upi_inflater_restore(d, snap.data() + 3), 0);
    ASSERT_EQ(upi_inflater_save(d, snap2.data()), 0);
    ASSERT_EQ(finish(d, rest2.data()), 140000u);
    EXPECT_EQ(rest2, rest1);
    ASSERT_EQ(upi_inflater_restore(d, snap2.data()), 0);
    // Clearing the previous result keeps a run that writes too little from passing on old bytes.
    std::fill(rest2.begin(), rest2.end(), 0);
    ASSERT_EQ(finish(d, rest2.data()), 140000u);
    // The last byte of rest1 is the spare one and has no counterpart in plain.
    EXPECT_TRUE(std::equal(rest1.begin(), rest1.end() - 1, plain.begin() + 60000));
    EXPECT_EQ(rest2, rest1);
}

}  // namespace

namespace {

// Low byte first, independent of the host's byte order.
void put_u32(fd::bytes &o, uint32_t v) {
    for (int i = 0; i < 4; i++) o.push_back(uint8_t(v >> (8 * i)));
}
// Variable-length number: one byte below 0xFF, otherwise a 0xFF marker and two bytes, otherwise
// three 0xFF bytes and four more. So 10 is 0A, 1000 is FF E8 03 and 120000 is FF FF FF C0 D4 01
// 00. The value 0xFFFF itself takes the long form, because FF FF after the marker announces it.
void put_num(fd::bytes &o, uint32_t v) {
    if (v < 0xFF) {
        o.push_back(uint8_t(v));
        return;
    }
    o.push_back(0xFF);
    if (v < 0xFFFF) {
        o.push_back(uint8_t(v));
        o.push_back(uint8_t(v >> 8));
        return;
    }
    o.insert(o.end(), {0xFF, 0xFF});
    put_u32(o, v);
}

// An image of `plain`: one stream (chunk byte 1) or 4096-byte chunks (13).
struct file_image {
    fd::bytes packed, desc;  // desc: u16 kind, u32 size, chunk fields
    // Any b other than 1 produces chunks. Table entries are chunk ends counted from the start of
    // packed, with no origin added, and no chunk is marked stored: 120000 bytes give 30 entries.
    file_image(const fd::bytes &plain, uint8_t b) {
        desc = {uint8_t(k_raw6), uint8_t(k_raw6 >> 8)};
        put_u32(desc, uint32_t(plain.size()));
        if (b == 1) {
            packed = squeeze(plain);
            return;
        }
        fd::bytes table;
        uint32_t count = 0;
        for (size_t at = 0; at < plain.size(); at += 4096, count++) {
            fd::bytes c = squeeze(&plain[at], std::min<size_t>(4096, plain.size() - at));
            packed.insert(packed.end(), c.begin(), c.end());
            put_u32(table, uint32_t(packed.size()));
        }
        put_u32(desc, 0);
        put_u32(desc, count);
        desc.insert(desc.end(), table.begin(), table.end());
    }
};

using CompressedFileTest = DataStreamTest;

// A patch extent of a file's journal delta whose old and new files are
// compressed images: the target file comes out as the new image's bytes.
TEST_F(CompressedFileTest, JournalPatchesThroughDataStreams) {
    fd::bytes old_plain = codec_sample(120000, 21), new_plain = old_plain;
    // These are the ten bytes that the delta's add data, ten ones, has to reproduce.
    for (int i = 1000; i < 1010; i++) new_plain[size_t(i)]++;
    fd::bytes tail = codec_sample(5000, 22);
    new_plain.insert(new_plain.end(), tail.begin(), tail.end());
    struct {
        const char *name;
        uint8_t old_b, new_b;
        int32_t size_off;  // added to the new image's stated compressed length
        uint32_t want;
    } cases[] = {
        {"stream to stream", 1, 1, 0, 0},
        {"chunks to stream", 13, 1, 0, 0},
        {"stream to chunks", 1, 13, 0, 0},
        {"new image stated one byte longer", 1, 1, 1, UPI_ERR_DECODE},
        {"chunk byte 0 for the new image", 1, 0, 0, UPI_ERR_DECODE},
    };
    port.make_folder();
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The image is built as a single stream when the case asks for chunk byte 0, while the
        // delta below still carries the 0 and must be refused for it.
        file_image oi(old_plain, c.old_b), ni(new_plain, c.new_b ? c.new_b : 1);
        uint32_t new_len = uint32_t(ni.packed.size() + c.size_off);
        fd::bytes block;
        put_num(block, 0);  // entry 1: no new bytes, copy all old bytes, add 1 to ten
        put_num(block, 0);
        // Lengths inside the block count plain bytes, unlike those in the extent, which count
        // compressed ones.
        put_num(block, uint32_t(old_plain.size()));
        block.push_back(0);
        put_num(block, 1000);
        put_num(block, 10);
        block.push_back(0);
        put_num(block, uint32_t(tail.size()));  // entry 2: the tail as new bytes
        block.insert(block.end(), {0, 0, 0});
        fd::bytes data{c.old_b};
        data.insert(data.end(), oi.desc.begin(), oi.desc.end());
        data.push_back(c.new_b);
        data.insert(data.end(), ni.desc.begin(), ni.desc.end());
        put_u32(data, 0);
        put_u32(data, uint32_t(block.size()));
        put_u32(data, 10);
        data.insert(data.end(), block.begin(), block.end());
        data.insert(data.end(), 10, 1);
        data.insert(data.end(), tail.begin(), tail.end());
        // The delta proper starts at byte 16; the update call below is given that offset and a
        // length without these bytes.
        fd::bytes in(16, 0);
        put_u32(in, 0xFFFFFFFFu);  // no scout extents
        put_u32(in, 0xFFFFFFFFu);
        put_u32(in, 0x0FFFFFFF);
        put_u32(in, 0);  // extent: target at 0, patch kind, both lengths, source at 0
        // The top bit marks the patch kind and the rest is the compressed target length, including
        // size_off, so that case promises one byte more than the encoder produces.
        put_u32(in, 0x80000000u | new_len);
        put_u32(in, uint32_t(oi.packed.size()));
        put_u32(in, 0);
        in.insert(in.end(), {0, 0});
        put_u32(in, 0);
        put_u32(in, uint32_t(data.size()));
        in.insert(in.end(), data.begin(), data.end());
        port.delta = in;
        port.put_file("old", oi.packed);
        port.put_file("new", {});
        mal_free_all();
        int64_t o = -1, n = -1;
        ASSERT_EQ(fs_open((port.folder + "/old").c_str(), 2, &o), 0u);
        ASSERT_EQ(fs_open((port.folder + "/new").c_str(), 2, &n), 0u);
        upi_journal_params p{in.size() - 16, 1, 0, 4096, RT_STORED | RT_NO_BACKUP};
        uint32_t rc = upi_journal_file_update(p, {o, n, -1}, 16, 3, 0, oi.packed.size(), 0, new_len);
        fs_close(&o);
        fs_close(&n);
        EXPECT_EQ(rc, c.want) << port.trace;
        if (c.want == 0) {
            EXPECT_EQ(port.file("new"), ni.packed);
        }
    }
}

}  // namespace
