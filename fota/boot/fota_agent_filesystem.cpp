// File-system agent (type 4): directories and files of the flash file system,
// resumable by item through the file-system progress field. The package is
// checked for integrity only, so every path is held to the file API's rules:
// NUL-terminated inside its stated length, no ".." component, a name without
// '/', the whole item inside the payload, and a path the file API allows.
#include <string.h>

#include <string>

#include "fota/agent/fota_state.h"
#include "fota/boot/fota_agents.h"
#include "fota/boot/fota_boot_print.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"

namespace {

constexpr uint32_t _header = 86, _copy = 8192, _max_text = 4096;
constexpr int _mode = 0660;

struct Item {
    uint64_t start = 0;
    uint16_t kind = 0, operation = 0;
    uint32_t content = 0, path_len = 0, name_len = 0;
    uint64_t end() const { return start + _header + content + path_len + name_len; }
};

int _fail(int line) {
    FOTA_AGENT_PRINT(0, "ERR: %s @ ( %d )", "fota_delete_filesystem_data", line);
    return -1;
}

// A text of the item: NUL-terminated inside its length, no ".." component
// and, for a name, no '/'.
bool _text(const fota_payload &in, uint64_t at, uint32_t length, bool name, std::string &out) {
    if (length == 0 || length > _max_text) return false;
    out.assign(length, '\0');
    if (!in.read(at, out.data(), length)) return false;
    const size_t nul = out.find('\0');
    if (nul == std::string::npos) return false;
    out.resize(nul);
    if (name && (out.empty() || out.find('/') != std::string::npos)) return false;
    for (size_t i = 0; i <= out.size();) {
        const size_t j = std::min(out.find('/', i), out.size());
        if (out.compare(i, j - i, "..") == 0) return false;
        i = j + 1;
    }
    return true;
}

bool _exists(const std::string &path) {
    OVRA_FS_STAT st{};
    return ovra_fs_stat(path.c_str(), &st) == 0;
}

int _delete(const fota_payload &in, const Item &it) {
    std::string path, name;
    if (!_text(in, it.start + _header, it.path_len, false, path)) return _fail(__LINE__);
    if (it.name_len && !_text(in, it.start + _header + it.path_len, it.name_len, true, name))
        return _fail(__LINE__);
    const std::string full = path + name;
    if (!ovra_fs_path_allowed(full.c_str())) return _fail(__LINE__);
    if (!_exists(full)) {
        FOTA_AGENT_PRINT(0, "%s", "Item does not exist");
        return 0;
    }
    if (ovra_fs_unlink(full.c_str()) != 0) return _fail(__LINE__);
    FOTA_AGENT_PRINT(0, "%s", "Item deleted");
    return 0;
}

int _create(const fota_payload &in, const Item &it) {
    if (it.path_len == 0) return -1;
    std::string path, name;
    if (!_text(in, it.start + _header, it.path_len, false, path)) return -3;
    if (!ovra_fs_path_allowed(path.c_str())) return -3;
    for (size_t i = path[0] == '/' ? 1 : 0; i < path.size(); i++) {
        if (path[i] != '/') continue;
        const std::string dir = path.substr(0, i);
        if (_exists(dir)) continue;
        FOTA_AGENT_PRINT(0, "MkDir ( %s )", dir.c_str());
        if (ovra_fs_mkdir(dir.c_str(), _mode) != 0) {
            FOTA_AGENT_PRINT(0, "%s", "MkDir fail");
            return -4;
        }
        FOTA_AGENT_PRINT(0, "%s", "MkDir ok");
    }
    if (it.kind != 1) return 0;
    if (!_text(in, it.start + _header + it.path_len, it.name_len, true, name)) return -5;
    const std::string full = path + (path.empty() || path.back() == '/' ? "" : "/") + name;
    if (!ovra_fs_path_allowed(full.c_str())) return -5;
    auto *buf = static_cast<uint8_t *>(ovra_os_malloc(_copy));
    if (!buf) return -6;
    if (_exists(full)) {
        FOTA_AGENT_PRINT(0, "%s", "File already exists");
        if (ovra_fs_unlink(full.c_str()) != 0) {
            ovra_os_free(buf);
            return -7;
        }
        FOTA_AGENT_PRINT(0, "%s", "File deleted");
    }
    const int fd = ovra_fs_open(full.c_str(), OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT | OVRA_FS_O_TRUNC, _mode);
    if (fd < 0) {
        FOTA_AGENT_PRINT(0, "%s", "File created ERROR");
        ovra_os_free(buf);
        return -8;
    }
    FOTA_AGENT_PRINT(0, "%s", "Updating...");
    int rc = 0;
    const uint64_t data = it.start + _header + it.path_len + it.name_len;
    for (uint32_t done = 0; done < it.content && !rc;) {
        const uint32_t n = std::min(_copy, it.content - done);
        if (!in.read(data + done, buf, n)) {
            FOTA_AGENT_PRINT(0, "%s", "File read delta ERROR");
            rc = -9;
        } else if (ovra_fs_write(fd, buf, n) != int(n)) {
            FOTA_AGENT_PRINT(0, "%s", "File write filesystem ERROR");
            rc = -10;
        }
        done += n;
    }
    ovra_fs_close(fd);
    ovra_os_free(buf);
    return rc;
}

}  // namespace

int fota_agent_filesystem(uint8_t **entry) {
    FOTA_AGENT_PRINT(0, "%s", "Starting agent filesystem");
    if (!entry || !*entry) return -1;
    const fota_payload in = fota_entry_payload(*entry);
    uint8_t word[4];
    if (!in.read(0, word, 4)) return -1;
    const uint32_t count = fota_le32(word);
    uint16_t progress = 0;
    if (!fota_state_field_get(fota_state::kFs, &progress)) return -2;
    FOTA_AGENT_PRINT(0, "Total Package %d", int(count));
    Item it;
    it.start = 4;
    for (uint32_t i = 0; i < count; i++) {
        FOTA_AGENT_PRINT(0, "Package index: %d", int(i + 1));
        uint8_t h[_header];
        if (!in.read(it.start, h, _header)) return -3;
        it.kind = uint16_t(h[0x40] | h[0x41] << 8);
        it.operation = uint16_t(h[0x42] | h[0x43] << 8);
        it.content = fota_le32(h + 0x4A);
        it.path_len = fota_le32(h + 0x4E);
        it.name_len = fota_le32(h + 0x52);
        if (i >= progress) {
            // The whole item lies inside the payload before any of it is acted on.
            if (it.end() > in.length) return -4;
            const int rc = it.operation == 0 ? _delete(in, it) : _create(in, it);
            if (rc < 0) return -4;
            if (!fota_state_field_set(fota_state::kFs, uint16_t(i + 1))) return -5;
        }
        it.start = it.end();
    }
    FOTA_AGENT_PRINT(0, "%s", "Done");
    return 0;
}
