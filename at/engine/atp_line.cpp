// Line assembler of the AT parser.
#include "at/engine/atp_line.h"

namespace {

void _echo(AtpEcho *e, uint8_t c) {
    if (e && e->count < sizeof(e->bytes)) e->bytes[e->count++] = static_cast<char>(c);
}

}  // namespace

void atp_line_init(AtpLineAssembler &a, char *buffer, uint16_t capacity) {
    a.line = buffer;
    a.capacity = capacity;
    atp_line_reset(a);
}

void atp_line_reset(AtpLineAssembler &a) {
    a.phase = AtpLinePhase::Idle;
    a.length = 0;
    a.overflow = false;
    if (a.line) a.line[0] = '\0';
}

AtpFeed atp_line_feed(AtpLineAssembler &a, uint8_t c, uint8_t s3, uint8_t s5, AtpEcho *echo) {
    if (echo) echo->count = 0;
    switch (a.phase) {
        case AtpLinePhase::Idle:
            if (c == 'A' || c == 'a') {
                a.phase = AtpLinePhase::AGot;
                _echo(echo, c);
            }
            return AtpFeed::None;
        case AtpLinePhase::AGot:
            if (c == 'T' || c == 't') {
                a.phase = AtpLinePhase::Body;
                a.length = 0;
                a.overflow = false;
                a.line[0] = '\0';
                _echo(echo, c);
            } else if (c == '/') {
                _echo(echo, c);
                a.phase = AtpLinePhase::Idle;
                return AtpFeed::Repeat;
            } else if (c == 'A' || c == 'a') {
                _echo(echo, c);
            } else {
                if (c == s5) _echo(echo, c);
                a.phase = AtpLinePhase::Idle;
            }
            return AtpFeed::None;
        case AtpLinePhase::Body:
            if (c == s3) {
                _echo(echo, c);
                a.phase = AtpLinePhase::Idle;
                if (a.overflow) return AtpFeed::Overflow;
                a.line[a.length] = '\0';
                if (a.length == 2 && a.line[0] == '#' && a.line[1] == '/') return AtpFeed::Repeat;
                return AtpFeed::Line;
            }
            if (c == s5) {
                _echo(echo, c);
                if (a.overflow) return AtpFeed::None;
                if (a.length > 0)
                    a.line[--a.length] = '\0';
                else
                    a.phase = AtpLinePhase::AGot;
                return AtpFeed::None;
            }
            if (c < 0x20 || c == 0x7F || c == 0xFF) return AtpFeed::None;
            _echo(echo, c);
            if (a.length < a.capacity) {
                a.line[a.length++] = static_cast<char>(c);
                a.line[a.length] = '\0';
            } else {
                a.overflow = true;
            }
            return AtpFeed::None;
    }
    return AtpFeed::None;
}
