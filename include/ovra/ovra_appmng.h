/*
 * Customer-application manager: the applications listed in "/mod/appcfg.ini"
 * (one section per application file, keys run, delay, args), loaded from
 * "/mod/" as modules through the kernel's module manager and started each in
 * its own task after its delay.
 *
 * Owns: the application list, the configuration file, the task "appMngTask"
 * (priority 190) with its queue "appHandle_Q", one start timer per delayed
 * application, and one request-manager client per running application.
 * Stopping an application stops its task and lets the resource manager
 * release every handle the application still holds.
 *
 * Application files: 5 to 64 characters ending in ".bin", a plain name (no
 * "/" or ".."), always taken from "/mod/". Modules run in the firmware's own
 * address space on this build: nothing keeps a faulty application from the
 * firmware's memory.
 *
 * Callers: the start-up task (ovra_appMng_start_at_boot), the #M2M commands,
 * the watchdog, the LwM2M software update, applications (family 29).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ovra/ovra_rm.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_app_s *OVRA_APP_HANDLE;

#define OVRA_APPMNG_INI "/mod/appcfg.ini"
#define OVRA_APPMNG_DIR "/mod/"
#define OVRA_APPMNG_MAX_APPS 10
#define OVRA_APPMNG_NAME_MIN 5
#define OVRA_APPMNG_NAME_MAX 64
#define OVRA_APPMNG_DELAY_MAX 60
#define OVRA_APPMNG_ARG_MAX 32

/* Items of an application (getItem/setItem; setItem rewrites the file). */
enum {
    OVRA_APP_ITEM_NAME = 1,       /* get: the file name (text) */
    OVRA_APP_ITEM_ID = 2,         /* get: the 16-bit application id */
    OVRA_APP_ITEM_DELAY = 7,      /* start delay in seconds, 0..60 */
    OVRA_APP_ITEM_RUN = 9,        /* started at boot: 0 or 1 */
    OVRA_APP_ITEM_STATE = 10,     /* get: ovra_app_state */
    OVRA_APP_ITEM_ARGS = 11,      /* start arguments, each followed by ","; set: a text */
    OVRA_APP_ITEM_ARG_COUNT = 12, /* number of start arguments; set 0 drops them */
};

typedef enum {
    OVRA_APP_IDLE = 0,    /* listed, not started */
    OVRA_APP_WAITING = 2, /* start delay running */
    OVRA_APP_RUNNING = 3,
    OVRA_APP_STOPPED = 4,
    OVRA_APP_FAILED = 5, /* the last start failed */
} ovra_app_state;

/* Results. */
enum {
    OVRA_APPMNG_OK = 0,
    OVRA_APPMNG_ERR_PARAM = 1,    /* NULL or unknown handle, bad value */
    OVRA_APPMNG_ERR_ITEM = 2,     /* unknown item */
    OVRA_APPMNG_ERR_NAME = 3,     /* file name refused */
    OVRA_APPMNG_ERR_STATE = 4,    /* running already / not running */
    OVRA_APPMNG_ERR_LOAD = 5,     /* module cannot be loaded or has no entry point */
    OVRA_APPMNG_ERR_INI = 6,      /* configuration file cannot be written */
    OVRA_APPMNG_ERR_FULL = 7,     /* OVRA_APPMNG_MAX_APPS listed */
    OVRA_APPMNG_ERR_NO_FILE = 14, /* no such file under "/mod/" */
    OVRA_APPMNG_ERR_REFUSED = 23, /* system image: wrong type or path, running already, list full */
    OVRA_APPMNG_ERR_EXISTS = 24,  /* listed already */
};

/* System images: the SIM OS "/firmware/simos.bin" (type 4) runs as an entry
 * of the list (stop, restart all and the list see it) that the configuration
 * file never holds. Only that fixed regular file inside the root is started;
 * the image is not authenticated. */
#define OVRA_APPMNG_TYPE_SIMOS 4
#define OVRA_APPMNG_SIMOS_IMAGE "/firmware/simos.bin"
/* The RAM the image needs in *bytes: 0, 14 no such file, 1 another path or type. */
int ovra_appMng_ram_size(const char *path, int type, uint32_t *bytes);
/* Starts the image now: 0, 14 missing, 5 not loadable, 23 refused. */
int ovra_appMng_start_image(const char *path, int type);

