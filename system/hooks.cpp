// Hooks that upper layers install into lower ones, so that a lower layer calls
// up at run time without including or linking anything above it.
#include "at/engine/atp_psm_ring.h"
#include "at/modem/extatp.h"
#include "clients/commands/atgnss_xtra.h"
#include "clients/commands/atftp.h"
#include "clients/ftp/ftpc_ssl_backend.h"
#include "clients/http/iphttp.h"
#include "fota/agent/fota_records.h"
#include "net/gnss/atgnss.h"
#include "net/sim/vsim.h"
#include "ovra/ovra_crypto.h"
#include "ovra/ovra_fota.h"
#include "ovra/ovra_psm.h"
#include "ovra/ovra_os.h"
#include "platform/serial/serial.h"
#include "runtime/hw/low_power_hooks.h"
#include "security/secure_store/secure_ms_backup.h"
#include "system/system.h"

namespace {

void _pool_free(void *block) {
    ovra_os_free(block);
}

int _set_cfun(uint32_t level) {
    return qmi_at_set_cfun_level(level);
}

// #HTTPRCVOTA writes through the update agent's block writer.
constexpr IphttpPartitionWriter _partition_writer = {
    ovra_fota_ftp_partition_info_get, ovra_fota_ftp_write_partition, ovra_fota_ftp_write_last_block};
// #FTPGETOTA too, with the FTP download's restart record.
constexpr AtftpPartitionWriter _ftp_partition_writer = {
    ovra_fota_ftp_partition_info_get, ovra_fota_ftp_write_partition, ovra_fota_ftp_write_last_block,
    ovra_fota_ftp_restart_get, ovra_fota_ftp_restart_set};

// The virtual SIM's personalisation deciphers through the crypto API.
int _vsim_aes_cbc(void *context, int decipher, const uint8_t *in, uint8_t *out, uint32_t length,
                  uint8_t *iv) {
    return ovra_crypto_aes_cbc_encdec(static_cast<OVRA_CRYPTO_HANDLE>(context),
                                      decipher ? OVRA_CRYPTO_DECRYPT : OVRA_CRYPTO_ENCRYPT, in, out, length,
                                      iv);
}

}  // namespace

void system_install_hooks(void) {
    // Serial data items count against the firmware's pool, as on the module.
    sio_set_allocator(ovra_os_malloc, _pool_free);
    ovra_low_power_install_cfun(_set_cfun);
    iphttp_set_partition_writer(&_partition_writer);
    atftp_set_partition_writer(&_ftp_partition_writer);
    atp_install_psm_status(ovra_psm_status_reported);
    atgnss_set_xtra_download(atgnss_xtra_download);
    ftpc_ssl_api_install(ftpc_ssl_backend());
    vsim_install_aes_cbc(_vsim_aes_cbc);
    // The update agent: its pending update keeps the external parser channel
    // shut; the operator items' backup is its items partition.
    extatp_install_update_check(ovra_fota_is_updating);
    secure_ms_set_backup_reader(fota_oe_items_record_read);
}
