#include "lwm2m/agent/config/file_digest.h"

#include <mbedtls/sha256.h>
#include <stdio.h>
#include <string.h>

#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/config/carrier_config_internal.h"
#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/agent/util/agent_files.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

// The SHA-256 is mbed TLS's: this layer reaches no other library's headers.

namespace {

constexpr size_t piece = 2048;

#define FOTA_LOG(...) zavel_lwm2m_utils_log(__FILE__, __LINE__, TC_FOTA, TL_ERROR, __VA_ARGS__)

bool cipher_path(int agent, char *out, size_t size) {
    return carrier_files::config_path(agent, "CipherList", out, size);
}

// Hashes the open file: 0, or the failing step's code.
int hash_stream(EFS_FILE *f, int64_t size, uint8_t digest[32]) {
    auto *buf = static_cast<uint8_t *>(ovra_os_malloc(piece + 1));
    if (buf == nullptr) return -1;
    mbedtls_sha256_context ctx;
    mbedtls_sha256_init(&ctx);
    int rc = 0;
    if (mbedtls_sha256_starts_ret(&ctx, 0) != 0) {
        FOTA_LOG(" Sha Init error");
        rc = -1;
    }
    int64_t offset = 0;
    while (rc == 0) {
        memset(buf, 0, piece + 1);
        size_t got = efs_fread(buf, 1, piece, f);
        if (got > 0 && mbedtls_sha256_update_ret(&ctx, buf, got) != 0) {
            FOTA_LOG("SHA256 Update error");
            rc = -1;
            break;
        }
        offset += static_cast<int64_t>(got);
        if (got == 0 || offset >= size) break;
        if (efs_fseek(f, static_cast<long>(offset), EFS_SEEK_SET) != 0) {
            FOTA_LOG("fseek error");
            rc = -1;
        }
    }
    if (rc == 0) {
        memset(digest, 0, 32);
        if (mbedtls_sha256_finish_ret(&ctx, digest) != 0) {
            FOTA_LOG("SHA256 Final error");
            rc = -1;
        }
    }
    mbedtls_sha256_free(&ctx);
    ovra_os_free(buf);
    return rc;
}

}  // namespace

int zavel_lwm2m_utils_cipher_read_mode(int agent, uint32_t *mode) {
    if (!zavel_lwm2m_carrier_config_check_agent_id(agent, 0) || mode == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Bad arguments");
        return -2;
    }
    *mode = 0;
    char path[carrier_files::path_size];
    if (!cipher_path(agent, path, sizeof path)) return 0;
    zavel_lwm2m_generic_data data{};
    int rc = carrier_files::read_whole(path, &data);
    if (rc == -102) {
        ZAVEL_LOG(TL_ERROR, "Not enough heap space");
        return -1;
    }
    // A short, empty or unreadable file is the default mode, as a missing one.
    if (rc == 0 && data.size >= 4)
        *mode = static_cast<uint32_t>(data.bytes[0]) | static_cast<uint32_t>(data.bytes[1]) << 8 |
                static_cast<uint32_t>(data.bytes[2]) << 16 | static_cast<uint32_t>(data.bytes[3]) << 24;
    zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &data);
    return 0;
}

int zavel_lwm2m_utils_cipher_get_mode(int agent, uint32_t *mode) {
    if (!zavel_lwm2m_carrier_config_check_agent_id(agent, 0) || mode == nullptr) {
        ZAVEL_LOG(TL_ERROR, "Bad arguments");
        return -2;
    }
    if (zavel_lwm2m_utils_cipher_read_mode(agent, mode) != 0) {
        ZAVEL_LOG(TL_ERROR, "Failed retrieving mode");
        return -1;
    }
    return 0;
}

int zavel_lwm2m_utils_cipher_store_mode(int agent, uint32_t mode) {
    int rc = 0;
    char path[carrier_files::path_size];
    if (!zavel_lwm2m_carrier_config_check_agent_id(agent, 0)) {
        ZAVEL_LOG(TL_ERROR, " failed to fecth customization ");
        rc = -1;
    } else if (!cipher_path(agent, path, sizeof path) || !carrier_files::make_config_dir(agent)) {
        rc = -1;
    } else {
        uint8_t bytes[4] = {static_cast<uint8_t>(mode), static_cast<uint8_t>(mode >> 8),
                            static_cast<uint8_t>(mode >> 16), static_cast<uint8_t>(mode >> 24)};
        ZAVEL_LOG(TL_ERROR, "data is %d, size is %d", bytes[0], 4);
        // Replaced in one step: a cut keeps the old mode, never none.
        rc = carrier_files::write_whole(path, bytes, sizeof bytes);
        if (rc == -1) ZAVEL_LOG(TL_ERROR, "Failed writing mode file");
    }
    if (rc != 0) ZAVEL_LOG(TL_ERROR, "CIPHER CFG store failed. RES %d", rc);
    return rc;
}

int zavel_lwm2m_utils_cipher_store(const void *request) {
    if (request == nullptr) return -2;
    uint32_t words[2];
    memcpy(words, request, sizeof words);
    return zavel_lwm2m_utils_cipher_store_mode(zavel_lwm2m_init_get_task_agent_id(nullptr), words[1]);
}

int zavel_lwm2m_utils_file_calc_SHA256(const char *path, uint8_t digest[32]) {
    if (path == nullptr || digest == nullptr) {
        FOTA_LOG("zavel_lwm2m_utils_file_calc_SHA256 error %d", -2);
        return -2;
    }
    int64_t size = zavel_lwm2m_utils_files_get_size(path);
    EFS_FILE *f = size < 0 ? nullptr : efs_fopen(path, "r");
    if (f == nullptr) {
        FOTA_LOG("zavel_lwm2m_utils_file_calc_SHA256 error %d", -1);
        return -1;
    }
    int rc = hash_stream(f, size, digest);
    if (efs_fclose(f) != 0) {
        FOTA_LOG("Close file error");
        rc = -1;
    }
    if (rc != 0) FOTA_LOG("zavel_lwm2m_utils_file_calc_SHA256 error %d", rc);
    return rc;
}

int zavel_lwm2m_utils_file_cmp_SHA256(const uint8_t *a, const uint8_t *b, uint8_t *equal) {
    if (a == nullptr || b == nullptr || equal == nullptr) {
        FOTA_LOG("zavel_lwm2m_utils_file_cmp_SHA256 error %d", -2);
        return -2;
    }
    *equal = 1;
    for (int i = 0; i < 32; i++) {
        if (a[i] != b[i]) {
            *equal = 0;
            break;
        }
    }
    return 0;
}

int zavel_lwm2m_utils_calc_SHA256(const uint8_t *bytes, size_t length, char *out) {
    if (out == nullptr || bytes == nullptr) return -1;
    uint8_t sum[32];
    if (mbedtls_sha256_ret(bytes, length, sum, 0) != 0) return -1;
    for (int i = 0; i < 32; i++) snprintf(out + 2 * i, 3, "%02x", sum[i]);
    return 0;
}
