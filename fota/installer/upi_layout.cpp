// Names of the record header's words and the dump of a header.
#include "fota/installer/upi_layout.h"

#include <cstdio>
#include <cstring>

const char *const upi_header_names[UPI_HEADER_WORDS] = {"delta_sig",
                                                        "delta_size",
                                                        "ver",
                                                        "scout_ver",
                                                        "flags",
                                                        "runtype_flags",
                                                        "delta_sizeH",
                                                        "reserved7",
                                                        "reserved8",
                                                        "dwNumOfBufferSectors",
                                                        "sector_size",
                                                        "ram_size",
                                                        "dwNumOfExcludes",
                                                        "dwNumOfFrags",
                                                        "dwNumOfInnrBufferSectors",
                                                        "oldOffset",
                                                        "newOffset",
                                                        "oldSize",
                                                        "newSize",
                                                        "page_size",
                                                        "z_del_sz",
                                                        "to_z_sz",
                                                        "del_sig",
                                                        "bg_ram_use",
                                                        "vm_only_ram_use"};

namespace {

const char *const _dump_hex[] = {"delta_sig",     "ver",         "scout_ver",      "flags",
                                 "runtype_flags", "sector_size", "page_size",      "ram_size",
                                 "del_sig",       "bg_ram_use",  "vm_only_ram_use"};
const char *const _dump_dec[] = {"delta_size",      "delta_sizeH",  "dwNumOfBufferSectors",
                                 "dwNumOfExcludes", "dwNumOfFrags", "dwNumOfInnrBufferSectors",
                                 "oldOffset",       "newOffset",    "oldSize",
                                 "newSize",         "z_del_sz",     "to_z_sz"};

uint32_t _field(const uint32_t *h, const char *name) {
    for (uint32_t i = 0; i < UPI_HEADER_WORDS; i++)
        if (std::strcmp(upi_header_names[i], name) == 0) return h[i];
    return 0;
}

}  // namespace

void upi_dump_header(const uint32_t *h, void (*line)(void *ctx, const char *text), void *ctx) {
    char text[160];
    for (const char *n : _dump_hex) {
        std::snprintf(text, sizeof text, "Delta: Delta Info: %s - 0x%x\n", n, _field(h, n));
        line(ctx, text);
    }
    for (const char *n : _dump_dec) {
        std::snprintf(text, sizeof text, "Delta: Delta Info: %s - %d\n", n, int(_field(h, n)));
        line(ctx, text);
    }
}
