// Final results: the result-code texts, the +CME error lookup and the writer
// that formats a final result by V, +CMEE, S3 and S4.
#include <cstdio>
#include <cstring>

#include "at/engine/atp_core.h"
#include "at/engine/atp_cme_rows.h"
#include "platform/atcodec/cme_texts.h"
#include "ovra/ovra_trace.h"

namespace {

// The firmware's codes beyond 27.007: the engine's own until the composition
// root installs the merged table of every subsystem.
std::span<const cme_text_row> _cme_rows = atp_cme_engine_rows;

constexpr bool _sorted(std::span<const cme_text_row> rows) {
    for (size_t i = 1; i < rows.size(); ++i)
        if (rows[i - 1].code >= rows[i].code) return false;
    return true;
}
static_assert(_sorted(atp_cme_engine_rows), "+CME rows sorted by code");

constexpr const char *_result_texts[12] = {"OK",        "CONNECT", "RING",        "NO CARRIER",
                                           "ERROR",     "",        "NO DIALTONE", "BUSY",
                                           "NO ANSWER", "DELAYED", ">>>",         "<<<"};

// Room for the longest result: S3 S4, "+CME ERROR: ", a 60-character text, S3 S4.
constexpr size_t _result_max = 128;

void _append(char *buf, size_t cap, size_t *len, const char *text, size_t n) {
    if (*len + n >= cap) n = cap - 1 - *len;
    std::memcpy(buf + *len, text, n);
    *len += n;
    buf[*len] = '\0';
}

void _append_str(char *buf, size_t cap, size_t *len, const char *text) {
    _append(buf, cap, len, text, std::strlen(text));
}

void _append_eol(char *buf, size_t cap, size_t *len, const AtpSettings &s) {
    char eol[2] = {static_cast<char>(s.s3), static_cast<char>(s.s4)};
    _append(buf, cap, len, eol, 2);
}

void _append_int(char *buf, size_t cap, size_t *len, int v) {
    char num[16];
    int n = std::snprintf(num, sizeof(num), "%d", v);
    _append(buf, cap, len, num, static_cast<size_t>(n));
}

}  // namespace

extern "C" const char *atp_cme_text(int code) {
    if (const char *t = cme_3gpp_text(code)) return t;
    // Binary search on the low 16 bits of the codes, read as signed.
    const std::span<const cme_text_row> rows = _cme_rows;
    size_t lo = 0, hi = rows.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = static_cast<int16_t>(rows[mid].code & 0xFFFF);
        if (c == code) return rows[mid].text;
        if (c < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return "";
}

extern "C" size_t atp_cme_table_size() {
    return _cme_rows.size() + cme_3gpp_row_count;
}

void atp_install_cme_texts(std::span<const cme_text_row> rows) {
    if (!_sorted(rows)) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "+CME rows not sorted, kept the engine's own");
        return;
    }
    _cme_rows = rows;
}

bool atp_append_result_code(char *buf, size_t cap, size_t *len, unsigned code, uint8_t verbose) {
    if (code >= 12) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "Invalid input");
        return false;
    }
    if (verbose)
        _append_str(buf, cap, len, _result_texts[code]);
    else
        _append_int(buf, cap, len, static_cast<int>(code));
    return true;
}

extern "C" int ovra_atp_release(OVRA_ATP_HANDLE handle, uint16_t instance, uint8_t response,
                                uint16_t error_code, const char *text) {
    size_t tlen = text ? std::strlen(text) : 0;
    int result = 1;
    if (tlen > OVRA_ATP_RELEASE_TEXT_MAX) {
        // Refused, but the command still ends: with its code and without the text.
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "Wrong input");
        text = nullptr;
        tlen = 0;
        result = -1;
    }
    AtpInstance *in = atp_instance(instance);
    if (!in) {
        OVRA_TRACE(TC_GENERIC, TL_FATAL, "This must never happen");
        return 0;
    }
    if (response == OVRA_ATP_TEXT) ovra_atp_set_DCDSOR(atp_main_handle(), instance, 1);
    ovra_atp_change_input_mode(handle, instance, OVRA_ATP_MODE_COMMAND);
    AtpQueueMessage m{};
    m.id = ATP_MSG_RELEASE;
    m.sub = response;
    m.instance = in->number;
    m.value = error_code;
    if (text) {
        char *copy = static_cast<char *>(ovra_os_calloc(tlen + 1));
        if (copy) {
            std::memcpy(copy, text, tlen);
            m.word2 = reinterpret_cast<uintptr_t>(copy);
        }
    }
    if (atp_queue_post(m) != AtpStatus::ok) {
        // From the parser task a full queue fails at once: end the command here.
        if (atp_is_parser_task()) {
            atp_process_message(m);
            return result;
        }
        if (m.word2) ovra_os_free(reinterpret_cast<void *>(m.word2));
        return 0;
    }
    return result;
}

