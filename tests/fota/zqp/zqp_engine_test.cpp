// The ZQP protocol engine fed frames as the host sends them: answers, log
// lines, the files it writes (through a file API stand-in with the real path
// check) and the configuration slots it programs in the simulated modem.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "at/serial/vsd.h"
#include "fota/zqp/zqp_engine.h"
#include "fota/zqp/zqp_wire.h"
#include "ovra/ovra_fs.h"
#include "platform/modem/modem.h"
#include "platform/modem/modem_diag.h"

namespace {

using bytes = std::vector<uint8_t>;

// The file calls the engine makes, on a map; errors on chosen paths.
struct FakeFs {
    std::map<std::string, std::string> files;
    std::set<std::string> dirs;
    std::map<int, std::string> open;
    std::map<std::string, int> fail;  // path -> errno of any call on it
    int fail_write = 0;               // errno of the next write
    int err = 0;
    int next_fd = 3;
    int calls = 0;
};
FakeFs *fs = nullptr;

int _fail(const char *path) {
    fs->calls++;
    auto it = fs->fail.find(path);
    if (it == fs->fail.end()) return 0;
    fs->err = it->second;
    return -1;
}
int fake_unlink(const char *path) {
    if (_fail(path)) return -1;
    if (fs->files.erase(path)) return 0;
    fs->err = OVRA_FS_ENOENT;
    return -1;
}
int fake_mkdir(const char *path, int) {
    if (_fail(path)) return -1;
    if (!fs->dirs.insert(path).second) {
        fs->err = OVRA_FS_EEXIST;
        return -1;
    }
    return 0;
}
int fake_open(const char *path, int flags, int) {
    if (_fail(path)) return -1;
    if (flags & OVRA_FS_O_TRUNC) fs->files[path].clear();
    fs->open[fs->next_fd] = path;
    return fs->next_fd++;
}
int fake_write(int fd, const void *buf, size_t n) {
    fs->calls++;
    if (fs->fail_write) {
        fs->err = fs->fail_write;
        fs->fail_write = 0;
        return -1;
    }
    fs->files[fs->open.at(fd)].append(static_cast<const char *>(buf), n);
    return int(n);
}
int fake_close(int fd) {
    return fs->open.erase(fd) ? 0 : -1;
}
int fake_sync() {
    return 0;
}
int fake_errno() {
    return fs->err;
}

class ZqpEngine : public ::testing::Test {
   protected:
    FakeFs files;
    bytes answers;
    std::vector<std::string> logs;
    zqp::io io;
    std::unique_ptr<zqp::engine> e;

    void SetUp() override {
        fs = &files;
        io.ctx = this;
        io.answer = [](void *ctx, uint8_t b) { static_cast<ZqpEngine *>(ctx)->answers.push_back(b); };
        io.log = [](void *ctx, const char *t, size_t n) {
            static_cast<ZqpEngine *>(ctx)->logs.emplace_back(t, n);
        };
        io.path_allowed = ovra_fs_path_allowed;
        io.fs_unlink = fake_unlink;
        io.fs_mkdir = fake_mkdir;
        io.fs_open = fake_open;
        io.fs_write = fake_write;
        io.fs_close = fake_close;
        io.fs_sync = fake_sync;
        io.fs_errno = fake_errno;
        io.diag = modem_diag_request;
        e = std::make_unique<zqp::engine>(io);
        e->set_callback_mode(true);
        e->start();
    }
    void TearDown() override {
        e.reset();
        fs = nullptr;
    }

    // Sends frames one by one (a path frame ends at the line's silence) and
    // returns the answers they drew.
    bytes send(const std::vector<bytes> &frames, zqp::result *last = nullptr) {
        answers.clear();
        for (const bytes &f : frames) {
            zqp::result r = e->receive(f.data(), f.size());
            if (r.what == zqp::outcome::none && e->buffered()) r = e->silence();
            if (last) *last = r;
        }
        return answers;
    }
    bytes send(const bytes &frame, zqp::result *last = nullptr) {
        return send(std::vector<bytes>{frame}, last);
    }
    static bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }
    static bytes header(uint16_t cmd, uint32_t type, uint32_t total, uint16_t fragment) {
        bytes f;
        zqp::put16(f, cmd);
        zqp::put32(f, type);
        zqp::put32(f, total);
        zqp::put16(f, fragment);
        return f;
    }
    void afs_on() { ASSERT_EQ(send(zqp::custom_frame(zqp::CST_AFS_ON)), bytes{zqp::ANS_OK}); }
    bool logged(const std::string &line) const {
        return std::find(logs.begin(), logs.end(), line) != logs.end();
    }
};

