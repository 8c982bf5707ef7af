// File updates in processes of their own: the count the port allows, the
// numbers of the argument vector, and the process entry that builds one file.
#include <cstring>

#include "fota/installer/upi_fs.h"
#include "fota/installer/upi_journal.h"

constexpr uint32_t kMaxProcesses = 32;

uint32_t upi_fs_check_max_processes(uint32_t *count, uint32_t operation) {
    const upi_port *p = upi_get_port();
    *count = p->get_max_num_process ? p->get_max_num_process(vcmG.user) : 0;
    if (vcmG.flags & F_TRACE_FILES) upi_trace("Delta: DI_GetMaxNumProcess returned %d\n", int(*count));
    uint32_t low = operation == 5 ? 1 : 0;
    if (*count > kMaxProcesses || *count < low) {
        upi_trace("Delta: Error: Maximum number of processes must be between %d and %d for this run\n",
                  int(low), int(kMaxProcesses));
        return UPI_ERR_DECODE;
    }
    return 0;
}

void upi_fs_i64_text(int64_t v, char *out, uint32_t base) {
    char digits[72];
    int n = 0;
    uint64_t u = v < 0 ? 0 - uint64_t(v) : uint64_t(v);
    do {
        uint32_t d = uint32_t(u % base);
        digits[n++] = char(d < 10 ? '0' + d : 'a' + d - 10);
        u /= base;
    } while (u);
    if (v < 0) *out++ = '-';
    while (n) *out++ = digits[--n];
    *out = 0;
}

int64_t upi_fs_text_i64(const char *text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
    bool neg = *text == '-';
    if (*text == '-' || *text == '+') text++;
    uint64_t v = 0;
    while (*text >= '0' && *text <= '9') v = v * 10 + uint64_t(*text++ - '0');
    return neg ? int64_t(0 - v) : int64_t(v);
}

namespace {
struct proc_slot {
    uint64_t disk, ram;
    uint32_t *work;
    uint32_t result;
};
struct proc_table {
    uint32_t running, max_used, allowed;
    uint64_t ram_free;
    proc_slot slots[kMaxProcesses];
    int64_t handles[kMaxProcesses];
    uint32_t first_error;
} P;

const char *const kCaller[] = {"INIT", "USER", "INIT-RECOVERY", "INIT-RECOVERY-CRITICAL", "POSTUPDATE"};
const char *const kKind[] = {"COPY", "UPDATE", "INSERT"};
const char *const kState[] = {"NONE", "PROGRESS", "DONE_SUCCESS", "DONE_FAILURE"};

uint32_t *_work(uint32_t index) {
    uint32_t nd = fs_count(FS_NUM_DIFF), nc = fs_count(FS_NUM_COPY);
    return index < nd + nc ? &upi_fs.files[index].work : &upi_fs.installs[index - nd - nc].work;
}

void _set(uint32_t *work, uint32_t state, uint32_t result) {
    *work = (*work & FS_IN_PLACE) | state | (result & 0xFF) << 24;
}

// Free space of the target file system less what running processes hold.
uint64_t _free_space() {
    uint64_t free = 0;
    if (fs_free_space(upi_fs.tgt.buf, &free)) free = 0;
    for (uint32_t i = 0; i < P.running; i++) {
        if (P.slots[i].disk > free) {
            upi_trace("overflow calculating free disk space, proc %d mem_size %lu cur_free_space %llu\n",
                      int(i), static_cast<unsigned long>(P.slots[i].disk),
                      static_cast<unsigned long long>(free));
            return 0;
        }
        free -= P.slots[i].disk;
    }
    return free;
}

// Waits for one process and retires its slot.
uint32_t _wait_one() {
    const upi_port *p = upi_get_port();
    for (int attempt = 0; attempt < 20; attempt++) {
        int64_t done = -1;
        uint32_t result = 0;
        if (!p->wait_for_process || p->wait_for_process(vcmG.user, P.handles, P.running, &done, &result))
            break;
        if (vcmG.flags & F_TRACE_FILES)
            upi_trace("after DI_WaitForProcess. proc_handle=0x%x, num_proc=0x%x, proc_ret=0x%x",
                      unsigned(done), P.running, result);
        for (uint32_t i = 0; i < P.running; i++) {
            if (P.handles[i] != done) continue;
            if (vcmG.flags & F_TRACE_FILES) upi_trace("done with process 0x%x", unsigned(done));
            proc_slot s = P.slots[i];
            P.ram_free += s.ram;
            _set(s.work, result ? FS_DONE_FAILURE : FS_DONE_SUCCESS, result);
            if (result && !P.first_error) P.first_error = UPI_ERR_GENERAL;
            for (uint32_t k = i + 1; k < P.running; k++) {
                P.slots[k - 1] = P.slots[k];
                P.handles[k - 1] = P.handles[k];
            }
            P.running--;
            return result ? P.first_error : 0;
        }
    }
    upi_trace("Error in waiting for process\n");
    return UPI_ERR_DECODE;
}
}  // namespace