/* What an application module's entry receives. */
#define OVRA_APP_START_MAGIC 0x54525341u /* "ASRT" */
typedef struct {
    uint32_t magic;
    uint32_t version; /* 1 */
    ovra_call_gate_fn gate;
    ovra_rm_client *client; /* registered for the application */
    const char *name;
    uint16_t app_id;
    int argc; /* argv[0] is the name */
    char **argv;
} ovra_app_start_info;

/* 1 when the name is an acceptable application file name. */
int ovra_appMng_name_valid(const char *name);

/* Start-up step "customer-application manager": reads the file and starts
 * the applications whose run flag is set, each after its delay. 1 done. */
int ovra_appMng_start_at_boot(void);
/* Manager task and queue; 1 when running (also when it already was). */
int ovra_appMng_init(void);
/* Stops every application, then ends the task and the list. */
void ovra_appMng_shutdown(void);
void ovra_appMng_list_destroy(void);

/* Brings the list in line with the file (entries added, updated, dropped
 * unless running). 0 done (a missing file empties the list); 6 unreadable. */
int ovra_appMng_ini_update(void);
/* Lists the application with run = (mode != 0) and the delay (negative: 0)
 * and writes the file. 0, 3, 14, 24, 7 or 6. */
int ovra_appMng_add(const char *name, int mode, int delay);
/* Removes a listed application that is not running; 0 or an error. */
int ovra_appMng_remove(OVRA_APP_HANDLE app);

OVRA_APP_HANDLE ovra_appMng_getHandleByName(const char *name);
int ovra_appMng_count(void);
OVRA_APP_HANDLE ovra_appMng_getHandleByIndex(int index);
/* Text items are copied into out (size bytes, terminated); numbers are
 * stored as uint32_t. 0 or an error. */
int ovra_appMng_getItem(OVRA_APP_HANDLE app, int item, void *out, uint32_t size);
/* Numbers by value; OVRA_APP_ITEM_ARGS takes a const char *. */
int ovra_appMng_setItem(OVRA_APP_HANDLE app, int item, uintptr_t value);

/* Starts now (no delay). 0, 4 running already, 14 file missing, 5 not loadable. */
int ovra_appMng_start(OVRA_APP_HANDLE app);
/* Stops the application and releases what it holds; 0 or 4 when not running. */
int ovra_appMng_stop(OVRA_APP_HANDLE app);
/* Hands a start (stop 0) or stop (stop 1) to the manager task, so that an
 * application may stop itself. 0 queued. */
int ovra_appMng_post(OVRA_APP_HANDLE app, int stop);
/* Schedules a start after delay seconds (0: at once, on the manager task). */
int ovra_appMng_start_delayed(OVRA_APP_HANDLE app, uint32_t delay_s);

/* The application whose client this is, NULL when none. */
OVRA_APP_HANDLE ovra_appMng_of_client(const ovra_rm_client *client);
/* The manager's task (the watchdog raises its priority around a stop). */
void *ovra_appMng_task(void);

int ovra_appMng_lock(void);
/* 0; -1 when the manager's mutex does not exist; -2 when releasing fails. */
int ovra_appMng_unlock(void);

/* Mode 3 starts every listed application that is not running, 4 stops every
 * running one; delay is ignored. 1 when all succeeded, else 0. */
int ovra_apps_run_all(int mode, int delay);

/* Family 29 sub ids (by application name). */
enum {
    OVRA_APPMNG_SUB_GET_ITEM = 0, /* (name, item, out, size) */
    OVRA_APPMNG_SUB_SET_ITEM = 1, /* (name, item, value) */
    OVRA_APPMNG_SUB_START = 2,    /* (name): queued to the manager task */
    OVRA_APPMNG_SUB_STOP = 3,     /* (name): queued to the manager task */
    OVRA_APPMNG_SUB_COUNT
};

#ifdef __cplusplus
}
#endif