TEST_F(ZqpEngine, CommandModeRefusesBadHeadersAndCustomCommands) {
    struct Case {
        const char *name;
        bytes frame;
        uint8_t answer;
    };
    bytes bad_length = zqp::custom_frame(zqp::CST_TEST);
    bad_length[2] = 3;
    const Case cases[] = {
        {"type 15", header(zqp::CMD_PROG, 15, 2, 100), zqp::ANS_BAD_TYPE},
        {"type 21", header(zqp::CMD_PROG, 21, 2, 100), zqp::ANS_BAD_TYPE},
        {"512 fragment words", header(zqp::CMD_PROG, 16, 2, 512), zqp::ANS_BAD_FRAGMENT},
        {"fragment shorter than its header", header(zqp::CMD_PROG, 16, 10, 3), zqp::ANS_LENGTH_MISMATCH},
        {"custom length word 3", bad_length, zqp::ANS_BAD_CUSTOM_LENGTH},
        {"unknown custom value", zqp::custom_frame(0x4199), zqp::ANS_BAD_CUSTOM},
        {"test flag", zqp::custom_frame(zqp::CST_TEST), zqp::ANS_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bytes f = c.frame;
        // Headers that pass the checks carry their words.
        if (f.size() == zqp::HEADER) f.resize(zqp::HEADER + 4);
        EXPECT_EQ(send(f), bytes{c.answer});
        EXPECT_EQ(e->current(), zqp::state::command);
        EXPECT_EQ(e->buffered(), 0u);
    }
}

TEST_F(ZqpEngine, UnknownFrameStartAndOversizedFramesEndTheSession) {
    zqp::result r;
    EXPECT_EQ(send(bytes{0x07, 0x00}, &r), bytes{});
    EXPECT_EQ(r.what, zqp::outcome::fatal);
    EXPECT_EQ(r.code, zqp::FATAL_UNKNOWN_FRAME);

    // A header whose fragment needs more than the frame buffer.
    EXPECT_EQ(send(header(zqp::CMD_PROG, 16, 2000, 1100), &r), bytes{});
    EXPECT_EQ(r.what, zqp::outcome::frame_error);
    EXPECT_EQ(r.code, zqp::FRAME_TOO_LONG);

    // A path of 2049 bytes: the buffer fills before the line goes quiet.
    afs_on();
    bytes path(zqp::FRAME_MAX + 1, 'p');
    r = e->receive(path.data(), path.size());
    EXPECT_EQ(r.what, zqp::outcome::frame_error);
    EXPECT_EQ(r.code, zqp::FRAME_TOO_LONG);
    EXPECT_EQ(e->buffered(), 0u);
}

TEST_F(ZqpEngine, PathsUpTo254BytesAreKeptALongerOneBlocksTheSession) {
    afs_on();
    // A path frame has no length: it ends when the line goes quiet.
    bytes path = text("/" + std::string(253, 'd'));
    answers.clear();
    EXPECT_EQ(e->receive(path.data(), path.size()).what, zqp::outcome::none);
    EXPECT_TRUE(answers.empty());
    e->silence();
    EXPECT_EQ(answers, bytes{zqp::ANS_OK});
    EXPECT_EQ(send(zqp::custom_frame(zqp::AFS_MKDIR)), bytes{zqp::ANS_OK});
    EXPECT_TRUE(files.dirs.count(std::string(path.begin(), path.end())));

    EXPECT_EQ(send(text("/" + std::string(254, 'd'))), bytes{zqp::ANS_PATH_TOO_LONG});
    EXPECT_TRUE(logged("TOO_LONG_ERR"));
    EXPECT_EQ(e->current(), zqp::state::error);
    // Nothing is answered or done any more.
    EXPECT_EQ(send({text("/x"), zqp::custom_frame(zqp::AFS_MKDIR), zqp::custom_frame(zqp::AFS_END)}),
              bytes{});
    EXPECT_FALSE(files.dirs.count("/x"));
}

TEST_F(ZqpEngine, FiveByteFileGoesAsThreeWordsWithThePaddingBit) {
    afs_on();
    const std::string data = "hello";
    std::vector<bytes> frames = zqp::afs_file_frames(data, 256);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0][2], zqp::AFS_DATA | zqp::AFS_PADDED);
    EXPECT_EQ(zqp::get32(frames[0].data() + 6), 3u);  // words
    const uint32_t sum = 'h' + ('e' << 8) + 'l' + ('l' << 8) + 'o';
    EXPECT_EQ(zqp::get32(zqp::sum_frame(data).data()), sum);

    EXPECT_EQ(send({text("/data/five.txt"), zqp::custom_frame(zqp::AFS_OPEN)}),
              (bytes{zqp::ANS_OK, zqp::ANS_OK}));
    EXPECT_EQ(e->current(), zqp::state::afs_open);
    EXPECT_EQ(send({frames[0], zqp::sum_frame(data)}), (bytes{zqp::ANS_OK, zqp::ANS_OK}));
    EXPECT_EQ(files.files["/data/five.txt"], data);
    EXPECT_TRUE(files.open.empty());
    EXPECT_EQ(e->current(), zqp::state::afs);
    const std::vector<std::string> want = {"write all", "unpadding", "crc ok", "efs_close OK"};
    EXPECT_NE(std::search(logs.begin(), logs.end(), want.begin(), want.end()), logs.end());
}

