// The AT command kit: parameter readers, answers and table registration.
#include "at/engine/at_kit.h"

#include <cstdio>
#include <cstring>

#include "at/engine/atptask.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr size_t _info_stack = 256;

}  // namespace

// ---- the command ----

at_cmd::at_cmd(OVRA_ATP_HANDLE handle, uint16_t instance) : handle_(handle), instance_(instance) {
    if (ovra_atp_get_input_data(handle, instance, &p_) != 1) p_ = nullptr;
}

at_cmd::at_cmd(OVRA_ATP_HANDLE handle, uint16_t instance, AtpInputParams *params)
    : handle_(handle), instance_(instance), p_(params) {}

at_form at_cmd::form() const {
    if (!p_) return at_form::exec;
    switch (p_->type) {
        case OVRA_ATP_READ:
            return at_form::read;
        case OVRA_ATP_TEST:
            return at_form::test;
        case OVRA_ATP_EXEC:
            return at_form::exec;
        default:
            return at_form::set;
    }
}

const char *at_cmd::name() const {
    return p_ && p_->command_name ? p_->command_name : "AT";
}

int at_cmd::count() const {
    if (!p_ || p_->type == OVRA_ATP_RAW) return 0;
    return p_->item_count;
}

const char *at_cmd::item(int i) const {
    if (i < 0 || i >= count() || !p_->items || !p_->items[i]) return "";
    return p_->items[i];
}

bool at_cmd::count_in(int min, int max) {
    if (!p_) return refuse("no parameters");
    if (p_->type == OVRA_ATP_RAW && p_->param_length > 0) return refuse("too many parameters");
    const int n = count();
    if (n < min) return refuse("missing parameters");
    if (n > max) return refuse("too many parameters");
    return true;
}

bool at_cmd::number_at(int i, int64_t lo, int64_t hi, int64_t *out) {
    if (i >= count()) return refuse("missing number");
    const char *why = at_kit_parse_number(item(i), lo, hi, out);
    return why ? refuse(why) : true;
}

bool at_cmd::digit_at(int i, unsigned max, unsigned *out) {
    if (i >= count()) return refuse("missing digit");
    const char *t = item(i);
    if (t[0] < '0' || t[0] > '9' || t[1] != '\0') return refuse("not one digit");
    if (static_cast<unsigned>(t[0] - '0') > max) return refuse("digit out of range");
    *out = static_cast<unsigned>(t[0] - '0');
    return true;
}

bool at_cmd::hex_number_at(int i, uint64_t lo, uint64_t hi, uint64_t *out) {
    if (i >= count()) return refuse("missing number");
    const char *why = at_kit_parse_hex_number(item(i), lo, hi, out);
    return why ? refuse(why) : true;
}

bool at_cmd::text(int i, std::string_view *out, size_t max) {
    if (i >= count()) return refuse("missing text");
    const char *why = at_kit_parse_text(item(i), max, true, out);
    return why ? refuse(why) : true;
}

bool at_cmd::text(int i, char *buf, size_t cap) {
    if (!buf || cap == 0) return refuse("no room");
    std::string_view v;
    if (!text(i, &v, cap - 1)) return false;
    std::memcpy(buf, v.data(), v.size());
    buf[v.size()] = '\0';
    return true;
}

bool at_cmd::text_or_bare(int i, std::string_view *out, size_t max) {
    if (i >= count()) return refuse("missing text");
    const char *why = at_kit_parse_text(item(i), max, false, out);
    return why ? refuse(why) : true;
}

bool at_cmd::hex(int i, std::string_view *out, size_t max) {
    if (i >= count()) return refuse("missing hex");
    const char *why = at_kit_parse_hex(item(i), max, out);
    return why ? refuse(why) : true;
}

int at_cmd::basic_value(unsigned digits) {
    if (!p_) return refuse("no parameters"), -1;
    if (p_->type == OVRA_ATP_EXEC) return 0;
    if (p_->type != OVRA_ATP_SET || p_->item_count != 1) return refuse("not one value"), -1;
    const std::string_view t = item(0);
    if (t.empty()) return 0;
    int64_t v = 0;
    if (t.size() > digits) return refuse("too many digits"), -1;
    const char *why = at_kit_parse_number(t, 0, INT32_MAX, &v);
    if (why) return refuse(why), -1;
    return static_cast<int>(v);
}

