// Entry of the delta installer: the RAM sizing walk and dump, the record
// driver over the chain of records with its partition-name table, the marker
// file and scout of multi-partition packages, the queries, and progress.
#include <cstdio>
#include <cstring>

#include "fota/installer/upi_engine.h"

namespace {
constexpr uint32_t MIN_RAM = 0x10004;
const upi_appliers _no_appliers = {};
const upi_appliers *_appliers = &_no_appliers;

uint64_t _record_length(const uint32_t *p) {
    return uint64_t(p[H_DELTA_SIZE_H]) << 32 | p[H_DELTA_SIZE];
}
bool _is_image(uint32_t rt) {
    return (rt & (RT_FS | RT_NAME_TABLE)) == 0;
}
bool _is_fsimage(uint32_t rt) {
    return _is_image(rt) && (rt & RT_FSIMAGE);
}

// Reads the full header of the current record into the arena.
uint32_t *_read_header() {
    uint8_t raw[UPI_HEADER_SIZE];
    uint32_t r = upi_get_delta(vcmG.user, raw, vcmG.delta_pos, UPI_HEADER_SIZE);
    if (r) {
        upi_fail(r);
        return nullptr;
    }
    uint32_t len = 0;
    uint32_t *h = upi_parse_header(raw, &len);
    return vcmG.error ? nullptr : h;
}

void _dump(const uint32_t *h) {
    upi_trace("FOTA partition delta dump\n");
    upi_dump_header(
        h, [](void *, const char *text) { upi_trace("%s", text); }, nullptr);
}

uint32_t _max_processes() {
    const upi_port *p = upi_get_port();
    return p->get_max_num_process ? p->get_max_num_process(vcmG.user) : 0;
}

uint32_t _size_walk(uint32_t *figure, upi_device_data *dd) {
    uint8_t work[UPI_PREFIX_SIZE];
    for (;;) {
        uint32_t p[12];
        uint32_t r = upi_read_header_prefix(vcmG.user, p, work, vcmG.delta_pos);
        if (r) return upi_fail(r);
        uint32_t rt = p[H_RUNTYPE_FLAGS];
        if (_is_fsimage(rt)) {
            upi_trace("Delta: Error - Partition type %s not supported\n", "PT_FSIMAGE");
            return upi_fail(UPI_ERR_FSIMAGE);
        }
        vcmG.delta_read = upi_delta_read32;
        void *mark = mal_allocate(0);
        uint32_t h12[UPI_HEADER_WORDS] = {};
        std::memcpy(h12, p, sizeof p);
        r = upi_delta_start_check(h12, dd->ui32RamSize >= 0x10100 ? 1 : 0, dd->mode);
        mal_set_free_start(mark);
        if (r) {
            upi_trace("Delta: Delta is corrupted!\n");
            return r;
        }
        uint64_t len = _record_length(p);
        if (len == 0) {
            upi_trace("Delta: Delta size is 0\n");
            return upi_fail(UPI_ERR_CORRUPT);
        }
        if (rt & RT_NAME_TABLE) return 0;
        if (rt & RT_FS) {
            uint8_t raw[UPI_HEADER_SIZE];
            if ((r = upi_get_delta(vcmG.user, raw, vcmG.delta_pos, UPI_HEADER_SIZE))) return upi_fail(r);
            if (dd->mode == 300) {
                if (_appliers->fs_update) {
                    uint32_t fh[UPI_HEADER_WORDS];
                    for (uint32_t i = 0; i < UPI_HEADER_WORDS; i++) fh[i] = le32(raw + 4 * i);
                    if ((r = _appliers->fs_update(dd, nullptr, fh, 300))) return upi_fail(r);
                }
            } else {
                uint64_t need = le32(raw + 0x2c);
                uint32_t units = raw[0x38] | raw[0x39] << 8;
                if (dd->mode != 1 && dd->mode != 6 && _max_processes() == 0)
                    need += uint64_t(units) * 0x10000 + 0x10000;
                uint32_t n32 = need > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(need);
                if (figure && n32 > *figure) *figure = n32;
            }
        } else {
            mark = mal_allocate(0);
            uint32_t *h = _read_header();
            if (!h) return vcmG.error;
            if (dd->mode == 300) {
                _dump(h);
            } else {
                uint32_t need = h[H_RAM_SIZE];
                if (dd->mode == 1 || dd->mode == 6) {
                    uint64_t n = uint64_t(h[H_SECTOR_SIZE]) + 0x10000;
                    need = n < 0x20000 ? 0x20000 : (n > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(n));
                }
                if (figure && need > *figure) *figure = need;
            }
            mal_set_free_start(mark);
        }
        vcmG.delta_pos += len;
    }
}

void _marker_path(const upi_device_data *dd, char *out, size_t cap) {
    std::snprintf(out, cap, "%s/update_started", dd->temp_path);
}

uint32_t _mark_started(const char *path, uint32_t sig) {
    const upi_port *p = upi_get_port();
    int64_t h = -1;
    if (!p->open_file || p->open_file(vcmG.user, path, 1, &h) != 0) return UPI_ERR_GENERAL;
    uint8_t b[4] = {uint8_t(sig), uint8_t(sig >> 8), uint8_t(sig >> 16), uint8_t(sig >> 24)};
    uint32_t r = p->write_file ? p->write_file(vcmG.user, h, 0, b, 4) : UPI_ERR_GENERAL;
    if (p->close_file) p->close_file(vcmG.user, h);
    return r ? UPI_ERR_GENERAL : 0;
}

bool _marker_matches(const char *path, uint32_t sig) {
    const upi_port *p = upi_get_port();
    int64_t h = -1;
    if (!p->open_file || p->open_file(vcmG.user, path, 0, &h) != 0) return false;
    uint8_t b[4] = {};
    bool ok = p->read_file && p->read_file(vcmG.user, h, 0, b, 4) == 0 && le32(b) == sig;
    if (p->close_file) p->close_file(vcmG.user, h);
    return ok;
}

void _delete_file(const char *path) {
    const upi_port *p = upi_get_port();
    if (p->delete_file) p->delete_file(vcmG.user, path);
}

struct name_list {
    uint32_t count;
    uint32_t index[64];
};

// Walks to the name table and maps each listed name to a partition entry.
uint32_t _map_names(upi_device_data *dd, name_list *out) {
    uint8_t work[UPI_PREFIX_SIZE];
    uint64_t pos = vcmG.delta_pos;
    uint32_t p[12];
    for (;;) {
        uint32_t r = upi_read_header_prefix(vcmG.user, p, work, pos);
        if (r) return upi_fail(r);
        if (p[H_RUNTYPE_FLAGS] & RT_NAME_TABLE) break;
        uint64_t len = _record_length(p);
        if (len == 0) {
            upi_trace("Delta: One of the delta sizes is 0\n");
            return upi_fail(UPI_ERR_CORRUPT);
        }
        pos += len;
    }
    uint8_t b4[4];
    uint32_t r = upi_get_delta(vcmG.user, b4, pos + 0x30, 4);
    if (r) return upi_fail(r);
    uint32_t n = le32(b4);
    uint64_t len = _record_length(p);
    if (n > 64 || 0x34 + 4ull * n > len) return upi_fail(UPI_ERR_CORRUPT);
    uint32_t lens[64];
    uint64_t at = pos + 0x34 + 4ull * n;
    for (uint32_t i = 0; i < n; i++) {
        if ((r = upi_get_delta(vcmG.user, b4, pos + 0x34 + 4 * i, 4))) return upi_fail(r);
        lens[i] = le32(b4);
    }
    out->count = n;
    for (uint32_t i = 0; i < n; i++) {
        // The names live in the string arena at the start of the RAM block.
        if (lens[i] > len || at + lens[i] > pos + len) return upi_fail(UPI_ERR_CORRUPT);
        char *name = static_cast<char *>(mal_allocate(lens[i] + 1));
        if (!name) return vcmG.error;
        if ((r = upi_get_delta(vcmG.user, reinterpret_cast<uint8_t *>(name), at, lens[i])))
            return upi_fail(r);
        name[lens[i]] = 0;
        at += lens[i];
        uint32_t found = UINT32_MAX;
        for (uint32_t k = 0; k < dd->partition_count && found == UINT32_MAX; k++) {
            const char *pn = dd->partitions[k].name;
            if (pn && std::strncmp(pn, name, lens[i]) == 0) found = k;
        }
        if (found == UINT32_MAX) {
            upi_trace("Delta: Error - Partition Number %d (%s) not found in the device data\n", int(i), name);
            return upi_fail(UPI_ERR_NO_PARTITION);
        }
        out->index[i] = found;
    }
    return 0;
}

uint32_t _apply_fs(upi_device_data *dd, const uint32_t *prefix, const upi_partition_entry *e, uint32_t op) {
    if (!e->path && !e->path2) return upi_fail(UPI_ERR_PARAM);
    uint32_t *h = _read_header();
    if (!h) return vcmG.error;
    if (!_appliers->fs_update) return upi_fail(UPI_ERR_GENERAL);
    uint32_t r = _appliers->fs_update(dd, e, h, op);
    if (r) return upi_fail(r);
    vcmG.delta_pos += _record_length(prefix);
    upi_rs.D++;
    return 0;
}

uint32_t _apply_records(upi_device_data *dd, const name_list *names, uint32_t op) {
    uint8_t work[UPI_PREFIX_SIZE];
    uint32_t p[12];
    uint32_t r = upi_read_header_prefix(vcmG.user, p, work, vcmG.delta_pos);
    if (r) return upi_fail(r);
    uint32_t rt = p[H_RUNTYPE_FLAGS];
    vcmG.operation = uint16_t(op);
    if (rt & RT_NAME_TABLE) return 0;
    if (_is_image(rt)) {
        const upi_partition_entry *e = nullptr;
        for (uint32_t k = 0; k < dd->partition_count && !e; k++)
            if (dd->partitions[k].type == PT_FOTA || dd->partitions[k].type == PT_FSIMAGE)
                e = &dd->partitions[k];
        if (!e) {
            upi_trace("Delta: Error - No FOTA/FS_IMAGE partition data specified in device data\n");
            return upi_fail(UPI_ERR_NO_PARTITION);
        }
        if (_is_fsimage(rt)) return upi_fail(UPI_ERR_FSIMAGE);
        void *mark = mal_allocate(0);
        uint32_t *h = _read_header();
        if (!h) return vcmG.error;
        if (!_appliers->image_run) return upi_fail(UPI_ERR_GENERAL);
        r = _appliers->image_run(dd, e, h, op);
        mal_set_free_start(mark);
        if (r) return upi_fail(r);
        vcmG.delta_pos += _record_length(p);
        upi_rs.D++;
        if (!(rt & RT_MULTI)) return 0;
    }
    if (rt & RT_FS || rt & RT_MULTI) {
        if (!(p[H_RUNTYPE_FLAGS] & RT_MULTI) && (rt & RT_FS)) return _apply_fs(dd, p, &dd->partitions[0], op);
        if (!dd->temp_path && dd->partition_count) {
            upi_trace("Delta: Error - Temp path cannot be NULL in file system update\n");
            return upi_fail(UPI_ERR_PARAM);
        }
        for (uint32_t i = 0; i < names->count; i++) {
            if ((r = upi_read_header_prefix(vcmG.user, p, work, vcmG.delta_pos))) return upi_fail(r);
            if (!(p[H_RUNTYPE_FLAGS] & RT_FS)) continue;
            void *mark = mal_allocate(0);
            r = _apply_fs(dd, p, &dd->partitions[names->index[i]], op);
            mal_set_free_start(mark);
            if (r) return r;
        }
    }
    return 0;
}

void _delete_temp_folders(const upi_device_data *dd) {
    const upi_port *p = upi_get_port();
    if (!dd->temp_path || !p->delete_folder) return;
    for (uint32_t i = 0; i < upi_rs.P && i < 26; i++) {
        char path[512];
        std::snprintf(path, sizeof path, "%s/%c", dd->temp_path, 'a' + int(i));
        p->delete_folder(vcmG.user, path);
    }
}

uint32_t _update_records(upi_device_data *dd) {
    char marker[512] = {};
    if (dd->temp_path) _marker_path(dd, marker, sizeof marker);
    upi_reset_all_counters();
    uint8_t work[UPI_PREFIX_SIZE];
    uint32_t p[12];
    uint64_t chain = vcmG.delta_pos;
    uint32_t r = upi_read_header_prefix(vcmG.user, p, work, chain);
    if (r) return upi_fail(r);
    if (!(p[H_FLAGS] & F_LITTLE_ENDIAN)) {
        upi_trace("Delta: Inconsistent endinanness between this computer, client and delta.\n");
        return upi_fail(UPI_ERR_ENDIAN);
    }
    name_list names = {};
    if (p[H_RUNTYPE_FLAGS] & RT_MULTI) {
        if ((r = _map_names(dd, &names))) return r;
    }
    upi_rs.P = names.count + ((p[H_RUNTYPE_FLAGS] & RT_FS) ? 0 : 1);
    uint32_t sig = p[H_DELTA_SIG];
    bool multi = upi_rs.P > 1;
    if (!multi || dd->mode != 0) {
        upi_rs.scout = 0;
        bool marks = multi && dd->mode == 3 && dd->temp_path;
        if (marks) _mark_started(marker, sig);
        r = _apply_records(dd, &names, dd->mode);
        if (marks && r == 0) _delete_file(marker);
    } else {
        upi_rs.scout = 1;
        if (dd->temp_path && _marker_matches(marker, sig)) {
            r = _apply_records(dd, &names, 0);
        } else {
            r = _apply_records(dd, &names, 101);
            if (r == 0) {
                vcmG.delta_pos = chain;
                upi_reset_counters();
                upi_rs.D = 0;
                if (dd->temp_path) _mark_started(marker, sig);
                r = _apply_records(dd, &names, 3);
                if (r == 0 && dd->temp_path) _delete_file(marker);
            } else if (r == UPI_ERR_NOT_SOURCE) {
                upi_trace("Delta: Error in verifying source. Check if target...\n");
                vcmG.error = 0;
                vcmG.delta_pos = chain;
                upi_reset_counters();
                upi_rs.D = 0;
                r = _apply_records(dd, &names, 6);
                if (r == 0) {
                    upi_trace("Delta: Input is already target\n");
                } else {
                    if (r == UPI_ERR_NOT_TARGET) upi_trace("Delta: Input is neither source nor target\n");
                    vcmG.error = 0;
                    r = upi_fail(UPI_ERR_NOT_SOURCE);
                }
                _delete_temp_folders(dd);
            } else {
                upi_trace("Delta: Unknown error in scout\n");
                _delete_temp_folders(dd);
            }
        }
    }
    if (r) return r;
    upi_rs.RD++;
    if (upi_rs.RD >= upi_rs.R && upi_rs.L < 100) {
        const upi_port *port = upi_get_port();
        if (port->progress && !(vcmG.flags & 0x800)) port->progress(vcmG.user, 100);
        upi_rs.L = 100;
    }
    return 0;
}
}  // namespace