extern "C" int ovra_atp_send_release_message(uint16_t instance, uint8_t response, int error_code,
                                             const char *text) {
    AtpInstance *in = atp_instance(instance);
    AtpSettings *sp = atp_settings(instance);
    if (!in || !sp) {
        OVRA_TRACE(TC_GENERIC, TL_ERROR, "%s invalid instance", __func__);
        return -1;
    }
    const AtpSettings s = *sp;
    if (in->skip_final.exchange(false)) return 0;
    if (response >= 5) return 0;

    char buf[_result_max];
    size_t len = 0;
    buf[0] = '\0';
    if (!in->response_started.exchange(true) && s.verbose) _append_eol(buf, sizeof(buf), &len, s);
    if (in->text_written.load() && s.verbose) _append_eol(buf, sizeof(buf), &len, s);
    in->text_written = true;

    switch (response) {
        case OVRA_ATP_OK:
            atp_append_result_code(buf, sizeof(buf), &len, 0, s.verbose);
            break;
        case OVRA_ATP_ERROR:
            atp_append_result_code(buf, sizeof(buf), &len, 4, s.verbose);
            break;
        case OVRA_ATP_CME_ERROR:
            if (!s.verbose) {
                _append_int(buf, sizeof(buf), &len, error_code);
            } else if (s.cmee == 1) {
                _append_str(buf, sizeof(buf), &len, "+CME ERROR: ");
                _append_int(buf, sizeof(buf), &len, error_code);
            } else if (s.cmee == 2) {
                _append_str(buf, sizeof(buf), &len, "+CME ERROR: ");
                if (error_code >= 0)
                    _append_str(buf, sizeof(buf), &len, text ? text : atp_cme_text(error_code));
            } else {
                atp_append_result_code(buf, sizeof(buf), &len, 4, 1);
            }
            break;
        case OVRA_ATP_CMS_ERROR:
            if (!s.verbose) {
                _append_int(buf, sizeof(buf), &len, error_code);
            } else {
                _append_str(buf, sizeof(buf), &len, "+CMS ERROR: ");
                if (s.cmee == 2 && text)
                    _append_str(buf, sizeof(buf), &len, text);
                else
                    _append_int(buf, sizeof(buf), &len, error_code);
            }
            break;
        case OVRA_ATP_TEXT:
            if (s.verbose && text)
                _append_str(buf, sizeof(buf), &len, text);
            else
                atp_append_result_code(buf, sizeof(buf), &len, 3, s.verbose);
            break;
    }
    _append_eol(buf, sizeof(buf), &len, s);

    if (in->state.load() != AtpState::IDLE) {
        atp_port_write(in, buf, len, 100);
    } else if (response == OVRA_ATP_TEXT) {
        atp_urc_add(in, buf, len, true);
    } else {
        OVRA_TRACE(TC_GENERIC, TL_WARNING, "%s message not supported in IDLE state", __func__);
    }
    return 0;
}

extern "C" int ovra_atp_send_connect_message(uint16_t instance, uint8_t code) {
    AtpInstance *in = atp_instance(instance);
    AtpSettings *sp = atp_settings(instance);
    if (!in || !sp) return -1;
    const AtpSettings s = *sp;
    char buf[32];
    size_t len = 0;
    buf[0] = '\0';
    if (code == 1) {
        if (!in->response_started.exchange(true) && s.verbose) _append_eol(buf, sizeof(buf), &len, s);
        atp_append_result_code(buf, sizeof(buf), &len, 1, s.verbose);
        _append_eol(buf, sizeof(buf), &len, s);
    } else if (code == 10 || code == 11) {
        atp_append_result_code(buf, sizeof(buf), &len, code, 1);
    } else {
        return 0;
    }
    in->text_written = true;
    atp_port_write(in, buf, len, 100);
    return 1;
}
