/*
 * Start delay of the trace service: the first bytes of "/trace_delay", at most
 * two decimal digits, are the seconds that ovra_trace_init waits before the
 * start-up goes on.
 */
#pragma once

#include <stddef.h>

struct trace_delay_text {
    char bytes[2];
    size_t length; /* 0 when the file is absent or empty */
};

/* Reads up to two bytes of "/trace_delay" through the file API. */
trace_delay_text trace_delay_file_read(void);

/* The leading digits (at most two) of the text as a number; 0 without one. */
constexpr int trace_delay_parse(trace_delay_text text) {
    int seconds = 0;
    for (size_t i = 0; i < text.length && i < 2; i++) {
        char c = text.bytes[i];
        if (c < '0' || c > '9') break;
        seconds = seconds * 10 + (c - '0');
    }
    return seconds;
}
