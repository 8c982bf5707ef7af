// The prompted #SSL commands: #SSLSECDATA and #SSLSECCA (security data for
// the store's files, or a RAM CA certificate for the service) and #SSLSEND /
// #SSLSENDEXT (payload for a connection in command mode), with the data
// handler that collects what the host types after the prompt.
#include <stdio.h>
#include <string.h>

#include "ovra/ovra_os.h"
#include "security/commands/atssl_cmd_common.h"

namespace atssl_at {
namespace {

// A prompted command runs in two stages, joined by the record that its AT instance has in this
// array. The command handler checks the parameters, lets input_start() allocate the buffer and
// switch the port to the prompt, and then adds the ID and the other details; no final result is
// given yet. Later port events reach input_data(), which collects bytes until the collector
// returns a nonzero code, restores command mode and has the data stored or sent. input_drop() ends
// each input; a buffer handed to a request is first taken out of the record, so that it is not
// freed twice.
input _inputs[OVRA_ATP_INSTANCES];

void _print_slots(at_cmd &c, bool ca) {
    for (uint8_t id = 1; id <= (ca ? ATSSL_PRELOAD_SLOTS : ATSSL_SECDATA_SLOTS); id++) {
        void *out = nullptr;
        if (ca) {
            uint16_t flags = 0;
            if (atssl_utils_get_var(6, id, &out) == 1 && out)
                flags = static_cast<atssl_preload_flags *>(out)->flags;
            atssl_profile *p = profile(id);
            // Bit 1 is the one that atssl_utils_update_sec_data_flags() sets for a stored
            // preloaded CA.
            c.info("%s: %d,0,%d,0,,%d", c.name(), id, (flags >> 1) & 1, p ? p->CA_spare : 0);
        } else {
            atssl_secdata_flags f{};
            if (atssl_utils_get_var(5, id, &out) == 1 && out) f = *static_cast<atssl_secdata_flags *>(out);
            // The bits follow the data type numbers: flags 5 prints 1,0,1, a client certificate
            // and a key but no CA. A slot whose record cannot be had prints zeros.
            c.info("%s: %d,%d,%d,%d,,%d", c.name(), id, f.flags & 1, (f.flags >> 1) & 1, (f.flags >> 2) & 1,
                   f.digest);
        }
    }
}

// SSL_ID (the slot), action, data type, [size], and for #SSLSECDATA [,,digest]
// or for #SSLSECCA [,0,0]; +CME 4 for anything else.
bool _secdata_params(at_cmd &c, bool ca, uint32_t *id, uint32_t *action, uint32_t *type, uint32_t *size,
                     uint32_t *digest) {
    const int n = c.count();
    if (n < 3 || n > 6 || !in(c, 0, 1, ca ? ATSSL_PRELOAD_SLOTS : ATSSL_SECDATA_SLOTS, id) ||
        !in(c, 1, 0, ca ? 2 : 3, action) || !in(c, 2, ca ? 1 : 0, ca ? 1 : 2, type) ||
        (n >= 4 && !in(c, 3, 1, 4095, size)) || (!ca && n == 6 && !in(c, 5, 0, 1, digest)))
        return false;
    // For the CA command the parameters after the size are accepted only when blank or 0.
    for (int i = 4; ca && i < n; i++) {
        uint32_t u = 0;
        if (c.has(i) && (!in(c, i, 0, UINT32_MAX, &u) || u != 0)) return false;
    }
    // Client certificates and keys only in slot 1; action 3 (RAM CA) CA only.
    return !(!ca && ((*action == 3 && *type != 1) || (*id > 1 && *type != 1)));
}

void _secdata_common(at_cmd &c, bool ca) {
    if (!begin(c, ca ? "#SSLSECCA: (1-3),(0-2),(1),(1-4095)" : "#SSLSECDATA: (1-4),(0-3),(0-2),(1-4095)"))
        return;
    if (c.is_read()) {
        if (!any_enabled()) return c.cme(cme_code::ssl_not_activated);
        _print_slots(c, ca);
        return c.ok();
    }
    uint32_t id = 0, action = 0, type = 0, size = 0, digest = 0;
    // Parameters are judged before activation, so a malformed command gets not_supported even when
    // no SSL ID is enabled.
    if (!_secdata_params(c, ca, &id, &action, &type, &size, &digest)) return c.cme(cme_code::not_supported);
    if (!any_enabled()) return c.cme(cme_code::ssl_not_activated);
    void *flags = nullptr;
    if (atssl_utils_get_var(ca ? 6 : 5, uint8_t(id), &flags) != 1 || !flags)
        return c.cme(cme_code::not_supported);
    // This changes the record in memory; the value reaches the file when
    // atssl_utils_update_sec_data_flags() next writes the slot's record.
    if (!ca && c.count() == 6) static_cast<atssl_secdata_flags *>(flags)->digest = uint16_t(digest);
    // The host types 1 for the CA command, but the data goes under the preload type, which has its
    // own directory and slot limit.
    const uint8_t data_type = ca ? uint8_t(ATSSL_DATA_PRELOAD_CA) : uint8_t(type);
    if (action == 0) {
        if (atssl_utils_delete_sec_data(uint8_t(id), data_type) == 1) return c.ok();
        return c.cme(cme_code::not_supported, "not deleted");
    }
    if (action == 2) {
        // Any result but 1 prints the "No data stored" line, and the command still ends with ok().
        if (atssl_utils_print_sec_data(c.handle(), c.instance(), uint8_t(id), data_type) != 1)
            c.info("%s: %d,%d\r\nNo data stored", c.name(), int(id), data_type);
        return c.ok();
    }
    // The size is optional for deleting and printing, but actions 1 and 3 need it for the buffer.
    if (c.count() < 4) return c.cme(cme_code::not_supported, "no size");
    // input_start() clears the whole record, so the fields below must be set after it. Mode 2
    // takes up to size bytes and waits for 0x1A to end the input.
    if (!input_start(c, ca ? input_kind::secca : input_kind::secdata, size, 2)) return;
    input &in = _inputs[c.instance()];
    in.id = uint8_t(id);
    in.type = data_type;
    in.action = uint8_t(action);
}

void _secdata_done(at_cmd &c, input &in) {
    // 0x1A can end the input early: with size 1200 and 800 bytes typed, nothing is stored.
    if (in.count != in.size) return c.cme(cme_code::not_supported, "fewer bytes than the size");
    ATSSL_CMD_LOG(TL_LOG, "[%s] %u bytes received", c.name(), unsigned(in.count));
    if (in.action == 3) {
        ipssl_request *req = ipssl_request_new(IPSSL_SSLSECDATA_REQ, int8_t(in.id - 1));
        if (req) {
            req->data = in.buf;  // all size bytes: a DER certificate has no spare last byte
            req->length = uint16_t(in.size);
            // The buffer now belongs to the request. If the request could not be allocated, the
            // pointer stays and input_drop() frees the buffer.
            in.buf = nullptr;
        }
        ipssl_reply r{};
        if (call(c, req, answer_margin_ms, &r) != 1) return;
        if (r.result == 0) return c.ok();
        return c.cme(cme_code::not_supported, "RAM CA refused");
    }
    // The store call only reads the buffer, which stays in the record until input_data() drops it.
    if (atssl_utils_store_sec_data(in.id, in.type, in.buf, uint16_t(in.size)) == 1) return c.ok();
    c.cme(cme_code::not_supported, "not stored");
}

void _send_common(at_cmd &c, bool ext) {
    if (!begin(c, ext ? "#SSLSENDEXT: (1-10),(1-1500),(1-5000)" : "#SSLSEND: (1-10),(1-5000)", false)) return;
    const int n = c.count();
    uint32_t bytes = 0, timeout = 0;
    // The time-out is the third parameter of #SSLSENDEXT but the second of #SSLSEND, which takes
    // no byte count.
    const int t_index = ext ? 2 : 1;
    if (n < (ext ? 2 : 1) || n > (ext ? 3 : 2) || (ext && !in(c, 1, 1, 1500, &bytes)) ||
        (n > t_index && c.has(t_index) && !in(c, t_index, 1, 5000, &timeout)))
        return c.cme(cme_code::not_supported);
    uint8_t id = 0;
    if (!ssl_id(c, 0, &id)) return;
    if (!command_mode_conn(id)) return c.error("not connected in command mode");
    // #SSLSEND uses mode 0: backspace edits, and 0x1A or the 1023rd byte sends. #SSLSENDEXT uses
    // mode 1, where the input ends at exactly the given count and control bytes such as 0x1A are
    // payload.
    if (!input_start(c, ext ? input_kind::sendext : input_kind::send, ext ? bytes : 1023, ext ? 1 : 0))
        return;
    _inputs[c.instance()].id = id;
    _inputs[c.instance()].timeout = timeout;
}

void _send_done(at_cmd &c, input &in) {
    ATSSL_CMD_LOG(TL_LOG, "[%s] sending %u bytes", c.name(), unsigned(in.count));
    // A lone 0x1A at the prompt arrives here with a count of 0.
    if (in.count == 0) return c.cme(cme_code::send_failure, "nothing to send");
    ipssl_request *req = ipssl_request_new(IPSSL_SSLENC_REQ, int8_t(in.id - 1));
    if (req) {
        req->data = in.buf;
        req->length = uint16_t(in.count);
        req->timeout = in.timeout;
        in.buf = nullptr;
    }
    ipssl_reply r{};
    if (call(c, req, wait_ms(in.timeout, profile(in.id)), &r) != 1) return;
    if (r.result == 0) return c.ok();
    c.cme(cme_code::send_failure, "not sent");
}

}  // namespace

input &input_of(uint16_t at) {
    return _inputs[at];
}

// A null buffer is skipped, so this also serves records whose buffer went to a request.
void input_drop(input &in) {
    if (in.buf) ovra_os_free(in.buf);
    in = input{};
}

bool input_start(at_cmd &c, input_kind kind, uint32_t size, uint8_t mode) {
    input &in = _inputs[c.instance()];
    // Frees what an earlier input on this instance may have left behind.
    input_drop(in);
    // The collector writes a zero after the data, at index size when the buffer is full, hence the
    // extra byte.
    in.buf = static_cast<uint8_t *>(ovra_os_calloc(size + 1));
    if (!in.buf) {
        c.cme(cme_code::memory_failure, "no input buffer");
        return false;
    }
    in.kind = kind;
    in.size = size;
    in.mode = mode;
    // The buffer, kind, size and mode are in place before the prompt opens, because input_data()
    // refuses data for a record without them.
    if (ovra_atp_change_input_mode(c.handle(), c.instance(), OVRA_ATP_MODE_PROMPT) != 1) {
        input_drop(in);
        c.cme(cme_code::not_allowed, "no prompt");
        return false;
    }
    return true;
}

void secdata(at_cmd &c) {
    _secdata_common(c, false);
}
void secca(at_cmd &c) {
    _secdata_common(c, true);
}
void send(at_cmd &c) {
    _send_common(c, false);
}
void sendext(at_cmd &c) {
    _send_common(c, true);
}

// Data handler of the prompted inputs.
void input_data(OVRA_ATP_HANDLE h, uint16_t at, uint8_t kind, uint16_t size, void *value) {
    (void)size;
    // The event's own value is not used, since the collector reads the bytes from the port. It is
    // freed before the first early return so that none of them leaks it.
    if (value && kind == OVRA_ATP_DATA_RX) ovra_os_free(value);
    if (!h || at >= OVRA_ATP_INSTANCES) return;
    input &in = _inputs[at];
    at_cmd c(h, at);
    // Data with no input pending puts the port back into command mode instead of leaving it at a
    // prompt.
    if (in.kind == input_kind::none || !in.buf) {
        ovra_atp_change_input_mode(h, at, OVRA_ATP_MODE_COMMAND);
        return c.cme(cme_code::wrong_state, "no input expected");
    }
    if (kind == OVRA_ATP_DATA_CLOSED || kind == OVRA_ATP_DATA_ESCAPE) {
        ovra_atp_change_input_mode(h, at, OVRA_ATP_MODE_COMMAND);
        input_drop(in);
        return c.cme(cme_code::not_supported, "input ended");
    }
    if (kind != OVRA_ATP_DATA_RX) return;
    // in.count carries over between events, so the input may arrive in several pieces; code 0
    // means that more is awaited.
    int code = atssl_utils_cmd_input_handler(h, at, in.buf, in.size, &in.count, in.mode);
    if (code == 0) return;
    // Command mode returns before the result is given, for cancelled and completed inputs alike.
    ovra_atp_change_input_mode(h, at, OVRA_ATP_MODE_COMMAND);
    const bool sending = in.kind == input_kind::send || in.kind == input_kind::sendext;
    if (code == 0x1B)
        c.cme(sending ? cme_code::send_failure : cme_code::not_supported, "input cancelled");
    else if (code == 0xFF)
        c.cme(sending ? cme_code::send_failure : cme_code::not_allowed, "input beyond the size");
    else if (sending)
        _send_done(c, in);
    else
        _secdata_done(c, in);
    // Comes last because the functions above still read the record.
    input_drop(in);
}

}  // namespace atssl_at
