// Backup partition names and the request path of backup clients.
#include "ovra/ovra_backup.h"

#include <array>

#include "ovra/ovra_os.h"
#include "ovra/ovra_rm.h"
#include "ovra/ovra_trace.h"

namespace {

// Index 9 has no partition.
constexpr std::array<const char *, OVRA_BACKUP_PARTITIONS> _partitions = {
    "0:T_FOTA_STAT", "0:APPS",   "0:APPS_BACKUP", "0:Cache_QDSP", "0:Cache_QDSP", "0:ICO", "0:TZ_BACKUP",
    "0:RPM_BACKUP",  "0:BACKUP", nullptr,         "0:SBL",        "0:MIBIB",      "0:TZ",  "0:MBA",
    "0:ACDB",        "0:RPM",    "0:QDSP",        "0:sec",        "0:DEVCFG",
};

void _execute(void *handle, uint32_t operation, uint16_t value, void *data, void *context) {
    auto *client = static_cast<ovra_rm_client *>(context);
    OVRA_BACKUP_MSG msg{};
    msg.client_entry = reinterpret_cast<uintptr_t>(
        ovra_rm_send_to_client(client, OVRA_RM_FAM_BACKUP, OVRA_RM_REPLY_RESPONSE, handle, 0));
    msg.operation = static_cast<uint8_t>(operation);
    msg.value = value;
    msg.data = data;
    msg.handle = handle;
    uint32_t rc = ovra_rm_post_msg(OVRA_RM_FAM_BACKUP, operation, &msg, sizeof msg, 0, 0, client);
    if (rc != 0) OVRA_TRACE(TC_BACKUP, TL_ERROR, "%s: operation %u not posted (%u)", __func__, operation, rc);
}

}  // namespace

int ovra_backup_partition_name(uint8_t index, const char **name) {
    if (index >= _partitions.size() || !_partitions[index] || !name) return 0;
    *name = _partitions[index];
    return 1;
}

uint32_t ovra_backup_partition_info_free(OVRA_BACKUP_PARTITION_INFO *info) {
    if (!info) return OVRA_RM_INVALID;
    ovra_os_free(info->data);
    ovra_os_free(info);
    return 0;
}

void ovra_backup_request(ovra_rm_client *context, uint8_t operation, uint16_t value, void *data,
                         void *handle) {
    ovra_rm_queued_request r{handle, operation, value, data, context, _execute};
    ovra_rm_queue_request(&r);
}