void upi_fs_processes_reset(uint64_t ram, uint32_t allowed) {
    std::memset(&P, 0, sizeof P);
    P.ram_free = ram;
    P.allowed = allowed;
}

uint32_t upi_fs_max_used() {
    return P.max_used;
}

uint32_t upi_fs_wait_all() {
    upi_trace("Waiting for all processes to exit...\n");
    uint32_t first = 0;
    while (P.running) {
        uint32_t r = _wait_one();
        if (r && !first) first = r;
        if (r == UPI_ERR_DECODE) break;
    }
    return first ? first : P.first_error;
}

namespace {
// Texts of the argument vector; each checked when the tables were read.
struct vector16 {
    char numbers[11][24];
    const char *argv[16];
};

uint32_t _start(uint32_t index, uint32_t *work, uint64_t ram, bool in_place) {
    fs_state &s = upi_fs;
    uint32_t nd = fs_count(FS_NUM_DIFF), nc = fs_count(FS_NUM_COPY);
    bool insert = index >= nd + nc;
    const fs_file_entry *f = insert ? nullptr : &s.files[index];
    const fs_install_entry *in = insert ? &s.installs[index - nd - nc] : nullptr;
    uint64_t tgt = fs_size(insert ? in->size_flags : f->size_flags);
    uint64_t src = insert ? in->data_len : tgt - uint64_t(f->size_change);
    uint32_t r = fs_path_set(&s.tgt, insert ? in->name : f->target);
    if (!r && !insert) r = fs_path_set(&s.src, f->source);
    if (r) return r;
    vector16 v;
    const int64_t nums[11] = {insert ? 1 : 0,
                              insert ? 0 : int64_t(f->size_flags & FS_SAME_NAME),
                              int64_t(vcmG.delta_pos + (insert ? in->delta_pos : f->delta_pos)),
                              int64_t(src),
                              int64_t(tgt),
                              insert ? 0 : f->src_crc,
                              insert ? in->crc : f->tgt_crc,
                              vcmG.sector_size,
                              vcmG.little_endian,
                              vcmG.flags,
                              in_place ? vcmG.run_flags & ~RT_NO_BACKUP : vcmG.run_flags | RT_NO_BACKUP};
    for (int i = 0; i < 11; i++) upi_fs_i64_text(nums[i], v.numbers[i], 10);
    const char *attr = insert ? in->attr : f->attr;
    const char *head[5] = {"build_file", insert ? "null" : s.src.buf, s.tgt.buf, s.tmp.buf,
                           attr ? attr : "null"};
    for (int i = 0; i < 5; i++) v.argv[i] = head[i];
    for (int i = 0; i < 11; i++) v.argv[5 + i] = v.numbers[i];
    uint64_t disk = in_place ? (tgt > src ? tgt - src : 0) : tgt;
    P.ram_free -= ram;
    P.slots[P.running] = {disk, ram, work, 0};
    if (vcmG.flags & F_TRACE_FILES) {
        upi_trace("Update of file %s. InPlace: %x\n", s.tgt.buf, in_place ? 1u : 0u);
        upi_trace("\nNow run %d processes\n", int(P.running + 1));
    }
    const upi_port *p = upi_get_port();
    int64_t handle = -1;
    if (p->run_process) p->run_process(vcmG.user, 16, v.argv, &handle);
    if (vcmG.flags & F_TRACE_FILES)
        upi_trace("DI_RunProcess for file %s returned handle=0x%x\n", s.tgt.buf, unsigned(handle));
    if (handle == 0 || handle == -1) {
        upi_trace("DI_RunProcess failed for file %s\n", s.tgt.buf);
        P.ram_free += ram;
        return UPI_ERR_GENERAL;
    }
    P.handles[P.running++] = handle;
    if (P.running > P.max_used) P.max_used = P.running;
    _set(work, FS_PROGRESS, 0);
    if (in_place) *work |= FS_IN_PLACE;
    return 0;
}

// RAM a process takes for its file: the larger of the two figures a file
// delta record gives (its first 16 bits and its RAM field).
uint32_t _ram_need(uint32_t index, uint64_t *need) {
    fs_state &s = upi_fs;
    uint32_t nd = fs_count(FS_NUM_DIFF), nc = fs_count(FS_NUM_COPY);
    *need = 0;
    if (index >= nd + nc) {
        const fs_install_entry &e = s.installs[index - nd - nc];
        if ((vcmG.run_flags & RT_STORED) || !fs_size(e.size_flags)) return 0;
        upi_stream st{};
        upi_stream_init(&st, uint32_t(e.delta_pos), uint32_t(e.data_len));
        st.kind = UPI_STREAM_LZMA;
        uint32_t ram = 0, r = upi_stream_open_lzma(&st, false, true, &ram);
        *need = uint64_t(ram) + 0x10000;
        return r;
    }
    uint8_t rec[16];
    uint32_t r = fs_delta(rec, s.files[index].delta_pos, 16);
    if (r) return upi_fail(r);
    uint32_t a = rec[0] | rec[1] << 8, b = rec[12] | rec[13] << 8;
    *need = (uint64_t(a > b ? a : b) + 1) * 0x10000;
    return 0;
}
}  // namespace

