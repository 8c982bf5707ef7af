// The store's crypto-service calls, on the crypto API of security/crypto.
#include "security/secure_store/store_crypto.h"

#include "ovra/ovra_crypto.h"
#include "security/crypto/tee_bfr.h"

void *store_aes_new(void) {
    OVRA_CRYPTO_HANDLE h = nullptr;
    return ovra_crypto_aes_init(&h) == 1 ? h : nullptr;
}

void store_aes_free(void *ctx) {
    if (ctx) ovra_crypto_aes_free(static_cast<OVRA_CRYPTO_HANDLE>(ctx));
}

int store_aes_import_blob(void *ctx, const uint8_t *blob, uint32_t length) {
    if (!ctx) return 0;
    return ovra_crypto_aes_keyblob_import(static_cast<OVRA_CRYPTO_HANDLE>(ctx), blob, length) == 1 ? 1 : 0;
}

int store_aes_generate(void *ctx, uint8_t *blob, uint32_t *length) {
    auto h = static_cast<OVRA_CRYPTO_HANDLE>(ctx);
    if (!h || !blob || !length) return 0;
    if (ovra_crypto_aes_generate_key(h, 256) != 1) return 0;
    return ovra_crypto_aes_keyblob_export(h, blob, length) == 1 ? 1 : 0;
}

int store_aes_cbc(void *ctx, int op, const uint8_t *in, uint8_t *out, uint32_t length, uint8_t *iv) {
    if (!ctx) return 0;
    uint8_t zero[16] = {};
    return ovra_crypto_aes_cbc_encdec(static_cast<OVRA_CRYPTO_HANDLE>(ctx), uint32_t(op), in, out, length,
                                      iv ? iv : zero) == 1
               ? 1
               : 0;
}

int store_items(void *ctx0, void *ctx1, const store_item *items, size_t count, void *response,
                uint32_t response_length, int32_t *status) {
    uint32_t room = 0;
    for (size_t i = 0; i < count; i++) room += tee_item_room(items[i].length);
    uint8_t *block = nullptr;
    uint8_t *at = tee_bfr_init(static_cast<OVRA_CRYPTO_HANDLE>(ctx0), static_cast<OVRA_CRYPTO_HANDLE>(ctx1),
                               room, response_length, &block);
    for (size_t i = 0; i < count && at; i++)
        at = tee_bfr_add_item(block, at, items[i].type, items[i].length, items[i].data);
    int32_t st = -1;
    int rc = tee_send(block, response, &st);
    if (status) *status = st;
    return rc == 1 && st == 0 ? 1 : (rc == 1 ? 0 : rc);
}

void *store_sha256_new(void) {
    OVRA_CRYPTO_HANDLE h = nullptr;
    if (ovra_crypto_md_init(&h) != 1) return nullptr;
    if (ovra_crypto_md_setup(h, OVRA_CRYPTO_MD_SHA256) != 1) {
        ovra_crypto_md_free(h);
        return nullptr;
    }
    return h;
}

int store_sha256_update(void *md, const uint8_t *data, uint32_t length) {
    if (!md) return 0;
    if (length == 0) return 1;
    return ovra_crypto_md_update(static_cast<OVRA_CRYPTO_HANDLE>(md), data, length) == 1 ? 1 : 0;
}

int store_sha256_final(void *md, uint8_t out[32]) {
    if (!md) return 0;
    return ovra_crypto_md_final(static_cast<OVRA_CRYPTO_HANDLE>(md), out) == 1 ? 1 : 0;
}

void store_sha256_free(void *md) {
    if (md) ovra_crypto_md_free(static_cast<OVRA_CRYPTO_HANDLE>(md));
}
