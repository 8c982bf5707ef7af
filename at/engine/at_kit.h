/*
 * The AT command kit: how every command module reads its parameters, answers
 * and registers its table.
 *  - at_cmd: the running command (handle, instance, form, parameters) with
 *    typed readers and the answers ok/error/cme/info. A refused reader keeps
 *    its reason; the failing answer logs it once. Each answer ends the command
 *    through ovra_atp_release; a second answer is dropped.
 *  - at_kit_row: a module's command table (first thing in its file), put on
 *    the shared module tasks "AtpTask%d" by at_kit_register or on a task of
 *    the module's own by at_kit_module_init (declared in
 *    at/easyat/easy_at_utils.h, which includes this header).
 * The readers at_kit_parse_* are pure (at_kit_parse.cpp), for the tests, the
 * fuzz target and callers that hold a text only.
 *
 * Parameters reach handlers as the line had them: quotes kept, spaces around
 * items cut; a line of more than OVRA_ATP_MAX_ITEMS items arrives unsplit
 * (OVRA_ATP_RAW) and every count check refuses it.
 */
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

#include "ovra/ovra_atp.h"
#include "platform/atcodec/cme_codes.h"

// ---- pure readers: nullptr on success, else the reason ----

// Decimal digits, a leading '-' only when lo < 0; lo <= value <= hi, no wrap.
const char *at_kit_parse_number(std::string_view text, int64_t lo, int64_t hi, int64_t *out);
// One pair of double quotes around the whole text, no quote inside, at most
// max characters between them. Unquoted text passes only when quotes is false.
const char *at_kit_parse_text(std::string_view text, size_t max, bool quotes_required, std::string_view *out);
// A hexadecimal number (digits only, no "0x"), lo <= value <= hi.
const char *at_kit_parse_hex_number(std::string_view text, uint64_t lo, uint64_t hi, uint64_t *out);
// Hexadecimal digits of even count, at most max of them (quotes allowed).
const char *at_kit_parse_hex(std::string_view text, size_t max, std::string_view *out);

enum class at_form : uint8_t { set, read, test, exec };

class at_cmd {
   public:
    at_cmd(OVRA_ATP_HANDLE handle, uint16_t instance);
    // For a handler (or a test) that already holds the parameters.
    at_cmd(OVRA_ATP_HANDLE handle, uint16_t instance, AtpInputParams *params);
    at_cmd(const at_cmd &) = delete;
    at_cmd &operator=(const at_cmd &) = delete;

    OVRA_ATP_HANDLE handle() const { return handle_; }
    uint16_t instance() const { return instance_; }
    // false when the parser gave no parameters (every reader then refuses).
    bool valid() const { return p_ != nullptr; }
    AtpInputParams *params() const { return p_; }
    at_form form() const;
    bool is_set() const { return form() == at_form::set; }
    bool is_read() const { return form() == at_form::read; }
    bool is_test() const { return form() == at_form::test; }
    bool is_exec() const { return form() == at_form::exec; }
    // The registered name ("#PSMURC"), or "AT" without parameters.
    const char *name() const;

    // Items given; 0 for "NAME=" and for an unsplit line.
    int count() const;
    // The item as typed, "" beyond the last.
    const char *item(int i) const;
    bool has(int i) const { return item(i)[0] != '\0'; }
    // min <= items <= max; an unsplit line (too many items) is refused.
    bool count_in(int min, int max);

