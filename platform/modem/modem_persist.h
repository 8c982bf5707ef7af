/*
 * Files of the simulated modem's non-volatile state under its state directory:
 * the NV store, the vendor settings and the PDP, PDC and NAS settings. Each is
 * replaced whole through a temporary file and a rename, so a crash leaves the
 * old or the new file, never half of one. File names are fixed by the caller
 * (or encoded by it); nothing here builds a path from outside input.
 */
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>

#include "platform/diag/diag.h"
#include "platform/efs/efs.h"
#include "platform/modem/modem_model.h"

/* Replaces path with data; false (logged) when it could not. Owner-only: the
 * state holds PDP credentials. */
inline bool modem_file_replace(const std::string &path, std::string_view data) {
    if (efs_host_replace(path.c_str(), data.data(), data.size(), 0600) != 0) {
        diag_printf("modem: cannot replace %s: %d", path.c_str(), errno);
        return false;
    }
    return true;
}

/* Reads at most max bytes of path into data: 1 read, 0 no such file, -1 an
 * error (data then empty). */
inline int modem_file_read(const std::string &path, std::string &data, size_t max) {
    data.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    char buf[512];
    while (data.size() < max) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            data.clear();
            return -1;
        }
        if (n == 0) break;
        data.append(buf, size_t(n));
    }
    close(fd);
    if (data.size() > max) data.resize(max);
    return 1;
}

/* The path of a state file of the running modem, "" when it keeps its state
 * in memory. name is a fixed name of the caller. Takes the model mutex. */
inline std::string modem_state_file(const char *name) {
    modem_model &m = modem_state();
    std::lock_guard lk(m.mtx);
    return m.state_dir.empty() ? std::string() : m.state_dir + "/" + name;
}

/* Text fields inside the line formats: bytes outside '!'..'~' and '%' become
 * %XX, so a field never holds a space or a line break. */
inline std::string modem_field_encode(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (c > ' ' && c <= '~' && c != '%') {
            out.push_back(char(c));
        } else {
            char b[4];
            snprintf(b, sizeof b, "%%%02X", c);
            out += b;
        }
    }
    return out;
}

/* false for a malformed field. */
inline bool modem_field_decode(std::string_view s, std::string &out) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c <= ' ' || c > '~') return false;
        if (c != '%') {
            out.push_back(char(c));
            continue;
        }
        if (i + 2 >= s.size()) return false;
        int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(char(hi << 4 | lo));
        i += 2;
    }
    return true;
}