void upi_set_appliers(const upi_appliers *a) {
    _appliers = a ? a : &_no_appliers;
}

void upi_reset_counters() {
    upi_rs.N = upi_rs.M = 0;
    upi_rs.T = upi_rs.W = 0;
    upi_rs.H = 0;
}
void upi_reset_all_counters() {
    upi_reset_counters();
    upi_rs.P = upi_rs.D = 0;
    upi_rs.scout = 0;
}

uint32_t upi_get_required_ram(uint32_t *figure, upi_device_data *dd) {
    vcmG.delta_pos = 0;
    if (!dd) return upi_fail(UPI_ERR_PARAM);
    if (figure) *figure = 0;
    alignas(8) uint8_t small[0x100];
    uint8_t *ram = dd->pRAM;
    uint32_t size = dd->ui32RamSize;
    if (!ram) {
        dd->ui32RamSize = 0x100;
        ram = small;
        size = 0x100;
    } else if (size < MIN_RAM && dd->mode != 300) {
        upi_trace("Delta: Device data parameter ui32RamSize cannot be less than 0x%x\n", MIN_RAM);
        return upi_fail(UPI_ERR_CORRUPT);
    }
    std::memset(ram, 0, size);
    mal_create(ram, size);
    uint32_t f = 0;
    uint32_t r = _size_walk(&f, dd);
    if (!dd->pRAM) dd->ui32RamSize = 0;
    if (figure) *figure = f;
    return r;
}

