#pragma once

// The agent's owning byte buffer (`zavel_lwm2m_generic_data`, at most 6144
// bytes) and its operations, and the small text helpers of the agent's file
// readers. A failed buffer operation leaves the destination empty and logs
// under the caller's file and line; nothing is ever half-built.
//
// The buffer type, its reset and the strict hex reader are the core's
// (lwm2m/core/agent_services.h), shared with it, as is its hex text to heap
// block reader `hexstr_to_bytes` (lwm2m/core/coap/lwm2m_util.h).
//
// Owner: lwm2m/agent/util. Callers: the LwM2M agent.

#include <stddef.h>
#include <stdint.h>

#include "lwm2m/core/agent_services.h"

#define ZAVEL_LWM2M_GENERIC_DATA_MAX 6144

// Result codes of the agent's helpers.
enum {
    ZAVEL_LWM2M_OK = 0,
    ZAVEL_LWM2M_FAIL = -1,
    ZAVEL_LWM2M_BAD_ARG = -2,
    ZAVEL_LWM2M_NOT_ENABLED = -3,
    ZAVEL_LWM2M_FILE_MISSING = -5,
    ZAVEL_LWM2M_NOTHING = -101,
    ZAVEL_LWM2M_NO_MEMORY = -102,
};

// The buffer holds `size` zero bytes; its old contents are gone.
int zavel_lwm2m_utils_generic_data_resize(const char *file, int line, zavel_lwm2m_generic_data *data,
                                          size_t size);
// Replaces the contents with len source bytes, or appends them (append 1).
int zavel_lwm2m_utils_generic_data_set(const char *file, int line, zavel_lwm2m_generic_data *data,
                                       const void *src, size_t len, int append);
// Appends one zero byte.
int zavel_lwm2m_utils_generic_data_terminate(const char *file, int line, zavel_lwm2m_generic_data *data);
// Splits the contents at the one-character separator into a new heap array
// of *count buffers (*parts must be NULL); a trailing separator adds no part.
// More than 127 parts fail. Free with zavel_lwm2m_utils_generic_data_free_parts.
int zavel_lwm2m_utils_generic_data_split(const char *file, int line, const zavel_lwm2m_generic_data *data,
                                         const char *separator, zavel_lwm2m_generic_data **parts,
                                         int8_t *count);
void zavel_lwm2m_utils_generic_data_free_parts(zavel_lwm2m_generic_data **parts, int8_t *count);
// Line `number` (from 1) without its line end: -101 when there are fewer
// lines, -1 for an empty line or contents without any line end.
int zavel_lwm2m_utils_generic_data_get_line(const char *file, int line, const zavel_lwm2m_generic_data *data,
                                            uint32_t number, zavel_lwm2m_generic_data *out);

// 0 when the first n characters match (ignoring case unless exact), -1 when
// not or a text is shorter, -2 for NULL texts or n 0.
int zavel_lwm2m_utils_generic_compare(const char *a, const char *b, size_t n, int exact);
// Difference of the first differing lower-cased pair; -1 for NULL texts.
int zavel_lwm2m_utils_generic_strncasecmp(const char *a, const char *b, size_t n);
// Last exact occurrence of pattern in text, or NULL.
const char *zavel_lwm2m_utils_find_last(const char *text, const char *pattern);
// A native integer of 1, 2, 4 (sign-extended) or 8 bytes.
int zavel_lwm2m_utils_generic_read_int(int64_t *out, const void *src, size_t width);

// A server URL: [scheme "://"] host-or-[v6] [":" port] ["/" path].
struct zavel_lwm2m_url {
    char scheme[256];
    char host[256];
    char path[256];
    int32_t port;
    uint8_t ipv6;
};
int zavel_lwm2m_utils_generic_decode_url(const char *url, size_t len, zavel_lwm2m_url *out);

char *zavel_lwm2m_utils_generic_skip_blanks(char *text);
// Ends the text at its first CR or LF.
void zavel_lwm2m_utils_generic_cut_eol(char *text);
void zavel_lwm2m_utils_generic_trim_right(char *text);
// First character of text in set, or the terminator.
char *zavel_lwm2m_utils_generic_find_first_of(char *text, const char *set);
// Two hex digits as a byte; a non-hex digit counts as 0.
uint8_t zavel_lwm2m_utils_generic_hex_pair(const char *two);
