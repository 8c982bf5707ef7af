/*
 * Backup service: the names of the flash partitions that backups address and
 * the request path of backup clients (a request is queued to the request
 * manager and its executor posts the operation to the client's application).
 *
 * Owner: runtime/backup. Callers: the update agent, backup clients of
 * customer applications (family 24).
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_rm.h"

#ifdef __cplusplus
extern "C" {
#endif

#define OVRA_BACKUP_PARTITIONS 19

/* 1 and the partition name of the index; 0 (out untouched) for 9 and above 18. */
int ovra_backup_partition_name(uint8_t index, const char **name);

/* Partition information handed to a backup client; freed by the client or by
 * the resource manager. */
typedef struct {
    uint8_t index;
    const char *name;
    uint32_t size;
    void *data; /* ovra_os_malloc, may be NULL */
} OVRA_BACKUP_PARTITION_INFO;
/* 0 released, 11 NULL. */
uint32_t ovra_backup_partition_info_free(OVRA_BACKUP_PARTITION_INFO *info);

/* The message a client's application receives for a request (msg id = op). */
typedef struct {
    uint16_t size;
    uint16_t reserved;
    uintptr_t client_entry; /* the client's reply context of the family */
    uint8_t operation;
    uint16_t value;
    void *data;
    void *handle;
} OVRA_BACKUP_MSG;

/* Queues {context, operation, value, data, handle}; the executor posts an
 * OVRA_BACKUP_MSG to the client `context` with ovra_rm_post_msg. The handle
 * must be one that the client holds in family 24. */
void ovra_backup_request(ovra_rm_client *context, uint8_t operation, uint16_t value, void *data,
                         void *handle);

#ifdef __cplusplus
}
#endif
