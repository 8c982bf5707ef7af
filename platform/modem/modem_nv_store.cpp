// NV item store of the simulated modem: one file per item under the state
// directory's nv/ folder (or memory when the modem has no state directory).
// An item that was never written reads as its factory value: the scenario's,
// the GNSS engine's, or zeros.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/diag/diag.h"
#include "platform/modem/modem_internal.h"
#include "platform/modem/modem_loc.h"
#include "platform/modem/modem_persist.h"

namespace {

constexpr uint32_t _item_max = 4096;  // largest item the store keeps

std::mutex _mtx;
// Never destroyed: firmware tasks still read items while the program exits.
std::string &_dir = *new std::string;
auto &_mem = *new std::map<std::string, std::vector<uint8_t>>;
auto &_factory = *new std::map<std::string, std::vector<uint8_t>>;  // scenario values of unwritten items

// The file name of an item, or "" when the request names none: items by number
// (classes 1 and 3) or by path (class 4). The path comes from a request, so it
// is encoded, never used as a path: '/' and every byte outside [A-Za-z0-9._-]
// become %XX.
std::string _path_name(std::string_view path) {
    if (path.empty() || path.size() >= QMI_VAT_NV_PATH_LEN) return "";
    std::string out = "path_";
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
            c == '_' || c == '-') {
            out.push_back(char(c));
        } else {
            char b[4];
            snprintf(b, sizeof b, "%%%02X", c);
            out += b;
        }
    }
    return out.size() <= 250 ? out : "";
}

std::string _name(const qmi_vat_nv_req &r) {
    if (r.item_class == 1 || r.item_class == 3) return "item_" + std::to_string(r.item_id);
    if (r.item_class != 4) return "";
    return _path_name(std::string_view(r.path, strnlen(r.path, QMI_VAT_NV_PATH_LEN)));
}

bool _load(const std::string &name, std::vector<uint8_t> &data) {
    data.clear();
    auto factory = [&] {
        auto it = _factory.find(name);
        if (it != _factory.end())
            data = it->second;
        else
            modem_loc_nv_factory(name, data);
        return true;
    };
    if (_dir.empty()) {
        auto it = _mem.find(name);
        if (it == _mem.end()) return factory();
        data = it->second;
        return true;
    }
    std::string text;
    int r = modem_file_read(_dir + "/" + name, text, _item_max);
    if (r == 0) return factory();
    data.assign(text.begin(), text.end());
    return r >= 0;
}

// Written to a temporary file and renamed, so a crash leaves the old or the new item.
bool _save(const std::string &name, const std::vector<uint8_t> &data) {
    if (_dir.empty()) {
        _mem[name] = data;
        return true;
    }
    mkdir(_dir.c_str(), 0755);
    return modem_file_replace(_dir + "/" + name,
                              std::string_view(reinterpret_cast<const char *>(data.data()), data.size()));
}

bool _check(const qmi_vat_nv_req &req, qmi_vat_nv_resp &resp, std::string &name) {
    name = _name(req);
    if (name.empty()) {
        resp.error = QMI_VAT_ERR_INVALID_ARG;
        return false;
    }
    if (req.length == 0 || req.length > QMI_VAT_NV_CHUNK || req.offset > _item_max ||
        req.length > _item_max - req.offset) {
        resp.error = QMI_VAT_ERR_INVALID_ARG;
        return false;
    }
    return true;
}

}  // namespace

void modem_nv_set_dir(const std::string &dir) {
    std::lock_guard lk(_mtx);
    _dir = dir;
    if (!_dir.empty() && mkdir(_dir.c_str(), 0755) != 0 && errno != EEXIST)
        diag_printf("modem: NV store %s cannot be created", _dir.c_str());
}

void modem_nv_set_factory(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &values) {
    std::lock_guard lk(_mtx);
    _factory.clear();
    for (auto &[key, bytes] : values) {
        bool number = !key.empty() && key.find_first_not_of("0123456789") == std::string::npos;
        std::string name = number ? "item_" + std::to_string(std::stoul(key)) : _path_name(key);
        if (!name.empty())
            _factory[name] = std::vector<uint8_t>(bytes.begin(),
                                                  bytes.begin() + std::min<size_t>(bytes.size(), _item_max));
    }
}

bool modem_nv_read(const qmi_vat_nv_req &req, qmi_vat_nv_resp &resp) {
    memset(&resp, 0, sizeof resp);
    std::string name;
    if (!_check(req, resp, name)) return false;
    std::lock_guard lk(_mtx);
    std::vector<uint8_t> data;
    if (!_load(name, data)) {
        resp.error = QMI_VAT_ERR_INTERNAL;
        return false;
    }
    for (uint32_t i = 0; i < req.length; ++i) {
        size_t at = size_t(req.offset) + i;
        resp.data[i] = at < data.size() ? data[at] : 0;
    }
    resp.length = req.length;
    return true;
}

bool modem_nv_write(const qmi_vat_nv_req &req, qmi_vat_nv_resp &resp) {
    memset(&resp, 0, sizeof resp);
    std::string name;
    if (!_check(req, resp, name)) return false;
    std::lock_guard lk(_mtx);
    std::vector<uint8_t> data;
    if (!_load(name, data)) {
        resp.error = QMI_VAT_ERR_INTERNAL;
        return false;
    }
    size_t end = size_t(req.offset) + req.length;
    if (data.size() < end) data.resize(end, 0);
    memcpy(data.data() + req.offset, req.data, req.length);
    if (!_save(name, data)) {
        resp.error = QMI_VAT_ERR_INTERNAL;
        return false;
    }
    resp.length = req.length;
    return true;
}

bool modem_nv_restore() {
    std::lock_guard lk(_mtx);
    _mem.clear();
    if (_dir.empty()) return true;
    DIR *d = opendir(_dir.c_str());
    if (!d) return errno == ENOENT;
    bool ok = true;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.rfind("item_", 0) != 0 && n.rfind("path_", 0) != 0) continue;
        if (unlink((_dir + "/" + n).c_str()) != 0) ok = false;
    }
    closedir(d);
    return ok;
}
