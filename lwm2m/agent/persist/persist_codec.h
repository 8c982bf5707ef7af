#pragma once

// The text form of the connection persistency files: "[NAME]" section
// headers and "k1_k2=v1,v2" data lines, each ending in CR LF, ";" comments.
// Pure: text in, parsed lines out, and back; no files, no state. A line of
// 5120 bytes or more is never written, and one read from a file is skipped
// whole and counted, so no piece of it can pass for a line of its own.
//
// Owner: lwm2m/agent/persist. Callers: persist_items.cpp, the fuzz target.

#include <stdint.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#define ZAVEL_CONN_PERSIST_LINE_MAX 5120
#define ZAVEL_CONN_PERSIST_NAME_MAX 49

// One accepted section of a feature: its index, its key-part and value
// counts and its name.
struct zavel_conn_persistency_section {
    int32_t index;
    uint8_t keys;
    uint8_t values;
    const char *name;
};

// A data line in parsed form.
struct zavel_conn_persistency_line {
    std::vector<std::string> keys;
    std::vector<std::string> values;
};

// Results: 0, -1 failure, -2 invalid argument.
int zavel_conn_persistency_encode_line(const zavel_conn_persistency_line &line, std::string &out);
int zavel_conn_persistency_decode_line(std::string_view text, zavel_conn_persistency_line &line);
int zavel_conn_persistency_encode_section(std::string_view name, std::string &out);
int zavel_conn_persistency_decode_section(std::string_view text, std::string &name);
// A comment: first character after leading blanks is ";".
bool zavel_conn_persistency_detect_line_to_skip(std::string_view text);
// A header candidate: the line starts with "[" (no leading blanks).
bool zavel_conn_persistency_detect_section_id(std::string_view text);
// Index of the first section whose name begins with the decoded name (so
// "NOTIFY" selects "NOTIFY_DEETS"), -1 when none does.
int zavel_conn_persistency_section_index(std::span<const zavel_conn_persistency_section> table,
                                         std::string_view name);

// Decodes a line of a section into the feature's items: 0, or a failure that
// the reader counts (-101 is not counted).
using zavel_conn_persistency_decoder = std::function<int(int section, const zavel_conn_persistency_line &)>;
// The data lines of a section: 0 and the lines, -101 for none.
using zavel_conn_persistency_encoder =
    std::function<int(int section, std::vector<zavel_conn_persistency_line> &lines)>;

// Reads a whole file's text: every data line under an accepted header goes
// to the decoder. Returns the number of lines that failed (over-long ones
// included).
int zavel_conn_persistency_read_text(std::string_view text,
                                     std::span<const zavel_conn_persistency_section> table,
                                     const zavel_conn_persistency_decoder &decode);
// Builds a whole file: every header in table order with its lines. 0 and the
// text (*skipped: lines that could not be encoded), -1 when an encoder failed.
int zavel_conn_persistency_write_text(std::span<const zavel_conn_persistency_section> table,
                                      const zavel_conn_persistency_encoder &encode, std::string &out,
                                      int *skipped);

// Field encodings: upper-case hex of bytes, and its strict reader (exactly
// 2 * length digits of either case).
std::string zavel_conn_persistency_hex(const uint8_t *bytes, size_t len);
bool zavel_conn_persistency_unhex(std::string_view text, size_t length, std::vector<uint8_t> &out);
// Whole-field decimal readers: false on an empty field, junk or overflow.
bool zavel_conn_persistency_read_u64(std::string_view text, uint64_t &out);
bool zavel_conn_persistency_read_i64(std::string_view text, int64_t &out);
bool zavel_conn_persistency_read_double(std::string_view text, double &out);
