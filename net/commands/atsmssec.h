/*
 * #SMSSECENA: switches SMS security (the SMS service's marker file) on or off
 * and reports it. The command belongs to the #LWM2M AT module and uses that
 * module's record {traced mutex, SMS handle}; until the LwM2M AT module
 * exists, this file owns the record and registers the command from the
 * "#LWM2M" entry of the AT module start-up list. The SMS handle is opened on
 * first use.
 *
 * Callers: the AT module start-up list; later the LwM2M AT module, which
 * takes the record over through atsmssec_record.
 */
#pragma once

#include "ovra/ovra_atp.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_sms.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    ovra_os_mtx mutex; /* taken with the traced mutex operations */
    OVRA_SMS_HANDLE sms;
} atlwm2m_record;

/* Registers #SMSSECENA on its own AT task group: 1, or 0. */
int atsmssec_init(OVRA_ATP_HANDLE handle);
/* The module record (the mutex exists once atsmssec_init ran). */
atlwm2m_record *atsmssec_record(void);

#ifdef __cplusplus
}
#endif
