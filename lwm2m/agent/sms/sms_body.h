#pragma once

// The field layout shared by the secured command bodies: fields separated by
// ",", then a padding field of "0" characters that makes the body exactly 96
// characters long (none when the fields and their separators fill it).
//
// Callers: the secured SMS commands.

#include <string_view>

enum class SmsBodyCheck { ok, too_long, no_padding, bad_length, bad_padding };

// Splits the NUL-terminated body into `fields` fields (out[0..fields-1]) and
// the padding (out[fields], empty when none); out holds fields + 1 views.
SmsBodyCheck sms_body_split(const char *body, int fields, std::string_view *out);
// The body's "," count.
int sms_body_separators(const char *body);