uint32_t upi_run(upi_device_data *dd, uint8_t *ram, uint32_t size, uint32_t *figure) {
    if (!dd) return UPI_ERR_PARAM;
    if (dd->mode != 100) std::memset(&vcmG, 0, sizeof vcmG);
    vcmG.user = dd->user;
    uint8_t *saved_ram = dd->pRAM;
    uint32_t saved_size = dd->ui32RamSize;
    uint32_t r = 0;
    if (dd->mode == 300 || figure) {
        if (figure) *figure = 0;
        if (ram) {
            std::memset(ram, 0, size);
            mal_create(ram, size);
        } else if (dd->mode == 300 && !figure) {
            return upi_fail(UPI_ERR_PARAM);
        }
        uint32_t f = 0;
        vcmG.delta_pos = 0;
        if (ram) {
            r = _size_walk(&f, dd);
        } else {
            r = upi_get_required_ram(&f, dd);
        }
        if (figure) *figure = f;
    } else {
        std::memset(&upi_rs, 0, sizeof upi_rs);
        if (dd->mode != 100) {
            uint32_t need = 0;
            r = upi_get_required_ram(&need, dd);
            if (r == 0 && need > dd->ui32RamSize) {
                upi_trace("Delta: Not enough RAM, minimum required 0x%08x\n", need);
                r = upi_fail(UPI_ERR_NO_RAM);
            }
            vcmG.error = r;
        }
        if (r == 0) {
            std::memset(ram, 0, size);
            mal_create(ram, size);
            upi_rs.R = 1;
            vcmG.delta_pos = 0;
            r = _update_records(dd);
        }
    }
    dd->pRAM = saved_ram;
    dd->ui32RamSize = saved_size;
    return r;
}

