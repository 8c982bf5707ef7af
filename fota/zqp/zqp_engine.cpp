// ZQP protocol engine: frame checker, protocol states and the programming of
// the modem's configuration items.
#include "fota/zqp/zqp_engine.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "platform/modem/modem_diag.h"

namespace zqp {
namespace {

constexpr uint8_t _afs_prefix[4] = {0x54, 0x41, 0x02, 0x00};
constexpr int _enoent = 2, _eacces = 13, _eexist = 17;
constexpr int _sync_ok_too = 0x132;

// Custom command values in command mode, with their log texts.
struct _custom_row {
    uint16_t value;
    const char *log;
};
constexpr _custom_row _custom_rows[] = {
    {CST_NO_SKU, "NO_SKU_FW"}, {CST_SKU, "SKU_FW"},         {CST_TEST, "CMD_CST_TEST"},
    {CST_DEL, "CMD_CST_DEL"},  {CST_AFS_ON, "AFS_MODE_ON"},
};

}  // namespace

engine::~engine() {
    if (afs_.fd >= 0 && io_.fs_close) io_.fs_close(afs_.fd);
}

// ---- output ----

void engine::answer(uint8_t byte) {
    if (io_.answer) io_.answer(io_.ctx, byte);
}

void engine::log(const char *text) {
    if (io_.log) io_.log(io_.ctx, text, std::min<size_t>(strlen(text), 14));
}

void engine::logf(const char *format, ...) {
    char text[16];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log(text);
}

// ---- frame checker ----

engine::check engine::check_frame(size_t *len) const {
    const size_t have = rx_.size();
    const uint8_t *p = rx_.data();
    // A header that gives the length: the first fragment, or all of the data.
    auto by_header = [&]() {
        if (have < HEADER) return check::more;
        data_header h = read_header(p);
        uint64_t need = std::min<uint64_t>(2ull * h.fragment_words, HEADER + 2ull * h.total_words);
        need = std::max<uint64_t>(need, HEADER);
        if (need > FRAME_MAX) return check::too_long;
        *len = size_t(need);
        return have >= need ? check::complete : check::more;
    };
    // A fragment without header: 2 x fragment words, or what is left.
    auto fragment = [&](uint64_t left, uint16_t fragment_words) {
        uint64_t need = std::max<uint64_t>(1, std::min<uint64_t>(2ull * fragment_words, left));
        if (need > FRAME_MAX) return check::too_long;
        *len = size_t(need);
        return have >= need ? check::complete : check::more;
    };
    auto fixed = [&](size_t n) {
        *len = n;
        return have >= n ? check::complete : check::more;
    };
    switch (state_) {
        case state::none:
        case state::command:
            if (have < 2) return check::more;
            switch (get16(p)) {
                case CMD_RESET:
                    return fixed(2);
                case CMD_CUSTOM:
                    return fixed(6);
                case CMD_PROG:
                    return by_header();
                default:
                    return check::unknown_start;
            }
        case state::prog_data:
            return fragment(2ull * prog_.total_words - prog_.bytes, prog_.fragment_words);
        case state::prog_sum:
        case state::afs_sum:
            return fixed(4);
        case state::afs:
            if (have > FRAME_MAX) return check::too_long;
            if (memcmp(p, _afs_prefix, std::min<size_t>(have, 4)) != 0) return check::until_silence;
            return fixed(6);
        case state::afs_open:
            if (have < 2) return check::more;
            if (get16(p) != CMD_PROG) return have > FRAME_MAX ? check::too_long : check::until_silence;
            return by_header();
        case state::afs_data:
            return fragment(2ull * (afs_.total_words - afs_.words), afs_.fragment_words);
        case state::error:
            return check::discard;
    }
    return check::discard;
}

result engine::drain(bool silent) {
    while (!rx_.empty()) {
        size_t n = 0;
        switch (check_frame(&n)) {
            case check::more:
                if (rx_.size() > FRAME_MAX) {
                    rx_.clear();
                    return {outcome::frame_error, FRAME_TOO_LONG};
                }
                // Only an AFS path ends with the line's silence.
                if (!silent || state_ != state::afs) return {};
                n = rx_.size();
                break;
            case check::until_silence:
                if (!silent) return {};
                n = rx_.size();
                break;
            case check::unknown_start:
                rx_.clear();
                return {outcome::fatal, FATAL_UNKNOWN_FRAME};
            case check::too_long:
                rx_.clear();
                return {outcome::frame_error, FRAME_TOO_LONG};
            case check::discard:
                rx_.clear();
                return {};
            case check::complete:
                break;
        }
        std::vector<uint8_t> f(rx_.begin(), rx_.begin() + std::ptrdiff_t(n));
        rx_.erase(rx_.begin(), rx_.begin() + std::ptrdiff_t(n));
        result r = handle(f.data(), f.size());
        if (r.what != outcome::none) return r;
        silent = false;
    }
    return {};
}

result engine::receive(const uint8_t *data, size_t len) {
    if (data && len) rx_.insert(rx_.end(), data, data + len);
    return drain(false);
}

result engine::silence() {
    return drain(true);
}

result engine::frame(const uint8_t *data, size_t len) {
    if (!data || !len) return {};
    if (len > FRAME_MAX) return {outcome::frame_error, FRAME_TOO_LONG};
    return handle(data, len);
}

// ---- protocol engine ----

result engine::start() {
    if (state_ != state::none) {
        answer(ANS_FAILED);
        return {};
    }
    state_ = state::command;
    prog_ = {};
    afs_.total_words = afs_.words = afs_.sum = 0;
    if (!callback_mode_) answer(ANS_OK);
    return {};
}

result engine::end_session() {
    answer(ANS_END);
    return {outcome::session_end, 0};
}

result engine::handle(const uint8_t *f, size_t n) {
    frames_++;
    switch (state_) {
        case state::none:
        case state::error:
            return {};
        case state::command:
            return on_command(f, n);
        case state::prog_data:
            on_prog_fragment(f, n);
            return {};
        case state::prog_sum:
            if (n != 4) return {};
            if (get32(f) == prog_.sum) {
                state_ = state::command;
                return program(program_ev::done);
            }
            state_ = state::error;
            return program(program_ev::sum_error);
        case state::afs:
            on_afs(f, n);
            return {};
        case state::afs_open:
            on_afs_data(f, n, true);
            return {};
        case state::afs_data:
            on_afs_data(f, n, false);
            return {};
        case state::afs_sum:
            on_afs_sum(f, n);
            return {};
    }
    return {};
}

result engine::on_command(const uint8_t *f, size_t n) {
    const uint16_t cmd = n >= 2 ? get16(f) : 0;
    if (cmd == CMD_PROG && n >= HEADER) {
        log("CMD_PROG");
        on_prog_header(f, n);
    } else if (cmd == CMD_RESET) {
        log("CMD_RESET");
        return program(program_ev::reset);
    } else if (cmd == CMD_CUSTOM && n == 6) {
        on_custom(f, n);
    } else {
        answer(ANS_BAD_COMMAND);
    }
    return {};
}

void engine::on_prog_header(const uint8_t *f, size_t n) {
    data_header h = read_header(f);
    if (h.type < PROG_TYPE_FIRST || h.type > PROG_TYPE_LAST) {
        answer(ANS_BAD_TYPE);
        return;
    }
    if (h.fragment_words >= PROG_FRAGMENT_LIMIT) {
        answer(ANS_BAD_FRAGMENT);
        return;
    }
    const uint8_t *data = f + HEADER;
    const size_t len = n - HEADER;
    const uint64_t total = 2ull * h.total_words;
    if (len >= total) {
        state_ = state::prog_sum;
        prog_ = {h.type, h.total_words, uint32_t(total), word_sum(0, data, size_t(total)), h.fragment_words};
        program(program_ev::first, data, size_t(total));
    } else if (n == 2u * h.fragment_words) {
        state_ = state::prog_data;
        prog_ = {h.type, h.total_words, uint32_t(len), word_sum(0, data, len), h.fragment_words};
        program(program_ev::first, data, len);
    } else {
        log("FRAG_PKT??");
        answer(ANS_LENGTH_MISMATCH);
    }
}

void engine::on_prog_fragment(const uint8_t *f, size_t n) {
    const uint64_t left = 2ull * prog_.total_words - prog_.bytes;
    prog_.bytes += uint32_t(n);
    if (n != 2u * prog_.fragment_words && n < left) return;  // dropped
    const size_t used = size_t(std::min<uint64_t>(n, left));
    prog_.sum = word_sum(prog_.sum, f, used);
    if (prog_.bytes >= 2ull * prog_.total_words) state_ = state::prog_sum;
    program(program_ev::next, f, used);
}

void engine::on_custom(const uint8_t *f, size_t) {
    if (get16(f + 2) != 2) {
        log("BD_CMD_CST_LN");
        answer(ANS_BAD_CUSTOM_LENGTH);
        return;
    }
    const uint16_t value = get16(f + 4);
    const _custom_row *row = std::find_if(std::begin(_custom_rows), std::end(_custom_rows),
                                          [&](const _custom_row &r) { return r.value == value; });
    if (row == std::end(_custom_rows)) {
        log("BAD_CMD_CST");
        answer(ANS_BAD_CUSTOM);
        return;
    }
    log(row->log);
    switch (value) {
        case CST_NO_SKU:
        case CST_SKU:
            sku_flag_ = value == CST_SKU;
            program(program_ev::sku);
            break;
        case CST_TEST:
            test_flag_ = true;
            answer(ANS_OK);
            break;
        case CST_DEL:
            program(program_ev::del);
            break;
        case CST_AFS_ON:
            state_ = state::afs;
            answer(ANS_OK);
            break;
        default:
            break;
    }
}

// ---- AFS mode ----

void engine::fail_file(uint8_t byte) {
    if (afs_.fd >= 0) {
        io_.fs_close(afs_.fd);
        afs_.fd = -1;
    }
    state_ = state::error;
    answer(byte);
}

// The path check of the file API: a refused path fails like a file error
// with EACCES, in the action's own log line.
bool engine::afs_path_refused(const char *what) {
    if (io_.path_allowed && io_.path_allowed(afs_.path)) return false;
    logf("%s ERR %x", what, _eacces);
    fail_file(ANS_FAILED);
    return true;
}

// Delete and mkdir: done, done already (the error `benign`), or a file
// error that blocks the session (false).
bool engine::afs_result(int rc, const char *what, const char *done, int benign, const char *benign_log) {
    if (rc == 0) {
        log(done);
        return true;
    }
    const int e = io_.fs_errno();
    if (e == benign) {
        log(benign_log);
        return true;
    }
    logf("%s ERR %x", what, e);
    fail_file(ANS_FAILED);
    return false;
}

void engine::on_afs(const uint8_t *f, size_t n) {
    if (n == 6 && memcmp(f, _afs_prefix, 4) == 0) {
        const uint16_t sub = get16(f + 4);
        if (sub < AFS_DELETE || sub > AFS_SYNC) {
            answer(ANS_BAD_CUSTOM);
            return;
        }
        log(afs_.path);
        int rc;
        switch (sub) {
            case AFS_DELETE:
                if (afs_path_refused("del") ||
                    !afs_result(io_.fs_unlink(afs_.path), "del", "deleted", _enoent, "del ENOENT"))
                    return;
                break;
            case AFS_MKDIR:
                if (afs_path_refused("mkdir") || !afs_result(io_.fs_mkdir(afs_.path, AFS_DIR_MODE), "mkdir",
                                                             "dir created", _eexist, "mkdir EEXIST"))
                    return;
                break;
            case AFS_OPEN:
                if (afs_path_refused("open")) return;
                if (afs_.fd >= 0) io_.fs_close(afs_.fd);
                afs_.fd = io_.fs_open(afs_.path, AFS_OPEN_FLAGS, AFS_FILE_MODE);
                if (afs_.fd < 0) {
                    logf("open ERR %d", io_.fs_errno());
                    fail_file(ANS_FAILED);
                    return;
                }
                logf("opened %d", afs_.fd);
                state_ = state::afs_open;
                afs_.total_words = afs_.words = afs_.sum = 0;
                afs_.fragment_words = 0;
                afs_.padded = false;
                break;
            case AFS_END:
                log("AFS_MODE_END");
                state_ = state::command;
                break;
            case AFS_SYNC:
                rc = io_.fs_sync ? io_.fs_sync() : 0;
                if (rc != 0 && rc != _sync_ok_too) {
                    logf("sync ERR %x", io_.fs_errno());
                    fail_file(ANS_FAILED);
                    return;
                }
                log("afs sync OK");
                break;
        }
        answer(ANS_OK);
        return;
    }
    if (n <= PATH_MAX_FRAME) {
        memset(afs_.path, 0, sizeof afs_.path);
        memcpy(afs_.path, f, n);
        answer(ANS_OK);
        return;
    }
    log("TOO_LONG_ERR");
    fail_file(ANS_PATH_TOO_LONG);
}

void engine::on_afs_data(const uint8_t *f, size_t n, bool first) {
    if (first) {
        if (n <= HEADER || get16(f) != CMD_PROG || (f[2] & ~AFS_PADDED) != AFS_DATA || f[3] != 0 ||
            get16(f + 4) != 0)
            return;  // not a data frame: ignored
        data_header h = read_header(f);
        afs_.total_words = h.total_words;
        afs_.fragment_words = h.fragment_words;
        afs_.padded = (f[2] & AFS_PADDED) != 0;
        afs_.words = afs_.sum = 0;
        const uint64_t total = 2ull * h.total_words;
        if (n - HEADER >= total) {
            log("write all");
            state_ = state::afs_sum;
            afs_write(f + HEADER, size_t(total), true);
        } else if (n == 2u * h.fragment_words) {
            log("write first");
            state_ = state::afs_data;
            afs_write(f + HEADER, n - HEADER, false);
        }
        return;
    }
    const uint64_t left = 2ull * (afs_.total_words - afs_.words);
    if (n >= left) {
        log("last chunk");
        state_ = state::afs_sum;
        afs_write(f, size_t(left), true);
    } else if (n == 2u * afs_.fragment_words) {
        afs_write(f, n, false);
    } else {
        log("fragmented!");
    }
}

void engine::afs_write(const uint8_t *data, size_t len, bool last) {
    afs_.sum = word_sum(afs_.sum, data, len);
    afs_.words += uint32_t((len + 1) / 2);
    size_t count = len;
    if (last && afs_.padded && count > 0) {
        log("unpadding");
        count--;
    }
    if (count > 0) {
        int w = io_.fs_write(afs_.fd, data, count);
        if (w < 0) {
            logf("wrt ERR %x", io_.fs_errno());
            fail_file(ANS_FAILED);
            return;
        }
        if (size_t(w) != count) {
            logf("wrt %x - %zx", w, count);
            fail_file(ANS_FAILED);
            return;
        }
    }
    answer(ANS_OK);
}

void engine::on_afs_sum(const uint8_t *f, size_t n) {
    if (n != 4) return;
    if (get32(f) != afs_.sum) {
        log("AFS_CRC_ERR");
        // A file that failed its sum is not left behind as if it were whole.
        fail_file(ANS_FAILED);
        io_.fs_unlink(afs_.path);
        return;
    }
    log("crc ok");
    int rc = io_.fs_close(afs_.fd);
    afs_.fd = -1;
    if (rc != 0) {
        logf("close ERR %x", io_.fs_errno());
        fail_file(ANS_FAILED);
        return;
    }
    log("efs_close OK");
    state_ = state::afs;
    if (io_.fs_sync) io_.fs_sync();
    answer(ANS_OK);
}

// ---- configuration-item programming ----

bool engine::diag(const std::vector<uint8_t> &req, int32_t *status, uint32_t *value) {
    uint8_t rsp[DIAG_RESPONSE_MAX];
    int n = io_.diag ? io_.diag(req.data(), req.size(), rsp, sizeof rsp) : -1;
    if (n < 0) {
        log("M_DATA_UNKNOW");
        return false;
    }
    diag_reply r = diag_parse_reply(req, rsp, size_t(n));
    switch (r.what) {
        case diag_reply::kind::ok:
            *status = r.status;
            if (value) *value = r.value;
            return true;
        case diag_reply::kind::bad_command:
            log("MDM_BAD_CMD");
            return false;
        case diag_reply::kind::other_command:
            log("MDM_BAD_CMD_2");
            return false;
        case diag_reply::kind::short_reply:
            log("DATA_UNKNOWN ");
            return false;
    }
    return false;
}

bool engine::program_open(uint32_t type) {
    int32_t status = -1;
    if (type < PROG_TYPE_FIRST || type > PROG_TYPE_LAST) {
        log("CNV_IDX_ERR");
        answer(ANS_MDM_SLOT);
        return false;
    }
    slot_ = type - PROG_TYPE_FIRST;
    logf("CNV_IDX%u", slot_);
    if (!diag(diag_request(DIAG_SUBSYS_CNV, DIAG_CNV_HELLO, {}), &status) || status != 0) {
        log("SYNK_NTOK ");
        answer(ANS_MDM_NOT_READY);
        return false;
    }
    log("SYNC_OK");
    if (!diag(diag_request(DIAG_SUBSYS_CTL, DIAG_CTL_MODE, {DIAG_MODE_OFFLINE}), &status) || status != 0) {
        log("CHNG_MODE_ERR");
        answer(ANS_MDM_MODE);
        return false;
    }
    log("MDM_OFFLINE");
    if (!diag(diag_request(DIAG_SUBSYS_CNV, DIAG_CNV_OPEN, {slot_}), &status) || status != 0) {
        log("CNV_OP_ER ");
        answer(ANS_MDM_OPEN);
        return false;
    }
    log("CNV_OPEND");
    programming_ = true;
    offset_ = 0;
    return true;
}

void engine::program_close(bool save) {
    int32_t status = -1;
    programming_ = false;
    const bool closed = diag(diag_request(DIAG_SUBSYS_CNV, DIAG_CNV_CLOSE, {0}), &status) && status == 0;
    if (!save) {
        log("CNV_CLOSED");
        answer(ANS_CNV_NOT_SAVED);
        return;
    }
    if (!closed) {
        log("CNV_CL&SV_ERR");
        answer(ANS_MDM_CLOSE);
        return;
    }
    if (!diag(diag_request(DIAG_SUBSYS_CNV, DIAG_CNV_SAVE, {slot_}), &status) || status != 0) {
        log("CNV_SAVE_ERR");
        answer(ANS_MDM_SAVE);
        return;
    }
    log("CNV_SAVED");
    answer(ANS_OK);
}

// A fragment the modem did not take: the slot keeps its old file and the
// session stops, as after a file error.
bool engine::program_write(const uint8_t *data, size_t len) {
    int32_t status = -1;
    uint32_t written = 0;
    if (diag(diag_write_request(0, offset_, data, len), &status, &written) && status == 0 && written == len) {
        offset_ += uint32_t(len);
        return true;
    }
    state_ = state::error;
    program_close(false);
    return false;
}

result engine::program(program_ev ev, const uint8_t *data, size_t len) {
    int32_t status = -1;
    switch (ev) {
        case program_ev::first:
            if (programming_) {
                answer(ANS_MDM_NOT_READY);
            } else if (program_open(prog_.type) && program_write(data, len)) {
                answer(ANS_OK);
            }
            return {};
        case program_ev::next:
            if (!programming_) {
                answer(ANS_MDM_CLOSE);
            } else if (program_write(data, len)) {
                answer(ANS_OK);
            }
            return {};
        case program_ev::sum_error:
            if (!programming_) {
                answer(ANS_MDM_NOT_READY);
            } else {
                program_close(false);
            }
            return {};
        case program_ev::done:
            if (!programming_) {
                answer(ANS_MDM_SLOT);
            } else {
                program_close(true);
            }
            return {};
        case program_ev::del: {
            if (programming_ && !test_flag_) {
                answer(ANS_MDM_OPEN);
                return {};
            }
            int deleted = 0;
            for (uint32_t slot = 0; slot < DIAG_CNV_SLOTS; slot++) {
                if (!diag(diag_request(DIAG_SUBSYS_CNV, DIAG_CNV_UNLINK, {slot}), &status)) {
                    log("C_UNLK_ER ");
                    answer(ANS_MDM_UNLINK);
                    return {};
                }
                if (status == _enoent) continue;
                if (status != 0) {
                    log("CNV_UNLNK_ERR");
                    answer(ANS_MDM_UNLINK);
                    return {};
                }
                deleted++;
            }
            log(deleted ? "CNV_UNLINK_OK" : "CNV_NOT_EXIST");
            answer(ANS_OK);
            return {};
        }
        case program_ev::reset:
            if (programming_) {
                answer(ANS_MDM_SLOT);
                return {};
            }
            if (!diag(diag_request(DIAG_SUBSYS_CTL, DIAG_CTL_MODE, {DIAG_MODE_RESET}), &status) ||
                status != 0) {
                log("CHNG_MODE_ERR");
                answer(ANS_MDM_MODE);
                return {};
            }
            answer(ANS_OK);
            return {outcome::reset, 0};
        case program_ev::sku:
            if (programming_) {
                answer(ANS_MDM_NOT_READY);
                return {};
            }
            if (!diag(diag_request(DIAG_SUBSYS_CTL, DIAG_CTL_SKU, {sku_flag_ ? 1u : 0u}), &status) ||
                status != 0) {
                log("CHNG_MODE_ERR");
                answer(ANS_MDM_MODE);
                return {};
            }
            answer(ANS_OK);
            return {};
    }
    log("BAD_CMD ");
    answer(ANS_BAD_EVENT);
    return {};
}

}  // namespace zqp
