// The simulated modem's diagnostic channel: configuration-item slots, the
// operating mode and the SKU flag.
#include "platform/modem/modem_diag.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <optional>

#include "platform/modem/modem.h"
#include "platform/modem/modem_persist.h"

namespace {

struct _cnv {
    std::mutex mtx;
    bool open = false;    // a staging copy takes writes
    int32_t slot = -1;    // of the staging copy
    bool closed = false;  // closed, may be saved
    std::string staging;
    std::array<std::optional<std::string>, DIAG_CNV_SLOTS> memory;  // without a state directory
    int sku = -1;
    uint16_t fail_next = 0;
};
_cnv _c;

std::string _slot_file(uint32_t slot) {
    char name[16];
    snprintf(name, sizeof name, "cnv_slot%u", slot);
    return modem_state_file(name);
}

bool _take_failure(uint16_t command) {
    if (_c.fail_next != command) return false;
    _c.fail_next = 0;
    return true;
}

// Status (and *value) of one configuration-file request; lock held.
int32_t _cnv_request(uint16_t command, const uint8_t *args, size_t n, uint32_t *value) {
    auto arg = [&](size_t i) { return diag_get32(args + 4 * i); };
    switch (command) {
        case DIAG_CNV_HELLO:
            return 0;
        case DIAG_CNV_OPEN:
            if (n < 4 || arg(0) >= DIAG_CNV_SLOTS) return EINVAL;
            if (_c.open && !_c.closed) return EBUSY;
            _c.open = true;
            _c.closed = false;
            _c.slot = int32_t(arg(0));
            _c.staging.clear();
            *value = 0;
            return 0;
        case DIAG_CNV_WRITE: {
            if (n < 8 || arg(0) != 0 || !_c.open || _c.closed) return EBADF;
            uint32_t offset = arg(1);
            size_t len = n - 8;
            if (offset > _c.staging.size()) return EINVAL;
            if (offset + len > DIAG_CNV_FILE_MAX) return EFBIG;
            if (_take_failure(DIAG_CNV_WRITE)) return EIO;
            if (_c.staging.size() < offset + len) _c.staging.resize(offset + len);
            memcpy(_c.staging.data() + offset, args + 8, len);
            *value = uint32_t(len);
            return 0;
        }
        case DIAG_CNV_CLOSE:
            if (n < 4 || arg(0) != 0 || !_c.open || _c.closed) return EBADF;
            _c.closed = true;
            return 0;
        case DIAG_CNV_SAVE: {
            if (n < 4 || !_c.open || !_c.closed || int32_t(arg(0)) != _c.slot) return EINVAL;
            if (_take_failure(DIAG_CNV_SAVE)) return EIO;
            std::string file = _slot_file(arg(0));
            if (file.empty())
                _c.memory[arg(0)] = _c.staging;
            else if (!modem_file_replace(file, _c.staging))
                return EIO;
            _c.open = false;
            _c.staging.clear();
            return 0;
        }
        case DIAG_CNV_UNLINK: {
            if (n < 4 || arg(0) >= DIAG_CNV_SLOTS) return EINVAL;
            std::string file = _slot_file(arg(0));
            if (file.empty()) {
                if (!_c.memory[arg(0)]) return ENOENT;
                _c.memory[arg(0)].reset();
                return 0;
            }
            return unlink(file.c_str()) == 0 ? 0 : errno;
        }
        default:
            return -1;
    }
}

int32_t _ctl_request(uint16_t command, const uint8_t *args, size_t n) {
    if (n < 4) return EINVAL;
    uint32_t v = diag_get32(args);
    switch (command) {
        case DIAG_CTL_MODE:
            if (v == DIAG_MODE_OFFLINE) return modem_ctl_set_cfun(4) ? 0 : EIO;
            if (v == DIAG_MODE_RESET) {
                _c.open = false;
                _c.staging.clear();
                return modem_ctl_set_cfun(1) ? 0 : EIO;
            }
            return EINVAL;
        case DIAG_CTL_SKU: {
            _c.sku = v ? 1 : 0;
            std::string file = modem_state_file("cnv_sku");
            if (!file.empty() && !modem_file_replace(file, std::string(1, char('0' + _c.sku)))) return EIO;
            return 0;
        }
        default:
            return -1;
    }
}

}  // namespace

int modem_diag_request(const uint8_t *req, size_t len, uint8_t *rsp, size_t cap) {
    if (!req || !rsp || cap < DIAG_RESPONSE_MAX || !modem_is_started()) return -1;
    int32_t status = -1;
    uint32_t value = 0;
    bool with_value = false;
    if (len >= 4 && req[0] == DIAG_SUBSYS_CMD) {
        uint16_t command = uint16_t(req[2] | req[3] << 8);
        std::lock_guard lk(_c.mtx);
        if (req[1] == DIAG_SUBSYS_CNV) {
            status = _cnv_request(command, req + 4, len - 4, &value);
            with_value = command == DIAG_CNV_OPEN || command == DIAG_CNV_WRITE;
        } else if (req[1] == DIAG_SUBSYS_CTL) {
            status = _ctl_request(command, req + 4, len - 4);
        }
    }
    if (status < 0) {
        rsp[0] = DIAG_BAD_COMMAND;
        return 1;
    }
    std::vector<uint8_t> out(req, req + 4);
    diag_put32(out, uint32_t(status));
    if (with_value) diag_put32(out, value);
    memcpy(rsp, out.data(), out.size());
    return int(out.size());
}

bool modem_ctl_cnv_slot(uint32_t slot, std::string &content) {
    content.clear();
    if (slot >= DIAG_CNV_SLOTS) return false;
    std::lock_guard lk(_c.mtx);
    std::string file = _slot_file(slot);
    if (file.empty()) {
        if (!_c.memory[slot]) return false;
        content = *_c.memory[slot];
        return true;
    }
    return modem_file_read(file, content, DIAG_CNV_FILE_MAX) == 1;
}

int modem_ctl_cnv_sku() {
    std::lock_guard lk(_c.mtx);
    return _c.sku;
}

void modem_ctl_cnv_fail(uint16_t command) {
    std::lock_guard lk(_c.mtx);
    _c.fail_next = command;
}
