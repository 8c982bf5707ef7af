#include "lwm2m/agent/util/generic_data.h"

#include <string.h>

#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

void fail_log(const char *file, int line, const char *what, int rc) {
    zavel_lwm2m_utils_log(file, line, TC_LWM2M, TL_ERROR, "%s. RES %d", what, rc);
}

// Position of the line end that starts the search at pos: the next LF, or the
// next CR when the rest holds no LF; size when there is none.
size_t line_end(const uint8_t *bytes, size_t size, size_t pos) {
    const void *lf = memchr(bytes + pos, '\n', size - pos);
    if (lf) return static_cast<size_t>(static_cast<const uint8_t *>(lf) - bytes);
    const void *cr = memchr(bytes + pos, '\r', size - pos);
    if (cr) return static_cast<size_t>(static_cast<const uint8_t *>(cr) - bytes);
    return size;
}

}  // namespace

int zavel_lwm2m_utils_generic_data_resize(const char *file, int line, zavel_lwm2m_generic_data *data,
                                          size_t size) {
    if (data == nullptr || size > ZAVEL_LWM2M_GENERIC_DATA_MAX) {
        fail_log(file, line, "Generic data resize failed", ZAVEL_LWM2M_BAD_ARG);
        return ZAVEL_LWM2M_BAD_ARG;
    }
    if (data->size == size && (size == 0 || data->bytes)) {
        if (size) memset(data->bytes, 0, size);
        return ZAVEL_LWM2M_OK;
    }
    zavel_lwm2m_utils_generic_data_reset(file, line, data);
    if (size > 0) {
        data->bytes = static_cast<uint8_t *>(ovra_os_calloc(size));
        if (data->bytes == nullptr) return ZAVEL_LWM2M_NO_MEMORY;
    }
    data->size = static_cast<uint32_t>(size);
    return ZAVEL_LWM2M_OK;
}

int zavel_lwm2m_utils_generic_data_set(const char *file, int line, zavel_lwm2m_generic_data *data,
                                       const void *src, size_t len, int append) {
    if (data == nullptr || src == nullptr) {
        fail_log(file, line, "Generic data set failed", ZAVEL_LWM2M_BAD_ARG);
        return ZAVEL_LWM2M_BAD_ARG;
    }
    int rc = ZAVEL_LWM2M_OK;
    // The old bytes move out of the buffer before it is resized.
    zavel_lwm2m_generic_data kept{};
    if (append && data->size > 0) {
        kept = *data;
        *data = {};
    }
    size_t want = kept.size + len;
    if (data->bytes == nullptr || data->size != want || append)
        zavel_lwm2m_utils_generic_data_resize(file, line, data, want);
    if (data->size != want || (want > 0 && data->bytes == nullptr)) {
        zavel_lwm2m_utils_log(file, line, TC_LWM2M, TL_DEBUG,
                              "Generic data set failed: size mismatch. Expected %d got %d",
                              static_cast<int>(want), static_cast<int>(data->size));
        rc = ZAVEL_LWM2M_FAIL;
    } else if (want > 0) {
        if (kept.size) memcpy(data->bytes, kept.bytes, kept.size);
        if (len) memcpy(data->bytes + kept.size, src, len);
    }
    zavel_lwm2m_utils_generic_data_reset(file, line, &kept);
    if (rc != ZAVEL_LWM2M_OK) {
        zavel_lwm2m_utils_generic_data_reset(file, line, data);
        fail_log(file, line, "Generic data set failed", rc);
    }
    return rc;
}

int zavel_lwm2m_utils_generic_data_terminate(const char *file, int line, zavel_lwm2m_generic_data *data) {
    static const uint8_t zero = 0;
    int rc = zavel_lwm2m_utils_generic_data_set(file, line, data, &zero, 1, 1);
    if (rc != ZAVEL_LWM2M_OK) fail_log(file, line, "Generic data terminate failed", rc);
    return rc;
}

void zavel_lwm2m_utils_generic_data_free_parts(zavel_lwm2m_generic_data **parts, int8_t *count) {
    if (parts == nullptr || count == nullptr) return;
    if (*parts) {
        for (int i = 0; i < *count; i++)
            zavel_lwm2m_utils_generic_data_reset(__FILE__, __LINE__, &(*parts)[i]);
        ovra_os_free(*parts);
    }
    *parts = nullptr;
    *count = 0;
}

int zavel_lwm2m_utils_generic_data_split(const char *file, int line, const zavel_lwm2m_generic_data *data,
                                         const char *separator, zavel_lwm2m_generic_data **parts,
                                         int8_t *count) {
    if (data == nullptr || data->size == 0 || data->bytes == nullptr || separator == nullptr ||
        separator[0] == '\0' || parts == nullptr || count == nullptr || *parts != nullptr) {
        fail_log(file, line, "Generic data split failed", ZAVEL_LWM2M_BAD_ARG);
        return ZAVEL_LWM2M_BAD_ARG;
    }
    *count = 0;
    const uint8_t *bytes = data->bytes;
    size_t size = data->size;
    int rc = ZAVEL_LWM2M_OK;
    size_t pos = 0;
    while (pos < size) {
        const void *hit = memchr(bytes + pos, separator[0], size - pos);
        size_t end = hit ? static_cast<size_t>(static_cast<const uint8_t *>(hit) - bytes) : size;
        if (*count == INT8_MAX) {
            rc = ZAVEL_LWM2M_FAIL;
            break;
        }
        auto *grown = static_cast<zavel_lwm2m_generic_data *>(
            ovra_os_malloc(sizeof(zavel_lwm2m_generic_data) * static_cast<size_t>(*count + 1)));
        if (grown == nullptr) {
            rc = ZAVEL_LWM2M_NO_MEMORY;
            break;
        }
        if (*count) memcpy(grown, *parts, sizeof(zavel_lwm2m_generic_data) * static_cast<size_t>(*count));
        grown[*count] = {};
        ovra_os_free(*parts);
        *parts = grown;
        ++*count;
        if (end > pos) {
            rc =
                zavel_lwm2m_utils_generic_data_set(file, line, &grown[*count - 1], bytes + pos, end - pos, 0);
            if (rc != ZAVEL_LWM2M_OK) break;
        }
        pos = end + 1;
    }
    if (rc != ZAVEL_LWM2M_OK) {
        zavel_lwm2m_utils_generic_data_free_parts(parts, count);
        fail_log(file, line, "Generic data split failed", rc);
    }
    return rc;
}

int zavel_lwm2m_utils_generic_data_get_line(const char *file, int line, const zavel_lwm2m_generic_data *data,
                                            uint32_t number, zavel_lwm2m_generic_data *out) {
    int rc = ZAVEL_LWM2M_BAD_ARG;
    if (data != nullptr && data->size > 0 && data->bytes != nullptr && number > 0 && out != nullptr) {
        size_t size = data->size, pos = 0;
        for (uint32_t k = 1; k < number && pos < size; k++) {
            size_t end = line_end(data->bytes, size, pos);
            pos = end == size ? size : end + 1;
        }
        if (pos >= size) return ZAVEL_LWM2M_NOTHING;
        size_t end = line_end(data->bytes, size, pos);
        if ((end == size && pos == 0) || end == pos) {
            rc = ZAVEL_LWM2M_FAIL;
        } else {
            rc = zavel_lwm2m_utils_generic_data_set(file, line, out, data->bytes + pos, end - pos, 0);
        }
    }
    if (rc != ZAVEL_LWM2M_OK) {
        if (out) zavel_lwm2m_utils_generic_data_reset(file, line, out);
        fail_log(file, line, "Generic data get line failed", rc);
    }
    return rc;
}
