// Final results: the result-code texts, the +CME error table and the writer
// that formats a final result by V, +CMEE, S3 and S4.
#include <cstdio>
#include <cstring>

#include "at/engine/atp_core.h"
#include "platform/atcodec/cme_texts.h"
#include "ovra/ovra_trace.h"

namespace {

// The firmware's own codes; the 27.007 ones come from the shared table.
constexpr cme_text_row AtpCmeTextTable[] = {
    {277, "Invalid number of Parameters "},
    {278, "Invalid Parameter"},
    {550, "generic undocumented error"},
    {551, "wrong state"},
    {552, "wrong mode"},
    {553, "context already activated"},
    {554, "stack already active"},
    {555, "activation failed"},
    {556, "context not opened"},
    {557, "can not setup socket"},
    {558, "can not resolve DN"},
    {559, "time-out in opening socket"},
    {560, "can not open socket"},
    {561, "remote disconnected or time-out"},
    {562, "connection failed"},
    {563, "tx error"},
    {564, "already listening"},
    {565, "socket disconnection"},
    {566, "can not resume socket"},
    {567, "ip version type incompatible"},
    {568, "ipv6 not enabled"},
    {569, "connection attempt aborted"},
    {608, "FTP already connected"},
    {615, "FTP not connected"},
    {616, "FTP disconnected"},
    {617, "FTP read command closed"},
    {618, "FTP read command error"},
    {619, "FTP write command closed"},
    {620, "FTP write command error"},
    {621, "FTP read data closed"},
    {622, "FTP read data error"},
    {623, "FTP write data closed"},
    {624, "FTP write data error"},
    {625, "FTP host not found"},
    {626, "FTP accept failure"},
    {627, "FTP listen failure"},
    {628, "FTP bind failure"},
    {629, "FTP file create failure"},
    {630, "FTP file get failure"},
    {631, "FTP file put failure"},
    {632, "FTP file not found"},
    {633, "FTP timed out"},
    {634, "FTP login incorrect"},
    {635, "FTP close error"},
    {636, "FTP server not ready"},
    {637, "FTP server shutdown"},
    {638, "FTP unexpected reply"},
    {639, "FTP user ID and password don't match"},
    {640, "FTP user ID and password don't match"},
    {641, "FTP user already logged in"},
    {642, "FTP open channel timeout"},
    {643, "FTP communication timeout"},
    {644, "FTP unknown error"},
    {808, "Write serial data timeout"},
    {809, "Not enough disk space"},
    {810, "Invalid filesystem path"},
    {811, "File processing error"},
    {1000, "SSL not activated"},
    {1001, "SSL certs and keys wrong or not stored"},
    {1002, "SSL generic error"},
    {1003, "SSL already activated"},
    {1004, "SSL error during handshake"},
    {1005, "SSL socket error"},
    {1006, "SSL invalid state"},
    {1007, "SSL cannot activate"},
    {1008, "SSL not connected"},
    {1009, "SSL already connected"},
    {1010, "SSL error enc/dec data"},
    {1011, "SSL disconnected"},
    {1012, "SSL version mismatch"},
    {1100, "MQTT initialization fail"},
    {1101, "MQTT initialization fail"},
    {1102, "MQTT configuration fail"},
    {1103, "MQTT connect fail"},
    {1104, "MQTT disconnect fail"},
    {1105, "MQTT publish fail"},
    {1106, "MQTT subscribe fail"},
    {1107, "MQTT unsubscribe fail"},
    {1108, "MQTT SSL Configuration failed"},
    {1109, "MQTT Command timeout failed"},
    {1110, "MQTT PUBSEXT failed"},
    {1111, "MQTT unacceptable protocol version"},
    {1112, "MQTT identifier rejected"},
    {1113, "MQTT Server unavailable"},
    {1114, "MQTT bad user name or password"},
    {1115, "MQTT not authorized"},
    {1150, "GTP error timeout"},
    {1151, "PDP is not active"},
    {1152, "GTP is Disabled"},
    {1153, "operation not supported"},
    {1154, "Reboot failed. Reboot manually"},
    {1200, "MQTT-SN initialization fail"},
    {1201, "MQTT-SN de-initialization fail"},
    {1202, "MQTT-SN configuration fail"},
    {1204, "MQTT-SN socket fail"},
    {1205, "MQTT-SN connect fail"},
    {1206, "MQTT-SN disconnect fail"},
    {1207, "MQTT-SN Register fail"},
    {1208, "MQTT-SN publish fail"},
    {1209, "MQTT-SN subscribe fail"},
    {1210, "MQTT-SN unsubscribe fail"},
    {1211, "MQTT-SN publish fail"},
    {1212, "MQTT-SN subscribe fail"},
    {1213, "MQTT-SN unsubscribe fail"},
    {1214, "MQTT-SN invalid client status"},
    {1250, "Reboot is needed"},
};
constexpr size_t _cme_rows = sizeof(AtpCmeTextTable) / sizeof(AtpCmeTextTable[0]);
static_assert(_cme_rows + cme_3gpp_row_count == 157, "+CME table has 157 rows");

constexpr bool _sorted() {
    for (size_t i = 1; i < _cme_rows; ++i)
        if (AtpCmeTextTable[i - 1].code >= AtpCmeTextTable[i].code) return false;
    return true;
}
static_assert(_sorted(), "+CME table sorted by code");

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
    size_t lo = 0, hi = _cme_rows;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = static_cast<int16_t>(AtpCmeTextTable[mid].code & 0xFFFF);
        if (c == code) return AtpCmeTextTable[mid].text;
        if (c < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return "";
}

extern "C" size_t atp_cme_table_size() {
    return _cme_rows + cme_3gpp_row_count;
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
