/*
 * Inside of the AT parser: the task "ATPTask" and its queue "ATPQueue", the
 * five AT instance records, the command registry and the message sender.
 *
 * Owns: "ATPTask", "ATPQueue", the instance and settings arrays (registered
 * with the routing layer), the command list, the main handle. Called by the
 * engine's own files (results, handler I/O, URCs, application instances,
 * module tasks) and the tests.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "at/engine/atp_echo_match.h"
#include "at/engine/atp_escape.h"
#include "at/engine/atp_line.h"
#include "at/engine/atp_status.h"
#include "at/modem/extatp.h"
#include "at/util/atp_line_scan.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_os.h"

/* The message of "ATPQueue". The two words of the 16-byte layout are widened
 * to pointer size, so the message is 24 bytes (6 queue words). */
struct AtpQueueMessage {
    uint8_t id;
    uint8_t sub;
    uint16_t instance;
    uint16_t value;
    uint16_t spare;
    uint32_t word1;
    uint32_t pad;
    uintptr_t word2;
};
static_assert(sizeof(AtpQueueMessage) == 24, "ATPQueue message layout");
constexpr uint32_t ATP_QUEUE_WORDS = sizeof(AtpQueueMessage) / 4;
constexpr uint32_t ATP_QUEUE_DEPTH = 100;

enum AtpMsgId : uint8_t {
    ATP_MSG_PORT_EVENT = 1, /* sub: event, value: data */
    ATP_MSG_DATA_OUT = 2,   /* word1: length, word2: buffer */
    ATP_MSG_PARSE_NEXT = 3,
    ATP_MSG_RELEASE = 4, /* sub: response, value: error code, word2: text */
    ATP_MSG_URC = 5,
    ATP_MSG_EXT_STATE = 7, /* sub: error flag, value: state */
    ATP_MSG_EXT_DATA = 8,
    ATP_MSG_FORWARD_TEXT = 9, /* word2: heap text */
    ATP_MSG_RX_RESUME = 10,
    ATP_MSG_DATA_DELIVER = 11, /* word1: length, word2: item */
    ATP_MSG_START = 13,
    ATP_MSG_LOW_POWER = 16,
};

/* 0 queued; 11 external data dropped (queue low); else the queue's code. */
extern "C" int m2m_send_message_to_ATP(const AtpQueueMessage *message);
/* The same send inside the engine: ok queued, dropped (external data with the
 * queue low), failed (the queue refused; its code in *os_code), refused (no
 * queue yet). */
AtpStatus atp_queue_post(const AtpQueueMessage &message, int *os_code = nullptr);

struct ovra_atp_handle_s {
    uint32_t magic;
    ovra_atp_cmd_cb callback;
    void *user_data;
};

struct AtpCommandEntry {
    OVRA_ATP_HANDLE owner;
    char *name; /* upper case */
    uint16_t type_flags;
    uint8_t overridden;
    ovra_atp_cmd_cb callback;
    void *user_data;
    AtpCommandEntry *next;
};

enum class AtpState : uint8_t { IDLE, AGOT, HASH, SYNC, PARSING, RUNNING, ONLINE, STOP };

struct AtpSettings {
    uint8_t cmee = 0;
    uint8_t verbose = 1;
    uint8_t s3 = 13;
    uint8_t s4 = 10;
    uint8_t s5 = 8;
    uint8_t echo = 1;
    uint8_t s2 = 43;
    uint8_t s12 = 50;
    uint8_t dcdsor = 0;
    uint8_t amp_c = 1;
};

struct AtpUrc {
    AtpUrc *next;
    uint16_t length;
    uint8_t raw; /* already framed (modem output) */
    char text[1];
};

constexpr size_t ATP_DATA_RING = 64 * 1024;

struct AtpInstance {
    uint16_t number; /* first two fields: instance and AT port */
    uint16_t at_port;
    uint8_t port_id; /* 0 none */
    std::atomic<AtpState> state{AtpState::IDLE};
    std::atomic<uint8_t> input_mode{0};

    AtpLineAssembler assembler;
    char line[OVRA_ATP_LINE_MAX + 1];
    char prev[OVRA_ATP_LINE_MAX + 1];
    uint16_t prev_len;
    AtpLineCursor cursor;
    bool line_error; /* a command of the line failed: stop */
    bool line_ran;   /* at least one command of the line ran */

    /* input read from the port but not yet fed to the assembler */
    uint8_t stash[512];
    uint16_t stash_len, stash_pos;

    /* running command */
    std::atomic<bool> running{false}; /* a registered command runs */
    AtpCommandEntry command;          /* copy of its entry */
    bool forwarding;
    bool more_commands; /* commands follow the running one on the line */
    /* end of the modem's output for a forwarded part that is not the line's
     * last: its final result is dropped when the part succeeds */
    char fwd_tail[16];
    uint8_t fwd_tail_len;
    uint8_t snoop_kind; /* result settings the forwarded text changes */
    uint8_t snoop_value;
    /* what was forwarded (heap, kept until the next forward): its echo is dropped */
    char *forward_echo;
    AtpEchoMatch echo_match;