uint32_t upi_update(upi_device_data *dd) {
    vcmG.delta_pos = 0;
    if (!dd || !dd->pRAM) return UPI_ERR_PARAM;
    return upi_run(dd, dd->pRAM, dd->ui32RamSize, nullptr);
}

namespace {
uint32_t _first_prefix(void *user, uint32_t *p) {
    std::memset(&vcmG, 0, sizeof vcmG);
    vcmG.user = user;
    uint8_t work[UPI_PREFIX_SIZE];
    return upi_read_header_prefix(user, p, work, 0);
}
uint32_t _first_header(upi_device_data *dd, uint32_t *out) {
    std::memset(&vcmG, 0, sizeof vcmG);
    vcmG.user = dd->user;
    uint8_t raw[UPI_HEADER_SIZE];
    if (upi_get_delta(dd->user, raw, 0, UPI_HEADER_SIZE)) return UPI_ERR_DECODE;
    for (uint32_t i = 0; i < UPI_HEADER_WORDS; i++) out[i] = le32(raw + 4 * i);
    return 0;
}
}  // namespace

uint32_t upi_get_delta_version(void *user, uint8_t *, uint32_t) {
    uint32_t p[12];
    if (_first_prefix(user, p)) {
        upi_trace("Delta: DI_GetDelta failed\n");
        return 0;
    }
    return p[H_VER];
}
uint32_t upi_get_scout_version(void *user, uint8_t *, uint32_t) {
    uint32_t p[12];
    if (_first_prefix(user, p)) {
        upi_trace("Delta: DI_GetDelta failed\n");
        return 0;
    }
    return p[H_SCOUT_VER];
}
uint32_t upi_get_old_size(upi_device_data *dd, uint32_t *out) {
    uint32_t h[UPI_HEADER_WORDS];
    if (_first_header(dd, h)) return UPI_ERR_DECODE;
    *out = h[H_OLD_SIZE];
    return 0;
}
uint32_t upi_get_new_size(upi_device_data *dd, uint32_t *out) {
    uint32_t h[UPI_HEADER_WORDS];
    if (_first_header(dd, h)) return UPI_ERR_DECODE;
    *out = h[H_NEW_SIZE];
    return 0;
}
uint32_t upi_delta_allows_temp_files(upi_device_data *dd, uint32_t *out) {
    uint32_t h[UPI_HEADER_WORDS];
    if (_first_header(dd, h)) return UPI_ERR_DECODE;
    *out = (h[H_RUNTYPE_FLAGS] >> 17) & 1;
    return 0;
}
uint32_t upi_get_buffer_geometry(upi_device_data *dd, uint32_t *sectors, uint32_t *sector_size) {
    uint32_t h[UPI_HEADER_WORDS];
    if (_first_header(dd, h)) return UPI_ERR_DECODE;
    *sectors = h[H_NUM_BUFFER_SECTORS];
    *sector_size = h[H_SECTOR_SIZE];
    return 0;
}

