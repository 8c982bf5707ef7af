// Block writer of the update partition.
#include <string.h>

#include "ovra/ovra_fota.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/flash/flash.h"

namespace {

int _geometry(flash_info &info) {
    return flash_partition_info(FLASH_UPDATE_PARTITION, &info) == 0 && info.block_size > 0 ? 1 : 0;
}

// Writes the whole block buffer at the context's offset.
int _flush(ovra_fota_write_ctx *ctx, const flash_info &info, int unlock_error, int write_error) {
    if (uint64_t(ctx->offset) + info.block_size > uint64_t(info.block_size) * info.block_count)
        return write_error;
    if (ctx->offset % info.block_size == 0 && flash_unlock_block(FLASH_UPDATE_PARTITION, ctx->offset) != 0)
        return unlock_error;
    if (flash_write(FLASH_UPDATE_PARTITION, ctx->offset, ctx->block, info.block_size) != 0)
        return write_error;
    return 0;
}

}  // namespace

extern "C" {

int ovra_fota_ftp_partition_info_get(uint32_t action, uint32_t *value0, uint32_t *value1, uint32_t *value2) {
    flash_info info{};
    switch (action) {
        case 0:
        case 1:
            if (!value1 && !value0) return -1;
            break;
        case 2:
            if (!value0) return -1;
            break;
        case 3:
            if (!value0 || !value1 || !value2) return -1;
            break;
        default:
            OVRA_TRACE(TC_FOTA, TL_ERROR, "[%s] Error unknown action", __func__);
            return -1;
    }
    if (!_geometry(info)) return -1;
    const uint32_t size = info.block_size * info.block_count;
    if (action == 0) *(value1 ? value1 : value0) = info.block_count;
    if (action == 1) *(value2 ? value2 : value0) = size;
    if (action == 2) *value0 = info.block_size;
    if (action == 3) {
        *value0 = info.block_size;
        *value1 = info.block_count;
        *value2 = size;
    }
    return 1;
}

int ovra_fota_ftp_write_partition(ovra_fota_write_ctx *ctx, const void *data, uint32_t length) {
    if (!ctx || !data || length == 0) return -1;
    flash_info info{};
    if (!_geometry(info)) return -23;
    const auto *in = static_cast<const uint8_t *>(data);
    while (length > 0) {
        if (!ctx->block) {
            ctx->block = static_cast<uint8_t *>(ovra_os_malloc(info.block_size));
            if (!ctx->block) return -21;
            memset(ctx->block, 0xFF, info.block_size);
            ctx->fill = 0;
            ctx->space = info.block_size;
        }
        if (ctx->space == 0) {
            // A full block goes out only now that more data follows.
            int rc = _flush(ctx, info, -22, -23);
            if (rc != 0) return rc;
            ctx->offset += info.block_size;
            memset(ctx->block, 0xFF, info.block_size);
            ctx->fill = 0;
            ctx->space = info.block_size;
        }
        uint32_t n = length < ctx->space ? length : ctx->space;
        memcpy(ctx->block + ctx->fill, in, n);
        ctx->fill += n;
        ctx->space -= n;
        in += n;
        length -= n;
    }
    return 0;
}

int ovra_fota_ftp_write_last_block(ovra_fota_write_ctx *ctx) {
    if (!ctx) return -1;
    int rc = 0;
    if (ctx->block && ctx->fill > 0) {
        flash_info info{};
        rc = _geometry(info) ? _flush(ctx, info, -24, -25) : -25;
        if (rc == 0) ctx->offset += info.block_size;
    }
    ovra_os_free(ctx->block);
    ctx->block = nullptr;
    ctx->fill = ctx->space = 0;
    return rc;
}

}  // extern "C"