TEST_F(ZqpEngine, FragmentedFileArrivesInPiecesAndReplacesTheOldOne) {
    afs_on();
    files.files["/f.bin"] = std::string(5000, 'o');  // longer than the new one
    std::string data;
    for (int i = 0; i < 1001; i++) data.push_back(char(i * 7));
    std::vector<bytes> frames = zqp::afs_file_frames(data, 100);
    ASSERT_GT(frames.size(), 5u);
    frames.push_back(zqp::sum_frame(data));
    ASSERT_EQ(send({text("/f.bin"), zqp::custom_frame(zqp::AFS_OPEN)}), (bytes{zqp::ANS_OK, zqp::ANS_OK}));
    answers.clear();
    // Each frame in reads of 7 bytes: the buffer keeps appending.
    for (const bytes &f : frames) {
        for (size_t at = 0; at < f.size(); at += 7) {
            size_t n = std::min<size_t>(7, f.size() - at);
            ASSERT_EQ(e->receive(f.data() + at, n).what, zqp::outcome::none);
        }
    }
    EXPECT_EQ(answers, bytes(frames.size(), zqp::ANS_OK));
    EXPECT_EQ(files.files["/f.bin"], data);
    EXPECT_TRUE(logged("write first"));
    EXPECT_TRUE(logged("last chunk"));
}

TEST_F(ZqpEngine, WrongFileSumBlocksTheSessionAndLeavesNoFile) {
    afs_on();
    const std::string data = "some data";
    std::vector<bytes> frames = zqp::afs_file_frames(data, 256);
    bytes sum = zqp::sum_frame(data);
    sum[0] ^= 1;
    EXPECT_EQ(send({text("/bad.txt"), zqp::custom_frame(zqp::AFS_OPEN), frames[0], sum}),
              (bytes{zqp::ANS_OK, zqp::ANS_OK, zqp::ANS_OK, zqp::ANS_FAILED}));
    EXPECT_TRUE(logged("AFS_CRC_ERR"));
    EXPECT_EQ(e->current(), zqp::state::error);
    EXPECT_FALSE(files.files.count("/bad.txt"));
    EXPECT_TRUE(files.open.empty());
}