uint32_t upi_get_fs_partition_name(upi_device_data *dd, char *buffer, uint32_t capacity) {
    std::memset(&vcmG, 0, sizeof vcmG);
    vcmG.user = dd->user;
    uint8_t work[UPI_PREFIX_SIZE];
    uint32_t p[12];
    uint64_t pos = 0;
    for (int guard = 0; guard < 4096; guard++) {
        if (upi_read_header_prefix(dd->user, p, work, pos)) return UPI_ERR_GENERAL;
        if (p[H_RUNTYPE_FLAGS] & RT_NAME_TABLE) {
            uint8_t b[8];
            if (upi_get_delta(dd->user, b, pos + 0x30, 8)) return UPI_ERR_GENERAL;
            if (le32(b) != 1) {
                upi_trace("Delta: Delta is not one-partition PT_FS\n");
                return UPI_ERR_GENERAL;
            }
            uint32_t len = le32(b + 4);
            if (len + 1 > capacity || len > _record_length(p)) {
                upi_trace("Partition name is too large\n");
                return UPI_ERR_GENERAL;
            }
            if (upi_get_delta(dd->user, reinterpret_cast<uint8_t *>(buffer), pos + 0x38, len))
                return UPI_ERR_GENERAL;
            buffer[len] = 0;
            return 0;
        }
        uint64_t len = _record_length(p);
        if (len == 0) return UPI_ERR_GENERAL;
        pos += len;
    }
    return UPI_ERR_GENERAL;
}