    std::atomic<bool> response_started{false};
    std::atomic<bool> text_written{false};
    std::atomic<bool> skip_final{false};
    std::atomic<bool> prompt_active{false};
    bool flush_urcs_apps;

    AtpInputParams params;
    char param_buf[OVRA_ATP_LINE_MAX + 1];
    char *items[OVRA_ATP_MAX_ITEMS];
    char name_buf[64];

    /* URCs waiting for the end of the running command */
    std::recursive_mutex urc_mtx;
    AtpUrc *urc_head, *urc_tail;
    uint16_t urc_count;
    std::atomic<bool> urc_posted{false};

    /* output of handlers and the parser never interleaves */
    std::recursive_mutex out_mtx;

    /* data input: bytes from the host for the running command */
    std::recursive_mutex data_mtx;
    uint8_t *data_ring;
    size_t data_rd, data_wr, data_count;
    bool data_event_pending;
    bool rx_stalled;
    AtpEscape escape;                      /* under data_mtx */
    std::atomic<bool> escape_armed{false}; /* a complete escape waits for its deadline */

    /* #ATDELAY: the next command waits until the deadline */
    bool delay_pending;
    uint32_t delay_deadline;

    /* modem-parser channel */
    ExtAtpChannel *channel;
    uint8_t ext_running, ext_online, ext_prompt, ext_call;
};

/* Reached from every engine file. */
AtpInstance *atp_instance(uint16_t instance); /* NULL outside 0..4 */
AtpSettings *atp_settings(uint16_t instance);
OVRA_ATP_HANDLE atp_main_handle();
bool atp_is_parser_task();
bool atp_started();
/* Handles one message as "ATPTask" does (parser task only). */
void atp_process_message(const AtpQueueMessage &m);

/* Writes to the instance's port under its output lock, waiting for room in
 * steps of 50 ms up to max_waits times; bytes written. */
int atp_port_write(AtpInstance *in, const void *data, size_t len, int max_waits);
int atp_port_write_locked(AtpInstance *in, const void *data, size_t len, int max_waits);

/* Registry (atp_registry.cpp). */
/* Copies the newest entry of the name (its name into name_out). */
bool atp_registry_lookup(const char *upper_name, AtpCommandEntry *out, char *name_out, size_t cap);
void atp_registry_reset_for_tests();
bool atp_handle_valid(OVRA_ATP_HANDLE h);

/* URC list (atp_urc.cpp). */
/* ok queued; dropped when the list is full or memory is short. */
AtpStatus atp_urc_add(AtpInstance *in, const char *text, size_t len, bool raw);
void atp_urc_flush(AtpInstance *in);
void atp_urc_clear(AtpInstance *in);
/* Ends the held output of a forwarded part: writes it, without the trailing
 * final result when drop_final is set. */
void atp_forward_tail_end(AtpInstance *in, bool drop_final);
extern "C" int ovra_atp_unsolicited_add(uint16_t instance, const char *text, uint8_t flag);
extern "C" int _ovra_atp_route_ext_data(uint16_t instance, const char *text, int length);
extern "C" int ovra_atp_bind_external_parser(OVRA_ATP_HANDLE handle);
extern "C" int ovra_atp_flush_urcs_apps(uint16_t instance, const char *text, uint16_t length);

/* Results (atp_result.cpp). */
extern "C" int ovra_atp_send_release_message(uint16_t instance, uint8_t response, int error_code,
                                             const char *text);
extern "C" int ovra_atp_send_connect_message(uint16_t instance, uint8_t code);
extern "C" const char *atp_cme_text(int code);
extern "C" size_t atp_cme_table_size();
/* Appends result code n (V1 text or V0 number); false for 12 or more. */
bool atp_append_result_code(char *buf, size_t cap, size_t *len, unsigned code, uint8_t verbose);

/* Parser internals shared with the I/O file (atp_parser.cpp). */
void atp_data_release_space(AtpInstance *in);
/* 1 forwarded, 2 refused. */
extern "C" int atp_forward_command(uint16_t instance, const char *text, uint16_t length);
/* Passes text to the modem parser on the instance: ok all taken; refused (no
 * instance, channel or text); failed (the device took less). */
AtpStatus atp_forward_text(uint16_t instance, const char *text, uint16_t length);
extern "C" void atp_post_parse_next(AtpInstance *in);
extern "C" int ovra_atp_data_indication(uint8_t at_port, uint8_t event, int16_t data);
/* Profile event of the AT profile store: kind 0 reloads the stored profile,
 * else restores the factory values; then the settings reach the parser. */
extern "C" int atp_profile_ext_event_cb(uint8_t kind, uint8_t instance, uint8_t profile, uint8_t full);

/* Application AT instances (ati.cpp). */
void ati_install_port_ops();
void ati_answer_complete(uint8_t ati_index);

/* Tests: forget every instance, handle and command (a second boot). */
void atp_reset_for_tests();
