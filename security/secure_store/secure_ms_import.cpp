// Record import into a crypto context (item list 0x48: contexts, item 2, item 0x16).
#include "security/secure_store/secure_ms_import.h"

#include "ovra/ovra_trace.h"
#include "security/secure_store/secure_ms.h"
#include "security/crypto/tee_bfr.h"
#include "security/secure_store/store_crypto.h"

int ovra_secure_ms_crypto_import(OVRA_SECURE_MS_HANDLE object, void *context, uint32_t parameter) {
    if (secure_ms_object_check(object) != 1) return 0;
    size_t len = 0;
    const uint8_t *image = secure_ms_object_image(object, &len);
    if (!image || !context || len > 0xFFFF) {
        secure_ms_object_set_status(object, OVRA_SECURE_MS_BAD_ARG);
        return 0;
    }
    uint8_t word[4] = {uint8_t(parameter), uint8_t(parameter >> 8), uint8_t(parameter >> 16),
                       uint8_t(parameter >> 24)};
    const store_item items[] = {{TEE_ITEM_RECORD, uint16_t(len), image}, {TEE_ITEM_IMPORT, 4, word}};
    int32_t status = 0;
    int rc = store_items(secure_ms_object_ctx(object), context, items, 2, nullptr, 0, &status);
    if (rc == 1) {
        secure_ms_object_set_status(object, 0);
    } else {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "ovra_secure_ms_crypto_import");
        secure_ms_object_set_status(object, status);
    }
    return rc;
}
