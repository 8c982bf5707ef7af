#pragma once

// Secured command SMS: "ZVL:", a command header ("F01,", "FA1,", "D01,",
// "B01,") and 152 Base64 characters of a 96-byte body enciphered with
// AES-128-GCM (tag appended). The IV comes from the IMEI, so it is the same
// for every message of a module: the format has no room for a nonce. To keep
// a recorded command from working twice, the tags of verified commands are
// kept in a small state file (sms_replay.h) and a repeat is consumed without
// effect. With SMS security off (#SMSSECENA=0) every secured command
// is consumed without effect.
//
// Owns the F01 result. Callers: the
// core's SMS manager (hooks installed from system/), tests.

#include <stddef.h>
#include <stdint.h>

#define SMS_SECURED_LENGTH 160
#define SMS_SECURED_ENCIPHERED 152
#define SMS_SECURED_BODY 96
#define SMS_SECURED_REPLAY_TAGS 32
// The replay file is shortened to the newest SMS_SECURED_REPLAY_TAGS lines
// when it reaches this many: each replacement frees the old file's blocks,
// far dearer than the appends it spares.
#define SMS_SECURED_REPLAY_LINES 1024
#define SMS_SECURED_REPLAY_FILE "secured_sms_tags"

// The IMEI followed by its first nine digits, read pairwise as hex bytes.
// 1, or 0 for an IMEI that is not 15 digits.
int sms_iv_from_imei(const char *imei, uint8_t iv[12]);
// Standard alphabet; other characters ("=" too) are skipped. Bytes written,
// -1 for NULL text or output that would pass out_size.
int zavel_lwm2m_main_base64_decode(uint8_t *out, size_t out_size, const char *text, size_t length);

// 1 with 152 Base64 characters and a NUL in out (153 bytes), else 0.
int smsEncrypt(const char *imei, const char *body, const char *header, char *out);
// 1 when the enciphered part was deciphered, verified, not seen before and
// its command ran successfully, else 0.
int smsDecrypt(const char *imei, const char *version, const char *enciphered, const char *header);
// 1 when text is a secured command with header and was consumed (with or
// without effect), 0 when it is not one.
int zavel_lwm2m_resource_access_check_key_string(const char *text, const char *header);
// The same for the SMS manager, with the sender's number: once the maker's
// agent has its servers' numbers (DM_SERVER_SMS_NUM, the Security objects'
// SMS numbers), a command of any other sender is consumed without effect.
int zavel_lwm2m_secured_sms_check_from(const char *text, const char *header, const char *sender);
// The result of the last F01 command: 1 run.
int zavel_lwm2m_secured_sms_f01_result(void);
