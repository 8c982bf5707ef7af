/*
 * Easy-AT: a module declares its AT commands as a table of EasyAtRow rows and
 * gets, from one easy_at_init call, an AT handle, one command task of its own
 * (named after the module) with its queue "ATPTASKQueue", and a context for
 * logging with the module's prefix and for ending commands with +CME texts.
 * All commands of the module, for every AT instance, run on that one task.
 *
 * Callers: firmware modules at start-up (easy_at_init) and their handlers.
 */
#pragma once

#include <stdint.h>

#include "ovra/ovra_atp.h"
#include "ovra/ovra_os.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*easy_at_cmd_handler)(OVRA_ATP_HANDLE handle, uint16_t instance);
/* kind, size and value of the data event (ovra_atp.h AtpDataEvent). */
typedef void (*easy_at_data_handler)(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t kind, uint16_t size,
                                     void *value);

typedef struct {
    const char *name; /* as registered, e.g. "#NTP" */
    uint16_t type;    /* parser type flags */
    easy_at_cmd_handler command;
    easy_at_data_handler data; /* may be NULL */
    uint8_t quiet;             /* nonzero: no "register AT%s " log line */
} EasyAtRow;

#define EASY_AT_NAME_SIZE 32

typedef struct {
    char name[EASY_AT_NAME_SIZE]; /* module name, always terminated (31 characters kept) */
    uint16_t instance;            /* instance of the command last delivered; 0xFFFF after init */
    OVRA_ATP_HANDLE handle;
} EasyAtContext;

typedef struct {
    ovra_os_task task;
    ovra_os_q queue;
    EasyAtContext *context;
} EasyAtTask;

struct at_kit_row;

typedef struct {
    ovra_os_task task;
    ovra_os_q queue;
    easy_at_cmd_handler command;
    easy_at_data_handler data;
    EasyAtContext *context;
    const struct at_kit_row *row; /* a kit row (at_kit.h): runs instead of command/data */
} EasyAtCommand;

/* The message of "ATPTASKQueue" (pointers at full width). */
typedef struct {
    OVRA_ATP_HANDLE handle;
    uint8_t event; /* 0 command, 1 data */
    uint16_t size;
    void *data; /* heap copy of the parser's event data, freed by the task */
    EasyAtCommand *command;
} EasyAtMessage;

/* The handler's command: {AT handle, AT instance}. */
typedef struct {
    OVRA_ATP_HANDLE handle;
    uint16_t instance;
} EasyAtCommandPair;

/* The module context, or NULL. On a failure nothing of the module stays
 * registered and its task is gone. */
EasyAtContext *easy_at_init(const char *module_name, const EasyAtRow *rows, uint16_t row_count);
int _atptask_init(EasyAtContext *context, EasyAtTask **task, uint32_t priority, uint32_t stack_size);
int _easy_at_registerAllCommands(EasyAtContext *context, OVRA_ATP_HANDLE handle, const EasyAtRow *rows,
                                 uint16_t row_count, EasyAtTask *task);
int easy_at_register_command(EasyAtContext *context, OVRA_ATP_HANDLE handle, const char *name, uint16_t type,
                             easy_at_cmd_handler command, easy_at_data_handler data, EasyAtTask *task);
void easy_at_dispatch(OVRA_ATP_HANDLE handle, uint8_t event, uint16_t size, void *data, void *command);
void easy_at_task(void *task);

/* Ends the command with +CME ERROR code; with a format, with the formatted
 * text as well. The release takes at most 60 characters: a longer text gives
 * -1 (the command then ends without it). -1 for a NULL pair. */
int easy_at_release_cme(const EasyAtContext *context, const EasyAtCommandPair *pair, uint16_t code,
                        const char *format, ...) __attribute__((format(printf, 4, 5)));

/* Log line " <module> - <text>" in class TC_M2M_USER. */
void easy_at_trace(const EasyAtContext *context, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* 0; -3 NULL argument; -4 a character outside the allowed set ("0123456789-+"
 * signed, digits unsigned); -1 out of range; -2 nothing converted. */
int easy_at_parse_signed_decimal(const char *text, int32_t *out);
int easy_at_parse_decimal(const char *text, uint32_t *out);

#ifdef __cplusplus
}

#include <span>

#include "at/engine/at_kit.h"

/* The kit's rows on a task of the module's own, as easy_at_init does; the rows
 * must outlive their registration. */
EasyAtContext *at_kit_module_init(const char *module_name, std::span<const at_kit_row> rows);
#endif
