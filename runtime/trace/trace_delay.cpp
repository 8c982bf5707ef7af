#include "runtime/trace/trace_delay.h"

#include "ovra/ovra_fs.h"

trace_delay_text trace_delay_file_read(void) {
    trace_delay_text text{{0, 0}, 0};
    int fd = ovra_fs_open("/trace_delay", OVRA_FS_O_RDONLY, 0);
    if (fd < 0) return text;
    int n = ovra_fs_read(fd, text.bytes, sizeof text.bytes);
    ovra_fs_close(fd);
    text.length = n > 0 ? static_cast<size_t>(n) : 0;
    return text;
}