uint32_t upi_fs_process_file(uint32_t index, uint32_t caller) {
    fs_state &s = upi_fs;
    uint32_t nd = fs_count(FS_NUM_DIFF), nc = fs_count(FS_NUM_COPY);
    uint32_t kind = index < nd ? 1 : index < nd + nc ? 0 : 2;
    uint32_t *work = _work(index);
    const fs_file_entry *f = kind == 2 ? nullptr : &s.files[index];
    if (vcmG.flags & 0x1000000u)
        upi_trace("Delta: Retrieve caller=%-10s type=%-6s state=%-12s %s %s\n", kCaller[caller], kKind[kind],
                  kState[*work & 3], s.recovery ? "(RECOVERY)" : "",
                  f ? f->target : s.installs[index - nd - nc].name);
    if ((*work & 3) == FS_DONE_SUCCESS) return 0;
    if ((*work & 3) == FS_DONE_FAILURE) _set(work, FS_NONE, 0);
    uint32_t r = 0;
    if (kind == 0) {
        if ((r = fs_path_set(&s.tgt, f->target)) || (r = fs_path_set(&s.src, f->source))) return r;
        if (!(f->size_flags & FS_SAME_NAME)) r = fs_move(s.src.buf, s.tgt.buf, s.recovery);
        if (!r) r = fs_set_attributes(s.tgt.buf, f->attr);
        _set(work, r ? FS_DONE_FAILURE : FS_DONE_SUCCESS, r);
        return r;
    }
    uint64_t need = 0;
    uint64_t saved = s.pos;
    if ((r = _ram_need(index, &need))) return r;
    s.pos = saved;
    uint64_t tgt = fs_size(kind == 2 ? s.installs[index - nd - nc].size_flags : f->size_flags);
    uint64_t src = kind == 2 ? 0 : tgt - uint64_t(f->size_change);
    while ((*work & 3) == FS_NONE) {
        uint64_t free = _free_space();
        if (tgt <= free && P.running < P.allowed && P.ram_free > need)
            return _start(index, work, need, false);
        if (P.running == 0) {
            if (kind == 1 && (tgt <= src || tgt - src <= free)) return _start(index, work, 0, true);
            if ((r = fs_path_set(&s.tgt, kind == 2 ? s.installs[index - nd - nc].name : f->target))) return r;
            upi_trace("Delta: Error, not enough space to update %s, needed 0x%x have 0x%x\n", s.tgt.buf,
                      unsigned(tgt - src), unsigned(free));
            return UPI_ERR_NO_SPACE;
        }
        r = _wait_one();
        if (r && caller == FS_CALLER_INIT) return r;
        uint32_t count = 0;
        if ((r = upi_fs_check_max_processes(&count, s.op))) return r;
        P.allowed = count;
    }
    return 0;
}

