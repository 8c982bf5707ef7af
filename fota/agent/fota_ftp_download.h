/*
 * The update agent's FTP download (download type 2): one task,
 * "ovraFotaFtpTask", per download fetches one file with the FTP client into
 * the package area through the agent's writer, activating the PDP context
 * when the caller has none up, and ends with event 1 of the handle's callback
 * (results below) and the update events 12 and 13.
 *
 * The request is copied when the download starts: the caller may reuse or
 * clear its record at once. The copy's password is wiped when the task ends.
 *
 * Owner: fota/agent. Callers: the agent's download dispatch (registered from
 * system/), the SMS-triggered update (fota/sms), the tests.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ovra/ovra_fota.h"

struct fota_ftp_request {
    char url[256];  // [ftp://]host[/dir...]/file
    char user[256];
    char password[256];
    uint8_t passive;         // nonzero PASV, 0 PORT
    uint8_t address_ignore;  // the FTP client's option 5
    uint8_t cid;             // the context the client uses (and activates when needed)
    uint8_t context_active;  // 1: the caller keeps the context up, the task leaves it alone
};

// Results of event 1.
enum fota_ftp_result : uint8_t {
    FOTA_FTP_OK = 0,
    FOTA_FTP_SETUP_FAILED = 1,  // URL, memory, PDP, geometry, client set-up, SIZE
    FOTA_FTP_NO_HOST_OR_FILE = 2,
    FOTA_FTP_CONNECT_FAILED = 5,  // after 5 connection attempts, or login refused
    FOTA_FTP_CWD_FAILED = 6,
    FOTA_FTP_TRANSFER_FAILED = 7,  // RETR failed, the file came short, or a package-area write failed
};

// The starter of download type 2: 1 when the task runs with a copy of the
// request (a fota_ftp_request).
int fota_ftp_download_start(OVRA_FOTA_HANDLE handle, void *request);

// Splits [ftp://]host/[dir/]file; outputs point into url. 1 parsed, 0 not (a
// NULL or empty URL, nothing after the prefix, no '/' after the host, an
// empty file name). An empty host parses with length 0.
int fota_ftp_url_parse(const char *url, const char **host, uint32_t *host_length, const char **dir,
                       uint32_t *dir_length, const char **file, uint32_t *file_length);

// The FTP client's socket set-up for the control connection: window scale 6
// when the module customization is "ATT", else the socket stays as it is.
// 1, or 0 when the option could not be set.
int ovra_fota_ftp_socket_configuration_cb(int32_t socket, void *pdp_handle, int8_t cid, uint8_t pdp_type);

// Clears memory that held a secret (stores the compiler keeps).
void fota_secret_wipe(void *p, size_t n);

// The module customization text into out (cut to size - 1 characters); 1
// read, 0 not (out is then "").
int fota_customization_read(char *out, size_t size);
