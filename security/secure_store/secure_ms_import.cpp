// Record import into a crypto context (item list 0x48: contexts, item 2, item 0x16).
#include "security/secure_store/secure_ms_import.h"

#include "ovra/ovra_trace.h"
#include "security/secure_store/secure_ms.h"
#include "security/secure_store/tee_bfr.h"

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
    tee_bfr *b = tee_bfr_init(secure_ms_object_ctx(object), context,
                              tee_item_room(uint32_t(len)) + tee_item_room(4), 0);
    if (!b) return 0;
    tee_bfr_add_item(b, TEE_ITEM_RECORD, uint16_t(len), image);
    tee_bfr_add_item(b, TEE_ITEM_IMPORT, 4, word);
    int32_t status = 0;
    int rc = tee_send(b, nullptr, &status);
    if (rc == 1) {
        secure_ms_object_set_status(object, 0);
    } else {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "ovra_secure_ms_crypto_import");
        secure_ms_object_set_status(object, status);
    }
    return rc;
}
