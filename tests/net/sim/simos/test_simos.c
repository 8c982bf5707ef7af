/*
 * The test SIM OS: an application module that the virtual-SIM tests copy to
 * "/firmware/simos.bin". It opens the SIM handle, saves its ATR and serves
 * the modem's command APDUs over a small file table (MF 3F00, EF ICCID 2FE2,
 * DF 7FFF, EF IMSI 6F07): SELECT (with GET RESPONSE for its FCP), READ
 * BINARY, and an echo command (INS 0xEC) for round-trip measurements. It
 * follows the selection events and answers personalisation data (event 7)
 * with SIM_EXECUTE_CRYPTO_RESP: the first four bytes of the clear data as the
 * answer, result 1; data that begin with 0xEE are never answered (a SIM OS
 * that hangs), data that begin with 0xE0 are answered with result 0.
 */
#include <string.h>

#include "ovra_app.h"

#define LOG(...) ovra_trace_emit("test_simos", __LINE__, TC_SIM, TL_LOG, __VA_ARGS__)

static OVRA_SIM_HANDLE _sim;
static uint16_t _selected; /* file id */
static uint8_t _pending_fcp[16];
static uint8_t _pending_len;
static uint8_t _perso_answer[4];

static const uint8_t _atr[] = {0x3B, 0x9F, 0x96, 0x80, 0x1F, 0xC7, 0x80, 0x31, 0xE0, 0x73, 0xFE, 0x21, 0x1B};
/* ICCID 8901260012345678901F, IMSI 001019876543210 */
static const uint8_t _iccid[10] = {0x98, 0x10, 0x62, 0x00, 0x21, 0x43, 0x65, 0x87, 0x09, 0xF1};
static const uint8_t _imsi[9] = {0x08, 0x09, 0x10, 0x10, 0x89, 0x67, 0x45, 0x23, 0x01};

struct file_row {
    uint16_t fid;
    const uint8_t *data;
    uint8_t len;
};
static const struct file_row _files[] = {
    {0x3F00, NULL, 0}, {0x2FE2, _iccid, sizeof _iccid}, {0x7FFF, NULL, 0}, {0x6F07, _imsi, sizeof _imsi}};

static const struct file_row *_find(uint16_t fid) {
    for (size_t i = 0; i < sizeof _files / sizeof _files[0]; i++)
        if (_files[i].fid == fid) return &_files[i];
    return NULL;
}

static void _answer(const uint8_t *data, size_t len, uint8_t sw1, uint8_t sw2) {
    uint8_t r[OVRA_SIM_APDU_MAX + 2];
    if (len > OVRA_SIM_APDU_MAX) len = OVRA_SIM_APDU_MAX;
    if (len) memcpy(r, data, len);
    r[len] = sw1;
    r[len + 1] = sw2;
    ovra_sim_send_apdu_resp(_sim, 0, 0, r, (uint16_t)(len + 2), 0);
}

static void _apdu(const uint8_t *a, uint32_t n) {
    if (n < 4) return _answer(NULL, 0, 0x67, 0x00);
    switch (a[1]) {
        case 0xA4: { /* SELECT by file id */
            if (n < 7 || a[4] != 2) return _answer(NULL, 0, 0x67, 0x00);
            uint16_t fid = (uint16_t)(a[5] << 8 | a[6]);
            const struct file_row *f = _find(fid);
            if (!f) return _answer(NULL, 0, 0x6A, 0x82);
            _selected = fid;
            uint8_t fcp[] = {0x62, 0x06, 0x83, 0x02, (uint8_t)(fid >> 8), (uint8_t)fid, 0x80, f->len};
            memcpy(_pending_fcp, fcp, sizeof fcp);
            _pending_len = sizeof fcp;
            if (a[3] == 0x0C) return _answer(NULL, 0, 0x90, 0x00);
            return _answer(NULL, 0, 0x61, _pending_len);
        }
        case 0xC0: /* GET RESPONSE */
            if (!_pending_len) return _answer(NULL, 0, 0x6F, 0x00);
            _answer(_pending_fcp, _pending_len, 0x90, 0x00);
            _pending_len = 0;
            return;
        case 0xB0: { /* READ BINARY */
            const struct file_row *f = _find(_selected);
            if (!f || !f->data) return _answer(NULL, 0, 0x69, 0x86);
            size_t off = (size_t)(a[2] << 8 | a[3]);
            size_t want = n > 4 ? a[4] : f->len;
            if (off >= f->len) return _answer(NULL, 0, 0x6B, 0x00);
            if (want > f->len - off) want = f->len - off;
            return _answer(f->data + off, want, 0x90, 0x00);
        }
        case 0xEC: /* echo of the data field */
            return _answer(n > 5 ? a + 5 : a, n > 5 ? n - 5 : 0, 0x90, 0x00);
        default:
            return _answer(NULL, 0, 0x6D, 0x00);
    }
}

static void _events(void *handle, uint32_t event, uint16_t size, void *data, void *user) {
    (void)handle;
    (void)size;
    (void)user;
    switch (event) {
        case OVRA_SIM_EV_APDU: {
            const ovra_sim_apdu_event *e = (const ovra_sim_apdu_event *)data;
            if (e) _apdu(e->apdu, e->length);
            break;
        }
        case OVRA_SIM_EV_VSIM_SELECTED:
            LOG("test_simos: virtual SIM selected");
            ovra_sim_select_sim(_sim, 1);
            break;
        case OVRA_SIM_EV_LOCAL_SELECTED:
            LOG("test_simos: local SIM selected");
            ovra_sim_select_sim(_sim, 0);
            break;
        case OVRA_SIM_EV_PERSO: {
            const ovra_sim_perso_data *p = (const ovra_sim_perso_data *)data;
            if (!p || !p->data || p->length < 4) break;
            LOG("test_simos: personalisation data of %u bytes", (unsigned)p->length);
            if (p->data[0] == 0xEE) break;
            memcpy(_perso_answer, p->data, sizeof _perso_answer);
            ovra_sim_execute_crypto_resp(_sim, _perso_answer, sizeof _perso_answer,
                                         p->data[0] == 0xE0 ? 0 : 1);
            break;
        }
        default:
            break;
    }
}

int ovra_app_main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    if (ovra_sim_init(&_sim, _events, NULL) != 1) {
        LOG("test_simos: SIM init failed");
        return 1;
    }
    ovra_sim_set_atr_buf(_sim, _atr, sizeof _atr);
    LOG("test_simos: started");
    return 0;
}