uint32_t upi_fs_build_file(void *user, int argc, const char *const *argv, uint8_t *ram, uint32_t ram_size) {
    if (argc < 1 || std::strcmp(argv[0], "build_file") != 0 || argc < 16) {
        upi_trace("Delta: Error: Illegal call for handle process request");
        return UPI_ERR_DECODE;
    }
    std::memset(&vcmG, 0, sizeof vcmG);
    fs_state &s = upi_fs;
    std::memset(&s, 0, sizeof s);
    s.h_src = s.h_tgt = s.h_work = -1;
    vcmG.user = user;
    int64_t n[11];
    for (int i = 0; i < 11; i++) n[i] = upi_fs_text_i64(argv[5 + i]);
    vcmG.sector_size = uint32_t(n[7]);
    vcmG.little_endian = uint8_t(n[8]);
    vcmG.flags = 0x800 | (uint32_t(n[9]) & 0x7FFFF00u);
    vcmG.run_flags = uint32_t(n[10]);
    vcmG.compression_mode = 1;
    vcmG.delta_read = upi_delta_read32;
    s.h[H_RUNTYPE_FLAGS] = vcmG.run_flags;
    s.free_space = 0x7FFFFFFF;
    mal_create(ram, ram_size);
    uint32_t r = 0;
    if ((r = fs_path_root(&s.src, "")) || (r = fs_path_root(&s.tgt, "")) ||
        (r = fs_path_root(&s.tmp, argv[3])) || (r = fs_path_set(&s.tgt, argv[2])))
        return r;
    const char *attr = std::strcmp(argv[4], "null") ? argv[4] : nullptr;
    uint64_t tgt = uint64_t(n[4]);
    if (n[0]) {
        fs_install_entry e{};
        e.size_flags = tgt << 2;
        e.delta_pos = uint64_t(n[2]);
        e.data_len = uint64_t(n[3]);
        e.name = argv[2];
        r = upi_fs_install_file(&e, false);
    } else {
        fs_file_entry e{};
        e.size_flags = tgt << 2 | (n[1] ? FS_SAME_NAME : 0);
        e.size_change = int64_t(tgt) - n[3];
        e.delta_pos = uint64_t(n[2]);
        e.target = argv[2];
        e.source = argv[1];
        e.src_crc = uint32_t(n[5]);
        e.tgt_crc = uint32_t(n[6]);
        r = upi_fs_update_file(&e, false);
    }
    // The file's own result, then its attributes' (not a failure code
    // after a file that succeeded).
    if (!r && attr) {
        if ((r = fs_path_set(&s.tgt, argv[2]))) return r;
        r = fs_set_attributes(s.tgt.buf, attr);
    }
    return r;
}