bool at_cmd::refuse(const char *why) {
    if (!why_) why_ = why;
    return false;
}

void at_cmd::log_reason(const char *why, int code) {
    const char *r = why ? why : why_;
    if (!r) return;
    if (code >= 0)
        ovra_trace_emit("at_kit", __LINE__, TC_GENERIC, TL_ERROR, "%s: %s (+CME %d)", name(), r, code);
    else
        ovra_trace_emit("at_kit", __LINE__, TC_GENERIC, TL_ERROR, "%s: %s", name(), r);
}

int at_cmd::release(uint8_t response, uint16_t code, const char *text) {
    if (done_) {
        ovra_trace_emit("at_kit", __LINE__, TC_GENERIC, TL_ERROR, "%s: answered twice", name());
        return 0;
    }
    done_ = true;
    return ovra_atp_release(handle_, instance_, response, code, text);
}

void at_cmd::ok() {
    release(OVRA_ATP_OK);
}

void at_cmd::error(const char *why) {
    log_reason(why, -1);
    release(OVRA_ATP_ERROR);
}

void at_cmd::cme(uint16_t code, const char *why) {
    log_reason(why, code);
    release(OVRA_ATP_CME_ERROR, code);
}

void at_cmd::cme(cme_code code, const char *why) {
    cme(cme_value(code), why);
}

int at_cmd::cme_text(uint16_t code, const char *format, ...) {
    char text[200];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof(text), format, ap);
    va_end(ap);
    log_reason(text, code);
    // A text over 60 characters gives -1, and the command still ends (without it).
    return release(OVRA_ATP_CME_ERROR, code, text);
}

bool at_cmd::vinfo(const char *format, va_list ap) {
    char stack[_info_stack];
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(stack, sizeof(stack), format, ap);
    if (n < 0) {
        va_end(again);
        return false;
    }
    if (static_cast<size_t>(n) < sizeof(stack)) {
        va_end(again);
        return line(stack);
    }
    char *big = static_cast<char *>(ovra_os_malloc(static_cast<size_t>(n) + 1));
    if (!big) {
        va_end(again);
        return false;
    }
    std::vsnprintf(big, static_cast<size_t>(n) + 1, format, again);
    va_end(again);
    const bool r = line(big);
    ovra_os_free(big);
    return r;
}

bool at_cmd::info(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    const bool r = vinfo(format, ap);
    va_end(ap);
    return r;
}

bool at_cmd::line(const char *text) {
    return ovra_atp_msgout(handle_, instance_, text) == 1;
}

// ---- registration ----

void at_kit_run(const at_kit_row &row, OVRA_ATP_HANDLE handle, uint16_t instance) {
    if (!row.handler) return;
    at_cmd cmd(handle, instance);
    row.handler(cmd);
}

int at_kit_register_row(OVRA_ATP_HANDLE handle, const at_kit_row &row) {
    AtpTaskGroup *group = nullptr;
    if (atptask_init(&group, 0, 0) != 1) return 0;
    return atptask_register_kit(handle, &row, group);
}

int at_kit_register_each(OVRA_ATP_HANDLE handle, std::span<const at_kit_row> rows) {
    int ok = 1;
    for (const at_kit_row &r : rows) {
        if (at_kit_register_row(handle, r) != 1) {
            ovra_trace_emit("at_kit", __LINE__, TC_GENERIC, TL_ERROR, "register %s failed",
                            r.name ? r.name : "");
            ok = 0;
        }
    }
    return ok;
}

int at_kit_register(OVRA_ATP_HANDLE handle, std::span<const at_kit_row> rows) {
    AtpTaskGroup *group = nullptr;
    if (atptask_init(&group, 0, 0) != 1) {
        ovra_trace_emit("at_kit", __LINE__, TC_GENERIC, TL_ERROR, "module tasks not created");
        return 0;
    }
    for (const at_kit_row &r : rows) {
        if (at_kit_register_row(handle, r) != 1) {
            ovra_trace_emit("at_kit", __LINE__, TC_GENERIC, TL_ERROR, "register %s failed",
                            r.name ? r.name : "");
            return 0;
        }
    }
    return 1;
}
