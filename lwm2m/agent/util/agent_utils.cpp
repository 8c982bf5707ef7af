#include "lwm2m/agent/util/agent_utils.h"

#include <mbedtls/sha256.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_rtc.h"
#include "ovra/ovra_trace.h"

struct zavel_lwm2m_sha256 {
    mbedtls_sha256_context ctx;
};

int zavel_lwm2m_utils_copy_string(char *dst, const char *src, size_t n) {
    if (dst == nullptr || src == nullptr) return -2;
    size_t len = strnlen(src, n);
    memcpy(dst, src, len);
    memset(dst + len, 0, n - len + 1);
    return 0;
}

int zavel_lwm2m_utils_split_list(const char *text, int max, uint64_t *out) {
    if (text == nullptr || out == nullptr) return 0;
    size_t len = strnlen(text, 256);
    // Positions are 8-bit in the stored format: a longer text would wrap.
    if (len > 255) {
        ZAVEL_LOG(TL_ERROR, "List too long");
        return 0;
    }
    int count = 0;
    size_t seg = 0;
    while (count < max && seg < len) {
        const char *close = strchr(text + seg, ')');
        if (close == nullptr) break;
        size_t end = static_cast<size_t>(close - text);
        if (end == seg) break;
        size_t start = end;
        while (start > seg + 1 && text[start - 1] >= '0' && text[start - 1] <= '9') start--;
        if (end - start >= 32) break;
        char number[32];
        memcpy(number, text + start, end - start);
        number[end - start] = '\0';
        out[count++] = strtoull(number, nullptr, 10);
        seg = end + 1;
        if (seg >= len - 1) break;
    }
    return count;
}

int zavel_lwm2m_utils_memset(void *dst, size_t len, uint8_t value) {
    if (dst) memset(dst, value, len);
    return 0;
}

uint32_t zavel_lwm2m_utils_block_size(uint32_t total, uint32_t block) {
    if (block == 0) return 0;
    uint32_t size = ((static_cast<uint64_t>(total) * 4 / 100) | (block - 1)) + 1;
    return size < 3 * block ? 3 * block : size;
}