void upi_progress_update() {
    upi_run_state &s = upi_rs;
    if (s.R == 0) s.R = 1;
    if (s.P == 0) s.P = 1;
    uint64_t unit = (s.T + 99) / 100;
    if (unit == 0) unit = 1;
    uint64_t w = s.W / unit;
    if (vcmG.section_sectors && s.T)
        w += ((uint64_t(s.H) * 50 / vcmG.section_sectors) * (vcmG.section_new_size / unit)) / 100;
    if (s.M > s.N) s.M = s.N;
    uint32_t op = vcmG.operation;
    uint64_t m = (op == 3 || s.N == 0) ? 0 : uint64_t(s.M) * 100 / s.N;
    uint64_t v = m / 5 + 4 * w / 5;
    uint64_t share = 100 / s.P, base = 0;
    if (op == 1 || op == 101) {
        v = m;
        if (s.scout) share /= 5;
    } else if (op == 3 || op == 100 || op == 5) {
        v = w;
        if (s.scout) {
            base = 20;
            share = share * 4 / 5;
        }
    }
    uint64_t percent = (s.D * share + base + v * share / 100 + uint64_t(s.RD) * 100) / s.R;
    if (percent > s.L) {
        const upi_port *p = upi_get_port();
        if (p->progress && !(vcmG.flags & 0x800))
            p->progress(vcmG.user, percent > 100 ? 100 : uint32_t(percent));
        s.L = uint32_t(percent);
    }
}