TEST_F(ZqpEngine, AfsActionsAnswerByTheFileResult) {
    files.files["/gone.txt"] = "x";
    files.dirs.insert("/there");
    struct Case {
        const char *path;
        uint16_t sub;
        int fail;  // errno the file call gives, 0 none
        uint8_t answer;
        const char *log;
        bool blocks;
    };
    const Case cases[] = {
        {"/gone.txt", zqp::AFS_DELETE, 0, zqp::ANS_OK, "deleted", false},
        {"/gone.txt", zqp::AFS_DELETE, 0, zqp::ANS_OK, "del ENOENT", false},
        {"/there", zqp::AFS_MKDIR, 0, zqp::ANS_OK, "mkdir EEXIST", false},
        {"/new", zqp::AFS_MKDIR, 0, zqp::ANS_OK, "dir created", false},
        {"/ro", zqp::AFS_DELETE, OVRA_FS_EIO, zqp::ANS_FAILED, "del ERR 5", true},
        {"/ro", zqp::AFS_MKDIR, OVRA_FS_ENOSPC, zqp::ANS_FAILED, "mkdir ERR 1c", true},
        {"/ro", zqp::AFS_OPEN, OVRA_FS_EACCES, zqp::ANS_FAILED, "open ERR 13", true},
        {"/x", 0x4336, 0, zqp::ANS_BAD_CUSTOM, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.sub));
        TearDown();
        SetUp();
        afs_on();
        if (c.fail) files.fail[c.path] = c.fail;
        EXPECT_EQ(send({text(c.path), zqp::custom_frame(c.sub)}), (bytes{zqp::ANS_OK, c.answer}));
        if (c.log) {
            EXPECT_TRUE(logged(c.log)) << testing::PrintToString(logs);
        }
        EXPECT_EQ(e->current() == zqp::state::error, c.blocks);
    }
}

TEST_F(ZqpEngine, PathsTheFileApiRefusesAreNeverTouched) {
    for (const char *path : {"/nv/item_files/x", "/SDA/data", "/../../etc/passwd"}) {
        SCOPED_TRACE(path);
        for (uint16_t sub : {zqp::AFS_DELETE, zqp::AFS_MKDIR, zqp::AFS_OPEN}) {
            TearDown();
            SetUp();
            afs_on();
            EXPECT_EQ(send({text(path), zqp::custom_frame(sub)}), (bytes{zqp::ANS_OK, zqp::ANS_FAILED}));
            EXPECT_EQ(e->current(), zqp::state::error);
            EXPECT_EQ(files.calls, 0);
        }
    }
}

TEST_F(ZqpEngine, StartAndEndOfSession) {
    e->start();  // a second start
    EXPECT_EQ(answers, bytes{zqp::ANS_FAILED});
    answers.clear();
    zqp::result r = e->end_session();
    EXPECT_EQ(answers, bytes{zqp::ANS_END});
    EXPECT_EQ(r.what, zqp::outcome::session_end);
    // Without the event-callback mode the start answers itself.
    zqp::engine plain(io);
    answers.clear();
    plain.start();
    EXPECT_EQ(answers, bytes{zqp::ANS_OK});
}

// ---- configuration items, in the simulated modem ----

class ZqpProgram : public ZqpEngine {
   protected:
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/zqp_cnv_XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        ASSERT_EQ(1, m2m_vsd_driver_init(nullptr));
        modem_set_state_dir(dir.c_str());
        ASSERT_EQ(0, modem_start(nullptr));
        ZqpEngine::SetUp();
    }
    void TearDown() override {
        ZqpEngine::TearDown();
        modem_stop();
        std::string cmd = "rm -rf '" + dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
    }
    static std::string data(size_t n) {
        std::string d;
        for (size_t i = 0; i < n; i++) d.push_back(char(i * 13 + 1));
        return d;
    }
    bytes program(uint32_t slot, const std::string &d, uint16_t fragment_words, bool good_sum = true) {
        std::vector<bytes> frames = zqp::program_frames(zqp::PROG_TYPE_FIRST + slot, d, fragment_words);
        bytes sum = zqp::sum_frame(d);
        if (!good_sum) sum[1] ^= 0x10;
        frames.push_back(sum);
        return send(frames);
    }
    static std::string slot(uint32_t s) {
        std::string c;
        return modem_ctl_cnv_slot(s, c) ? c : "(none)";
    }
};

