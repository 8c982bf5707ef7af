/*
 * Line assembler of an AT instance: turns the host's bytes into command lines.
 * "A"/"a" then "T"/"t" open a line, S3 ends it, S5 deletes the last character,
 * "A/" (at once) and "AT#/" (with S3) repeat the previous line. Control bytes,
 * DEL and 0xFF are dropped; a line longer than the buffer is reported once at
 * its S3 as an overflow. Pure: the parser task and the tests drive it.
 */
#pragma once

#include <cstddef>
#include <cstdint>

enum class AtpLinePhase : uint8_t { Idle, AGot, Body };

struct AtpLineAssembler {
    AtpLinePhase phase = AtpLinePhase::Idle;
    char *line = nullptr; /* text after "AT" */
    uint16_t length = 0;
    uint16_t capacity = 0;
    bool overflow = false;
};

enum class AtpFeed : uint8_t { None, Line, Repeat, Overflow };

struct AtpEcho {
    char bytes[4];
    uint8_t count;
};

void atp_line_init(AtpLineAssembler &a, char *buffer, uint16_t capacity);
void atp_line_reset(AtpLineAssembler &a);
/* Feeds one byte; echo receives what the host should see when echo is on. */
AtpFeed atp_line_feed(AtpLineAssembler &a, uint8_t c, uint8_t s3, uint8_t s5, AtpEcho *echo);
