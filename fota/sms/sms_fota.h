/*
 * The SMS-triggered update: an update message's texts (FTP server, user,
 * password, file path) start an FTP download through the update agent on
 * "smsFOTA_Task1"; a failed download is retried on the next PDP context up
 * to cid 6 (not for the "VZW" and "ATT" customizations), a good one is
 * checked, started and the module rebooted from "FotUpd_Task1"
 * ("#OTAEV: \"FOTA REBOOT\""). Also the check for the "FOTA_START:" message.
 *
 * The message's user name and password are wiped from memory whenever an
 * update ends and never traced. Who may send the message (sender and SMS
 * security checks) is the SMS manager's business, before it calls here.
 *
 * Owns the two tasks, the update's PDP handle and agent handle (kept for the
 * rest of the boot) and the in-progress flag. Callers: the LwM2M SMS
 * manager, the tests.
 */
#pragma once

#include <stdint.h>

#include "fota/agent/fota_ftp_download.h"

#define SMS_FOTA_TEXT 96

// The message's texts as the SMS manager hands them over (one 576-byte
// block): FTP server ("ftp://" optional), user name, password, file path on
// the server, a fifth text the update does not read; the sixth slot is
// padding and stays zero.
struct sms_fota_params {
    char slot[6][SMS_FOTA_TEXT];
};
enum { SMS_FOTA_SERVER = 0, SMS_FOTA_USER = 1, SMS_FOTA_PASSWORD = 2, SMS_FOTA_PATH = 3 };

// 1 when the update was handed to its task (also when the task could not be
// made: the update then ends at once), 0 when a buffer or the agent handle
// could not be had.
int sms_fota_start(sms_fota_params texts);

// The in-progress flag: the SMS manager sets it when it accepts a message;
// every end of an update but the reboot clears it.
void sms_fota_in_progress_set(uint8_t value);
uint8_t sms_fota_in_progress_get(void);
void sms_fota_set_active(uint8_t value);

// 1 when text (alphabet 1, 8-bit data, as hexadecimal digits) decodes to
// "FOTA_START:" followed by exactly the token; 0 otherwise.
int fota_start_sms_check(const char *text, uint8_t alphabet, const char *token);

// The FTP request of one attempt on context cid: URL "ftp://server/path"
// (server without a second prefix), passive, the context's state asked of
// the update's PDP handle when there is one.
void sms_fota_ftp_params_build(fota_ftp_request *request, const sms_fota_params &params, uint8_t cid);