TEST_F(ZqpProgram, FragmentsLandInTheSlotOnceTheSumMatches) {
    const std::string d = data(2000);
    bytes got = program(3, d, 100);
    EXPECT_EQ(got, bytes(got.size(), zqp::ANS_OK));
    EXPECT_GT(got.size(), 10u);
    EXPECT_EQ(slot(3), d);
    EXPECT_EQ(e->current(), zqp::state::command);
    EXPECT_EQ(modem_ctl_cfun(), 4);  // offline
    for (const char *line : {"CMD_PROG", "CNV_IDX3", "SYNC_OK", "MDM_OFFLINE", "CNV_OPEND", "CNV_SAVED"})
        EXPECT_TRUE(logged(line)) << line;
    // Kept by the modem across its restart.
    modem_stop();
    ASSERT_EQ(0, modem_start(nullptr));
    EXPECT_EQ(slot(3), d);
}

TEST_F(ZqpProgram, WrongSumOrRefusedWriteKeepsTheOldSlot) {
    ASSERT_EQ(program(0, "old!", 256), (bytes{zqp::ANS_OK, zqp::ANS_OK}));
    EXPECT_EQ(program(0, data(600), 100, false).back(), zqp::ANS_CNV_NOT_SAVED);
    EXPECT_TRUE(logged("CNV_CLOSED"));
    EXPECT_EQ(e->current(), zqp::state::error);
    EXPECT_EQ(slot(0), "old!");

    TearDown();
    SetUp();
    ASSERT_EQ(program(0, "old!", 256), (bytes{zqp::ANS_OK, zqp::ANS_OK}));
    modem_ctl_cnv_fail(DIAG_CNV_WRITE);
    std::vector<bytes> frames = zqp::program_frames(zqp::PROG_TYPE_FIRST, data(600), 100);
    EXPECT_EQ(send(frames[0]), bytes{zqp::ANS_CNV_NOT_SAVED});
    EXPECT_EQ(e->current(), zqp::state::error);
    EXPECT_EQ(send({frames[1], frames[2]}), bytes{});
    EXPECT_EQ(slot(0), "old!");

    // A save the modem refuses.
    TearDown();
    SetUp();
    modem_ctl_cnv_fail(DIAG_CNV_SAVE);
    EXPECT_EQ(program(1, "data", 256), (bytes{zqp::ANS_OK, zqp::ANS_MDM_SAVE}));
    EXPECT_TRUE(logged("CNV_SAVE_ERR"));
    EXPECT_EQ(slot(1), "(none)");
}

TEST_F(ZqpProgram, DeleteSkuAndReset) {
    EXPECT_EQ(send(zqp::custom_frame(zqp::CST_DEL)), bytes{zqp::ANS_OK});
    EXPECT_TRUE(logged("CNV_NOT_EXIST"));
    ASSERT_EQ(program(2, "abcd", 256), (bytes{zqp::ANS_OK, zqp::ANS_OK}));
    ASSERT_EQ(program(4, "efgh", 256), (bytes{zqp::ANS_OK, zqp::ANS_OK}));
    EXPECT_EQ(send(zqp::custom_frame(zqp::CST_DEL)), bytes{zqp::ANS_OK});
    EXPECT_TRUE(logged("CNV_UNLINK_OK"));
    EXPECT_EQ(slot(2), "(none)");
    EXPECT_EQ(slot(4), "(none)");

    EXPECT_EQ(send(zqp::custom_frame(zqp::CST_SKU)), bytes{zqp::ANS_OK});
    EXPECT_EQ(modem_ctl_cnv_sku(), 1);
    EXPECT_EQ(send(zqp::custom_frame(zqp::CST_NO_SKU)), bytes{zqp::ANS_OK});
    EXPECT_EQ(modem_ctl_cnv_sku(), 0);

    zqp::result r;
    EXPECT_EQ(send(bytes{0x04, 0x00}, &r), bytes{zqp::ANS_OK});
    EXPECT_EQ(r.what, zqp::outcome::reset);
    EXPECT_EQ(modem_ctl_cfun(), 1);
}

TEST_F(ZqpProgram, ModemThatDoesNotAnswerRefusesTheProgramming) {
    modem_stop();
    EXPECT_EQ(program(1, "abcd", 256), (bytes{zqp::ANS_MDM_NOT_READY, zqp::ANS_MDM_SLOT}));
    EXPECT_TRUE(logged("M_DATA_UNKNOW"));
    EXPECT_TRUE(logged("SYNK_NTOK "));
    ASSERT_EQ(0, modem_start(nullptr));
    EXPECT_EQ(slot(1), "(none)");
}

}  // namespace
