// Writer of downloads into the package area: 32 KB chunks, the block that a
// chunk starts erased first.
#include <string.h>

#include "fota/agent/fota_agent.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_fota.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

struct Geometry {
    uint32_t block = 0, area = 0, chunk = 0;
};

int _geometry(Geometry &g) {
    return ovra_fota_base_partition_info_get_extended(FOTA_INDEX_PACKAGE, &g.block, &g.area, &g.chunk);
}

// Writes the whole chunk buffer at the context's offset.
int _flush(ovra_fota_write_ctx *ctx, const Geometry &g, int unlock_error, int write_error) {
    if (uint64_t(ctx->offset) + g.chunk > g.area) return write_error;
    fota_package_area_written();
    if (ctx->offset % g.block == 0 &&
        !ovra_fota_base_partition_block_unlock(FOTA_INDEX_PACKAGE, ctx->offset)) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error in block unlock %d", unlock_error);
        return unlock_error;
    }
    if (!ovra_fota_base_partition_data_write(FOTA_INDEX_PACKAGE, ctx->offset, ctx->block, g.chunk)) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Error in data write %d", write_error);
        return write_error;
    }
    return 0;
}

}  // namespace

extern "C" {

int ovra_fota_ftp_partition_info_get(uint32_t action, uint32_t *value0, uint32_t *value1, uint32_t *value2) {
    static const char *const names[] = {"block", "partition", "sub block"};
    if (action > 3) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "[%s] Error unknown action", __func__);
        return -1;
    }
    if (action < 3 && !value0) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "[%s] Error NULL %s ptr", __func__, names[action]);
        return -1;
    }
    if (action == 3 && (!value0 || !value1 || !value2)) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "[%s] Error NULL ptr: Block: 0x%x, Part: 0x%x, SubB: 0x%x", __func__,
                   unsigned(value0 != nullptr), unsigned(value1 != nullptr), unsigned(value2 != nullptr));
        return -1;
    }
    Geometry g;
    if (!_geometry(g)) return 0;
    const uint32_t values[] = {g.block, g.area, g.chunk};
    if (action < 3) {
        *value0 = values[action];
    } else {
        *value0 = g.block;
        *value1 = g.area;
        *value2 = g.chunk;
    }
    return 1;
}

int ovra_fota_ftp_write_partition(ovra_fota_write_ctx *ctx, const void *data, uint32_t length) {
    if (!ctx || !data || length == 0) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "ovra_fota_ftp_write_partition wrong pointer or length");
        return -1;
    }
    Geometry g;
    if (!_geometry(g)) return -23;
    const auto *in = static_cast<const uint8_t *>(data);
    if (!ctx->block) {
        if (!fota_base_malloc(g.chunk, reinterpret_cast<void **>(&ctx->block))) {
            ctx->block = nullptr;
            return -21;
        }
        memset(ctx->block, 0xFF, g.chunk);
        ctx->fill = 0;
        ctx->space = g.chunk;
    }
    while (length > 0) {
        if (length <= ctx->space) {
            memcpy(ctx->block + ctx->fill, in, length);
            ctx->fill += length;
            ctx->space -= length;
            break;
        }
        memcpy(ctx->block + ctx->fill, in, ctx->space);
        in += ctx->space;
        length -= ctx->space;
        ctx->fill += ctx->space;
        ctx->space = 0;
        if (int rc = _flush(ctx, g, -22, -23); rc != 0) return rc;
        memset(ctx->block, 0xFF, g.chunk);
        ctx->fill = 0;
        ctx->space = g.chunk;
        ctx->offset += g.chunk;
    }
    return 0;
}

int ovra_fota_ftp_write_last_block(ovra_fota_write_ctx *ctx) {
    if (!ctx) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "ovra_fota_ftp_write_last_block wrong pointer");
        return -1;
    }
    int rc = 0;
    if (ctx->block && ctx->fill > 0) {
        Geometry g;
        rc = _geometry(g) ? _flush(ctx, g, -24, -25) : -25;
        if (rc == 0) ctx->offset += g.chunk;
    }
    ovra_os_free(ctx->block);
    ctx->block = nullptr;
    ctx->fill = ctx->space = 0;
    return rc;
}

}  // extern "C"