int zavel_lwm2m_utils_tmr_start(ovra_os_tmr *timer, uint32_t ms, ovra_os_tmr_cb callback, void *argument) {
    if (timer == nullptr) return -1;
    ovra_os_attr attr = nullptr;
    if (ovra_os_tmr_setAttrItem(&attr, 5, OVRA_OS_ATTR_CREATE, OVRA_OS_TMR_ATTR_CALLBACK,
                                OVRA_OS_TMR_ATTR_ARGUMENT, OVRA_OS_TMR_ATTR_TICKS, OVRA_OS_TMR_ATTR_PERIODIC,
                                OVRA_V(0), OVRA_V(callback), OVRA_V(argument), OVRA_V(ovra_os_ms2ticks(ms)),
                                OVRA_V(0)) != OVRA_OS_SUCCESS)
        return -1;
    ovra_os_tmr t = nullptr;
    if (ovra_os_tmr_init(&t, &attr) != OVRA_OS_SUCCESS) {
        ovra_os_tmr_setAttrItem(&attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        return -1;
    }
    if (ovra_os_tmr_start(t) != OVRA_OS_SUCCESS) {
        ovra_os_tmr_deinit(t);
        return -1;
    }
    *timer = t;
    return 0;
}

int zavel_lwm2m_utils_tmr_restart(ovra_os_tmr timer) {
    return ovra_os_tmr_start(timer) == OVRA_OS_SUCCESS ? 0 : -1;
}

int zavel_lwm2m_utils_tmr_delete(ovra_os_tmr timer) {
    ovra_os_tmr_stop(timer);
    return ovra_os_tmr_deinit(timer) == OVRA_OS_SUCCESS ? 0 : -1;
}

zavel_lwm2m_sha256 *zavel_lwm2m_utils_sha256_create(void) {
    auto *s = static_cast<zavel_lwm2m_sha256 *>(ovra_os_calloc(sizeof(zavel_lwm2m_sha256)));
    if (s == nullptr) return nullptr;
    mbedtls_sha256_init(&s->ctx);
    if (mbedtls_sha256_starts_ret(&s->ctx, 0) != 0) {
        mbedtls_sha256_free(&s->ctx);
        ovra_os_free(s);
        return nullptr;
    }
    return s;
}

int zavel_lwm2m_utils_sha256_update(zavel_lwm2m_sha256 *ctx, const void *data, size_t len) {
    if (ctx == nullptr || (data == nullptr && len > 0)) return -1;
    if (len == 0) return 0;
    return mbedtls_sha256_update_ret(&ctx->ctx, static_cast<const unsigned char *>(data), len) == 0 ? 0 : -1;
}

int zavel_lwm2m_utils_sha256_finish(zavel_lwm2m_sha256 *ctx, char *digest, size_t size) {
    if (ctx == nullptr) return -1;
    int rc = -1;
    unsigned char sum[32];
    if (digest != nullptr && size == 65 && mbedtls_sha256_finish_ret(&ctx->ctx, sum) == 0) {
        for (int i = 0; i < 32; i++) snprintf(digest + 2 * i, 3, "%02x", sum[i]);
        rc = 65;
    }
    mbedtls_sha256_free(&ctx->ctx);
    ovra_os_free(ctx);
    return rc;
}

int zavel_lwm2m_utils_concurrency_sem_init(const char *file, int line, ovra_os_sem *sem, uint32_t word,
                                           const char *name) {
    if (sem == nullptr || word == 0 || name == nullptr || strlen(name) >= 20) return -2;
    if (*sem != nullptr) return 0;
    ovra_os_attr attr = nullptr;
    ovra_os_result r = ovra_os_sem_setAttrItem(&attr, 4, OVRA_OS_ATTR_CREATE, OVRA_OS_SEM_ATTR_KIND,
                                               OVRA_OS_SEM_ATTR_INITIAL, OVRA_OS_ATTR_NAME, OVRA_V(0),
                                               OVRA_V(1), OVRA_V(1), OVRA_V(name));
    if (r != OVRA_OS_SUCCESS) {
        zavel_lwm2m_utils_log(file, line, TC_LWM2M, TL_ERROR, "SemAttr create failed. RES  %hu",
                              static_cast<unsigned short>(r));
        return -1;
    }
    if (ovra_os_sem_init(sem, &attr) == OVRA_OS_SUCCESS) return 0;
    zavel_lwm2m_utils_log(file, line, TC_LWM2M, TL_ERROR, "Init SEM failed");
    if (*sem != nullptr && ovra_os_sem_deinit(*sem) != OVRA_OS_SUCCESS) {
        zavel_lwm2m_utils_log(file, line, TC_LWM2M, TL_ERROR, "Deinit SEM failed");
        return -1;
    }
    *sem = nullptr;
    r = ovra_os_sem_setAttrItem(&attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
    if (r != OVRA_OS_SUCCESS)
        zavel_lwm2m_utils_log(file, line, TC_LWM2M, TL_ERROR, "SemAttr delete failed. RES %hu",
                              static_cast<unsigned short>(r));
    return -1;
}

uint64_t zavel_lwm2m_utils_rtc_time_ms(const int *rtc_descriptor) {
    if (rtc_descriptor == nullptr || *rtc_descriptor == -1) return 0;
    ovra_rtc_seconds now{};
    if (ovra_rtc_ioctl(*rtc_descriptor, 4, &now) != 0) return 0;
    return static_cast<uint64_t>(now.seconds) * 1000 + now.milliseconds;
}

int zavel_lwm2m_utils_bootstrap_can_restart(int state) {
    return state == 0 || state == 6 || state == 7 ? 1 : 0;
}
