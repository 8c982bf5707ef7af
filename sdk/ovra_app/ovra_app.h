/*
 * The application side of the firmware API. An application implements
 * ovra_app_main and calls the ovra_ functions of include/ovra/ declared here
 * (tasks, queues, semaphores, mutexes, timers, hardware timers, files,
 * trace, the SSL calls of ovra_ssl.h but DTLS, GNSS, the SIM calls of
 * ovra_sim.h that family 8 serves, the crypto API of ovra_crypto.h, the
 * LwM2M API of ovra_lwm2m.h); each
 * call goes through
 * the call gate that the firmware hands to the module at start. Callbacks of
 * timers and of GNSS, SIM and LwM2M handles run in the application's support task. Handles
 * are the application's ids, valid only for this application.
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_crypto.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_gnss.h"
#include "ovra/ovra_lwm2m.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_rm.h"
#include "ovra/ovra_sim.h"
#include "ovra/ovra_ssl.h"
#include "ovra/ovra_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The application's entry, run in the module's task; argv[0] is the file name. */
int ovra_app_main(int argc, char **argv);

/* One request through the gate: the dispatcher's status; *result (optional)
 * gets the operation's result and out (optional, OVRA_RM_MAX_OUT words) the
 * out values. */
uint32_t ovra_app_call(uint16_t family, uint16_t sub_id, int count, const uintptr_t *params, intptr_t *result,
                       uintptr_t *out);
/* Hands a family-25 indication to the handle's callback (the support task). */
void ovra_app_deliver_lwm2m(const ovra_rm_reply_record *record);
/* The application's 16-bit id, 0 before the start. */
uint16_t ovra_app_id(void);

#ifdef __cplusplus
}
#endif
