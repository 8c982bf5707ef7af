#pragma once

// The key of the secured command SMS: the provisioned SMS key of the
// bootstrap credentials when the module identification (its 34th character
// "1") asks for it, else the default SMS key setting, which every module
// shares until it is provisioned. Both come from the operator
// personalisation, whose deciphering costs far more than a message: the key
// is kept, wiped, and read again as soon as the personalisation file or the
// secure store changes (a new key is used from the next message on) or the
// other key is selected. A key that cannot be read is not kept.
//
// Callers: the secured SMS cipher.

#include <stdint.h>

#define SMS_KEY_LENGTH 16

// True with the 16 bytes in key; false (logged under who) without a key.
bool sms_key_choose(uint8_t *key, const char *who);
