#pragma once

// The key of the secured command SMS: the provisioned SMS key of the
// bootstrap credentials when the module identification (its 34th character
// "1") asks for it, else the default SMS key setting, which every module
// shares until it is provisioned. Both come from the operator
// personalisation, whose deciphering costs far more than a message: the key
// is kept, set on a cipher context only (the read bytes are wiped at once),
// and read again as soon as the personalisation file or the secure store
// changes (a new key is used from the next message on) or the other key is
// selected; the context is wiped when it is dropped. A key that cannot be
// read is not kept.
//
// Callers: the secured SMS cipher.

#include <mbedtls/gcm.h>
#include <stdint.h>

#include <type_traits>

#define SMS_KEY_LENGTH 16

// Runs use(ctx, arg) on a GCM context set to the chosen key, under the key's
// lock, and gives its answer; false (logged under who) without a key, and
// use is not run.
bool sms_key_use_raw(const char *who, bool (*use)(mbedtls_gcm_context &ctx, void *arg), void *arg);

template <typename F>
bool sms_key_use(const char *who, F &&use) {
    using Use = std::remove_reference_t<F>;
    return sms_key_use_raw(
        who, [](mbedtls_gcm_context &ctx, void *arg) { return (*static_cast<Use *>(arg))(ctx); }, &use);
}