    // Mandatory number lo..hi.
    template <class T>
    bool number(int i, T *out, int64_t lo, int64_t hi) {
        int64_t v = 0;
        if (!number_at(i, lo, hi, &v)) return false;
        *out = static_cast<T>(v);
        return true;
    }
    // Optional number: an empty or absent item gives def.
    template <class T>
    bool number_or(int i, T *out, int64_t lo, int64_t hi, T def) {
        if (!has(i)) {
            *out = def;
            return true;
        }
        return number(i, out, lo, hi);
    }
    // Exactly one digit, 0..max ("01" is refused, unlike number).
    template <class T>
    bool digit(int i, T *out, unsigned max) {
        unsigned v = 0;
        if (!digit_at(i, max, &v)) return false;
        *out = static_cast<T>(v);
        return true;
    }
    // "0" or "1" exactly.
    template <class T>
    bool flag(int i, T *out) {
        return digit(i, out, 1);
    }
    template <class T>
    bool flag_or(int i, T *out, T def) {
        if (!has(i)) {
            *out = def;
            return true;
        }
        return flag(i, out);
    }
    // Quoted text of at most max characters (the view points into the line).
    bool text(int i, std::string_view *out, size_t max);
    // As text, into a terminated buffer of cap bytes (max is cap - 1).
    bool text(int i, char *buf, size_t cap);
    // Quoted or bare text (quotes, where given, must pair).
    bool text_or_bare(int i, std::string_view *out, size_t max);
    bool hex(int i, std::string_view *out, size_t max);
    template <class T>
    bool hex_number(int i, T *out, uint64_t lo, uint64_t hi) {
        uint64_t v = 0;
        if (!hex_number_at(i, lo, hi, &v)) return false;
        *out = static_cast<T>(v);
        return true;
    }
    // A basic command's number (E1, &K3, S2=42): the execute form gives 0, the
    // set form one item of at most digits digits; -1 otherwise.
    int basic_value(unsigned digits);

    // Records why the command is refused, for the answer to log; false.
    bool refuse(const char *why);
    const char *reason() const { return why_; }

    // ---- answers: each ends the command once ----
    void ok();
    void error(const char *why = nullptr);
    void cme(cme_code code, const char *why = nullptr);
    void cme(uint16_t code, const char *why = nullptr);
    // +CME ERROR with the parser's release text: over 60 characters gives -1
    // and the command ends with the code alone.
    int cme_text(uint16_t code, const char *format, ...) __attribute__((format(printf, 3, 4)));
    // Ends with any response code (OK, ERROR, +CME, +CMS, text); the parser's result.
    int release(uint8_t response, uint16_t code = OVRA_ATP_NO_ERROR_CODE, const char *text = nullptr);
    bool done() const { return done_; }

    // One information line (printf format); false when the port did not take it.
    bool info(const char *format, ...) __attribute__((format(printf, 2, 3)));
    bool vinfo(const char *format, va_list ap);
    // The text as it is.
    bool line(const char *text);

   private:
    bool number_at(int i, int64_t lo, int64_t hi, int64_t *out);
    bool digit_at(int i, unsigned max, unsigned *out);
    bool hex_number_at(int i, uint64_t lo, uint64_t hi, uint64_t *out);
    void log_reason(const char *why, int code);

    OVRA_ATP_HANDLE handle_;
    uint16_t instance_;
    AtpInputParams *p_ = nullptr;
    const char *why_ = nullptr;
    bool done_ = false;
};

using at_kit_handler = void (*)(at_cmd &cmd);
// kind, size and value of the data event (ovra_atp.h AtpDataEvent).
using at_kit_data_handler = void (*)(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t kind, uint16_t size,
                                     void *value);

struct at_kit_row {
    const char *name;  // as registered, e.g. "#PSMURC"
    uint16_t flags;    // parser type flags
    at_kit_handler handler;
    at_kit_data_handler data = nullptr;  // online and prompt data; nullptr for none
};

// Puts every row on the shared module tasks; 1 when all were registered, 0
// when one was not (the rows before it stay registered, as they did).
int at_kit_register(OVRA_ATP_HANDLE handle, std::span<const at_kit_row> rows);
// As at_kit_register, but every row is tried: a row that fails is logged and
// the others still go in; 1 when all were registered.
int at_kit_register_each(OVRA_ATP_HANDLE handle, std::span<const at_kit_row> rows);
// One row's registration: the result of ovra_atp_register_command.
int at_kit_register_row(OVRA_ATP_HANDLE handle, const at_kit_row &row);
// Runs a row's handler for the command of an instance (the module tasks).
void at_kit_run(const at_kit_row &row, OVRA_ATP_HANDLE handle, uint16_t instance);
