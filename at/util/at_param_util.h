/*
 * AT parameter converters and checks shared by the AT handlers of every
 * subsystem: hexadecimal conversions, quote and escape handling, SMS field
 * decoders. Pure functions: no state, no allocation, no logging. Numbers of a
 * command's parameters are read with the command kit (at/engine/at_kit.h).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t ovra_strlen_safe(const char *text);
int at_param_is_digit(const char *text);
int util_is_digits_only(const char *text);
int util_is_hex_digits(const char *text);
int util_is_hex_digits_only(const char *text); /* same test, other callers' name */
int str_to_int_hex_prefix(const char *text, const char **after_x);
int util_is_ss_string(const char *text, int open_end);
int crypto_count_unquoted(const char *text);
int util_check_quotes(const char *text, int unquoted_value);

uint16_t hexstr_to_u16(const char *text);
uint32_t hexstr_to_u32(const char *text);
void util_hexstr_to_bytes_inplace(char *text, uint16_t *length);
int bytes_to_hexstr(const uint8_t *src, size_t count, char *dst);
void bytes_to_hexstr_nibbles(char *dst, const uint8_t *src, size_t count);
int util_hexstr_to_bytes(const char *src, size_t src_length, uint8_t *dst, size_t dst_length,
                         uint32_t options);
uint8_t util_hex_digit_value(char c);
int atp_hex_pair_is_valid(char first, char second, int mode);

/* SMS user data of `count` septets/octets after a header of `header` octets. */
uint8_t str_convert_charset(uint8_t *dst, const uint8_t *src, int count, int header, int mode);

typedef struct {
    uint8_t compressed;
    uint8_t alphabet;  /* 0 reserved, 1 GSM 7-bit, 2 8-bit data, 3 UCS2 */
    uint8_t msg_class; /* 0..3, 5 for none */
    uint8_t dcs;
} util_sms_dcs;
util_sms_dcs util_sms_dcs_decode(uint8_t dcs, int message_waiting);

uint8_t util_semi_octets_to_text(char *dst, const uint8_t *src, int count);
char bcd_nibble_to_char(uint8_t nibble);
/* dst must hold at least 82 bytes. */
int str_copy_len_prefixed(char *dst, const uint8_t *record);
/* text must have room for one more character. */
void util_ss_insert_plus(char *text);

/* dst must hold strlen(src) + 1 bytes. */
int at_get_quoted_string(const char *src, char *dst, int escapes, int escape_mode);
/* Bounded form for callers that pass the buffer size: mode nonzero resolves
 * escapes (any hexadecimal pair); 0 as well when the result does not fit. */
int at_get_quoted_string_sized(const char *src, char *dst, size_t dst_size, int mode);
int util_decode_escape(const char *text, uint8_t *out, int enable, int escape_mode);
char *util_unquote_unescape(char *dst, const char *src, int escapes, int escape_mode);
void util_remove_double_quotes(char *dst, const char *src);
char *util_strncpy_terminated(char *dst, const char *src, size_t n);

#ifdef __cplusplus
}
#endif
