// Host stand-ins for the few platform calls that the LwM2M core's
// serializers reach, so that the fuzz targets link the core sources alone.
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

extern "C" {
// Backs the core's memory calls with the C heap, drops its trace output and makes its file calls
// fail, keeping no state of its own between inputs. A request for zero bytes becomes one byte,
// since malloc(0) may return null and look like a failed allocation.
void *ovra_os_malloc(size_t size) {
    return malloc(size ? size : 1);
}
void *ovra_os_calloc(size_t size) {
    return calloc(1, size ? size : 1);
}
ovra_os_result ovra_os_free(void *block) {
    free(block);
    return 0;
}
// The copy comes from the same C heap, so ovra_os_free can release it.
char *ovra_strdup(const char *text) {
    return text ? strdup(text) : nullptr;
}
int ovra_trace_emit(const char *, int, int, int, const char *, ...) {
    return 0;
}
}

// From here on the file calls report failure or a null directory, so no input can leave a file
// behind for the next.
int efs_stat(const char *, struct efs_stat *) {
    return -1;
}
int efs_open(const char *, int, int) {
    return -1;
}
int efs_close(int) {
    return -1;
}
long efs_read(int, void *, size_t) {
    return -1;
}
long efs_write(int, const void *, size_t) {
    return -1;
}
int efs_replace(const char *, const void *, size_t, int) {
    return -1;
}
int efs_unlink(const char *) {
    return -1;
}
int efs_mkdir(const char *, int) {
    return -1;
}
int efs_rmdir(const char *) {
    return -1;
}
int efs_rename(const char *, const char *) {
    return -1;
}
EFSDIR *efs_opendir(const char *) {
    return nullptr;
}
struct efs_dirent *efs_readdir(EFSDIR *) {
    return nullptr;
}
int efs_closedir(EFSDIR *) {
    return -1;
}
