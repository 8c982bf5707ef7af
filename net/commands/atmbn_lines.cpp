// Lines of the #MBNMCFG commands for one modem configuration entry.
#include <stdio.h>
#include <string.h>

#include "net/commands/atbcchlock.h"

namespace {

// Appends to buffer[used..size): what fits, always terminated; the new length.
size_t _append(char *buffer, size_t size, size_t used, const char *text) {
    if (used + 1 >= size) return used;
    int n = snprintf(buffer + used, size - used, "%s", text);
    if (n < 0) return used;
    size_t added = size_t(n) < size - used ? size_t(n) : size - used - 1;
    return used + added;
}

}  // namespace

extern "C" {

void atmbn_build_cfg_list(const OVRA_PDC_MBN_ENTRY *entry, int index, size_t size, char *buffer) {
    if (!buffer || size == 0) return;
    buffer[0] = '\0';
    if (!entry) return;
    char part[32];
    size_t used = 0;
    snprintf(part, sizeof part, "#MBNMCFGLIST: %d,", index);
    used = _append(buffer, size, used, part);
    snprintf(part, sizeof part, "%d,%d,", (int)entry->active, (int)entry->pending);
    used = _append(buffer, size, used, part);
    // The name only when it fits whole; a lone ',' keeps the field.
    if (entry->desc && used + strlen(entry->desc) + 1 < size) {
        used = _append(buffer, size, used, entry->desc);
        used = _append(buffer, size, used, ",");
    } else {
        used = _append(buffer, size, used, ",");
    }
    if (size - used >= 12) {
        snprintf(part, sizeof part, "0x%08X,", (unsigned)entry->version);
        used = _append(buffer, size, used, part);
    }
    for (uint32_t i = 0; entry->id && i < entry->id_len && size - used >= 3; ++i) {
        snprintf(part, sizeof part, "%02X", entry->id[i]);
        used = _append(buffer, size, used, part);
    }
}

void atmbn_format_entry(int index, const OVRA_PDC_MBN_ENTRY *entry, char *buffer) {
    if (!entry || !buffer) return;
    sprintf(buffer, "#MBNMCFG: %d,%d,%d,%s", index, (int)entry->active, (int)entry->pending,
            entry->desc ? entry->desc : "");
}

}  // extern "C"
