/*
 * Command-line scanner of the AT parser: walks the assembled line of one AT
 * instance token by token. The parser embeds the cursor in its instance record;
 * handlers never call it.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    char *line;      /* the instance's command-line buffer */
    uint16_t length; /* bytes in the line */
    uint16_t pos;    /* current position */
    uint16_t token;  /* start of the last token */
    uint8_t s3;      /* the instance's line terminator */
} AtpLineCursor;

/* Modes: 0 blanks, 1 one character (upper-cased), 2 and 9 digits, 3 '=' '?',
 * 4 ' ' '=' '?', 5 command-name characters (upper-cased), 6 up to a ';' outside
 * quotes, 7 parameter characters, 8 up to the last ';' of the first run outside
 * quotes. 1 when at least one character was consumed, else 0. */
int atp_line_scan(AtpLineCursor *cursor, int mode);

#ifdef __cplusplus
}
#endif
