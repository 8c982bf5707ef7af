/*
 * Diagnostic sink of the host platform: diagnostic message records, ULog
 * buffers and the plain log calls of platform code.
 *
 * Owns the diagnostic log file (normally --root/diag.log) and the in-memory
 * ULog buffers. The host opens the log at start-up (diag_open); the trace
 * service sends every trace line here as a message record, and platform code
 * writes with diag_printf. Every record becomes one line "<time> <ssid>/<mask>
 * <text>"; CR and LF inside a text become spaces so that a record stays one line.
 * Before diag_open records go nowhere, or to stderr when the environment
 * variable OVRA_DIAG_STDERR is set; never to stdout, which may carry an AT port.
 * All calls are thread-safe.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

/* Subsystem id of platform code's own records (diag_printf). */
constexpr uint16_t DIAG_SSID_PLATFORM = 0;
/* Longest text of one record; longer texts are cut. */
constexpr size_t DIAG_TEXT_MAX = 1024;

/* Opens (appends to) the log file at path, closing any earlier one; a NULL path
 * keeps no file. With echo_stderr every record is also written to stderr.
 * 0 on success, -1 when the file cannot be opened (records then go to stderr
 * only if echo_stderr is set). */
int diag_open(const char *path, bool echo_stderr);
void diag_close(void);
/* Bounds the log file: a record that would take it past max_bytes first moves
 * it to "<path>.1" (replacing the older one) and starts a new file. 0 (the
 * default) keeps one growing file. */
void diag_set_rotation(uint64_t max_bytes);
/* Default bound of the host program's log. */
constexpr uint64_t DIAG_ROTATE_DEFAULT = 4u << 20;

/* One diagnostic message record. */
void diag_msg(uint16_t ssid, uint32_t mask, const char *text);
/* A formatted record of platform code (subsystem DIAG_SSID_PLATFORM, mask 2). */
void diag_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* ULog buffers: named byte rings that keep the newest lines. */
typedef struct diag_ulog diag_ulog;
/* The buffer of that name, created with size bytes (at least 64) when it does
 * not exist yet; NULL for a NULL or empty name or when memory runs out. */
diag_ulog *diag_ulog_open(const char *name, size_t size);
/* The existing buffer of that name or NULL. */
diag_ulog *diag_ulog_find(const char *name);
/* Appends text and a newline; the oldest bytes give way when the ring is full. */
void diag_ulog_write(diag_ulog *log, const char *text);
void diag_ulog_printf(diag_ulog *log, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* Copies the ring's contents, oldest first, into out (NUL-terminated when
 * size > 0); returns the number of bytes held, which may exceed size - 1. */
size_t diag_ulog_read(diag_ulog *log, char *out, size_t size);

/* Test support: collects the records written between begin and end. */
struct diag_record {
    uint16_t ssid;
    uint32_t mask;
    std::string text;
};
void diag_capture_begin(void);
std::vector<diag_record> diag_capture_end(void);
