/*
 * The HTTP(S) update download (download type 0): one GET over the platform
 * HTTP client into the package area, or into "temp_app_dwnl/<name>" when the
 * handle carries a download file name, driven by the task "ChFotaHttp_Task"
 * (one per download) from its queue "FotaHttpTaskQueue" (50 one-word
 * messages, made once per boot). Reports event 0 to the handle's callback
 * and "#OTAEV:" events 12, 13 and 4.
 *
 * Owns: the task and its queue, the CA file "DigiCertGlobalRootCA.crt" in
 * "/nv/item_files/zavel/ssl_cert/" (written once from the built-in copy),
 * the download directory "temp_app_dwnl".
 *
 * Callers: the start-up step "update agent HTTP download" (the client start
 * and the type-0 starter), tests and benchmarks.
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_fota.h"
#include "ovra/ovra_fota_http.h"

// Start-up step: starts the platform HTTP client and registers the type-0
// starter with the agent. 1.
int fota_http_download_startup(void);

// The starter: 1 started (the result comes as event 0), 0 failed.
int ovra_fota_http_start(OVRA_FOTA_HANDLE handle, void *request);

// The download file helpers; name is the handle's file name.
int ovra_fota_http_create_dwnl_file(const char *name);
int ovra_fota_http_write_dwnl_file(const char *name, const void *data, uint32_t length);
int ovra_fota_http_delete_dwnl_file(const char *name);

// The built-in CA certificate (DER), made at build time.
extern const uint8_t fota_http_ca_der[];
extern const uint32_t fota_http_ca_der_size;
