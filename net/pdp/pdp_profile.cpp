// PDP profiles of the modem through its wireless data service: the profile
// list, settings read and write, profiles by index, the attach APN.
#include <string.h>

#include <memory>

#include "net/modem/ovra_qmi.h"
#include "net/pdp/pdp_internal.h"
#include "ovra/ovra_os.h"
#include "platform/data/qmi_wds.h"

namespace {

qmi_client_type _client() {
    return ovra_qmi_get_client(OVRA_QMI_IDX_WDS);
}

template <typename Req, typename Resp>
int _send(qmi_client_type c, unsigned msg, Req &req, Resp &resp) {
    return qmi_client_send_msg_sync(c, msg, &req, sizeof req, &resp, sizeof resp, OVRA_QMI_SYNC_TIMEOUT_MS);
}

void _copy(char *dst, size_t size, const char *src, size_t src_size) {
    size_t n = strnlen(src, src_size);
    if (n >= size) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// Writes one item of a profile; 1 when the modem took it.
int _set_one(uint8_t cid, const pdp_profile_settings &s) {
    return _ovra_pdp_setProfileSetting(cid, &s) == 0 ? 1 : 0;
}

bool _cid_ok(uint8_t cid) {
    return cid >= 1 && cid <= OVRA_PDP_CID_MAX;
}

}  // namespace

int _ovra_cid2APNIP(uint8_t cid, OVRA_PDP_APN_IP *out) {
    if (!out) {
        PDP_TRACE(TL_ERROR, "_ovra_cid2APNIP: error profile list not valid\r\n");
        return -1;
    }
    qmi_client_type c = _client();
    if (!c) {
        PDP_TRACE(TL_ERROR, "_ovra_cid2APNIP: error ovra_qmi_get_client");
        return -3;
    }
    qmi_wds_empty_req req{};
    auto resp = std::make_unique<qmi_wds_profile_list_resp>();
    memset(resp.get(), 0, sizeof *resp);
    if (int rc = _send(c, QMI_WDS_MSG_PROFILE_LIST, req, *resp); rc != QMI_NO_ERR) {
        PDP_TRACE(TL_ERROR, "QMI profile list message failed. ERR %d", rc);
        return -4;
    }
    if (resp->result != 0) {
        PDP_TRACE(TL_ERROR, "_ovra_cid2APNIP: error response QMI profile list message\r\n");
        return -5;
    }
    if (!resp->list_valid) {
        PDP_TRACE(TL_ERROR, "_ovra_cid2APNIP: error profile list not valid\r\n");
        if (resp->ext_error_valid)
            PDP_TRACE(TL_ERROR, "_ovra_cid2APNIP: profile list error %d \r\n", resp->ext_error);
        return -2;
    }
    uint32_t count = resp->count > QMI_WDS_LIST_MAX ? QMI_WDS_LIST_MAX : resp->count;
    if (cid < 1 || cid > count) {
        PDP_TRACE(TL_ERROR, "_ovra_cid2APNIP: out of range cid %d profile list len %d \r\n", cid, int(count));
        return -2;
    }
    const qmi_wds_profile_entry &e = resp->entry[cid - 1];
    out->pdp_type = e.pdp_type;
    _copy(out->apn, sizeof out->apn, e.apn, sizeof e.apn);
    return 0;
}

int _ovra_pdp_getProfileSetting(uint8_t cid, pdp_profile_settings *s) {
    struct _free {
        void operator()(qmi_wds_read_profile_resp *p) const { ovra_os_free(p); }
    };
    std::unique_ptr<qmi_wds_read_profile_resp, _free> owned(
        static_cast<qmi_wds_read_profile_resp *>(ovra_os_calloc(sizeof(qmi_wds_read_profile_resp))));
    if (!owned) {
        PDP_TRACE(TL_ERROR, "Not enough space in HEAP");
        return -1;
    }
    OVRA_PDP_APN_IP key{};
    if (int rc = _ovra_cid2APNIP(cid, &key); rc != 0) {
        PDP_TRACE(TL_ERROR, "_ovra_pdp_getProfileSetting: _ovra_cid2APNIP FAIL cid %d rc %d \r\n", cid, rc);
        return -1;
    }
    qmi_client_type c = _client();
    qmi_wds_profile_key req{};
    req.pdp_type = key.pdp_type;
    req.one = 1;
    _copy(req.apn, sizeof req.apn, key.apn, sizeof key.apn);
    qmi_wds_read_profile_resp &r = *owned;
    if (!c || _send(c, QMI_WDS_MSG_READ_PROFILE, req, r) != QMI_NO_ERR) {
        PDP_TRACE(TL_ERROR, "_ovra_pdp_getProfileSetting: error response sending QMI message\r\n");
        return -1;
    }
    if (r.result != 0) {
        if (r.error == QMI_WDS_ERR_EXTENDED && r.ext_error == QMI_WDS_EXT_NO_PROFILE)
            PDP_TRACE(TL_ERROR, "_ovra_pdp_getProfileSetting: error profile does not exist");
        else
            PDP_TRACE(TL_ERROR, "_ovra_pdp_getProfileSetting: error response sending QMI message\r\n");
        return -1;
    }
    memset(s, 0, sizeof *s);
    s->pdp_type_valid = 1;
    s->pdp_type = r.pdp_type_valid ? r.pdp_type : key.pdp_type;
    s->apn_valid = 1;
    if (r.apn_valid)
        _copy(s->apn, sizeof s->apn, r.apn, sizeof r.apn);
    else
        _copy(s->apn, sizeof s->apn, key.apn, sizeof key.apn);
    if (r.auth_valid) {
        s->auth_valid = 1;
        s->auth = r.auth;
    }
    if (r.user_valid) {
        s->user_valid = 1;
        _copy(s->user, sizeof s->user, r.user, sizeof r.user);
    }
    return 0;
}

int _ovra_pdp_setProfileSetting(uint8_t cid, const pdp_profile_settings *s) {
    if (!s) {
        PDP_TRACE(TL_ERROR, "_ovra_pdp_setProfileSetting: error profile_settings pointer \r\n");
        return -1;
    }
    OVRA_PDP_APN_IP key{};
    if (int rc = _ovra_cid2APNIP(cid, &key); rc != 0) {
        PDP_TRACE(TL_ERROR, "_ovra_pdp_setProfileSetting: _ovra_cid2APNIP FAIL cid %d rc %d \r\n", cid, rc);
        return rc;
    }
    auto *req = static_cast<qmi_wds_modify_profile_req *>(ovra_os_calloc(sizeof(qmi_wds_modify_profile_req)));
    if (!req) {
        PDP_TRACE(TL_ERROR, "Not enough space in HEAP");
        return -2;
    }
    req->key.pdp_type = key.pdp_type;
    req->key.one = 1;
    _copy(req->key.apn, sizeof req->key.apn, key.apn, sizeof key.apn);
    if (s->pdp_type_valid && s->pdp_type != key.pdp_type) {
        req->pdp_type_valid = 1;
        req->pdp_type = s->pdp_type;
    }
    if (s->apn_valid && strcmp(s->apn, key.apn) != 0) {
        req->apn_valid = 1;
        _copy(req->apn, sizeof req->apn, s->apn, sizeof s->apn);
    }
    if (s->user_valid) {
        req->user_valid = 1;
        _copy(req->user, sizeof req->user, s->user, sizeof s->user);
    }
    if (s->password_valid) {
        req->password_valid = 1;
        _copy(req->password, sizeof req->password, s->password, sizeof s->password);
    }
    if (s->auth_valid) {
        req->auth_valid = 1;
        req->auth = s->auth;
    }
    qmi_client_type c = _client();
    qmi_wds_modify_profile_resp resp{};
    int rc = 0;
    if (!c)
        rc = -3;
    else if (_send(c, QMI_WDS_MSG_MODIFY_PROFILE, *req, resp) != QMI_NO_ERR)
        rc = -4;
    else if (resp.result != 0) {
        PDP_TRACE(TL_ERROR, "_ovra_pdp_setProfileSetting: error response sending QMI LITE message\r\n");
        if (resp.ext_error_valid)
            PDP_TRACE(TL_ERROR, "_ovra_pdp_setProfileSetting: extended error %d \r\n", int(resp.ext_error));
        rc = -5;
    }
    ovra_os_free(req);
    return rc;
}

int _ovra_pdp_cid2profile(uint8_t cid) {
    qmi_client_type c = _client();
    if (!c) return -3;
    for (uint8_t idx = 1; idx <= OVRA_PDP_CID_MAX; ++idx) {
        qmi_wds_read_index_req req{};
        req.index = idx;
        auto resp = std::make_unique<qmi_wds_read_index_resp>();
        memset(resp.get(), 0, sizeof *resp);
        if (_send(c, QMI_WDS_MSG_READ_PROFILE_INDEX, req, *resp) != QMI_NO_ERR) continue;
        if (resp->result != 0) continue;  // no such profile
        if (resp->context_valid && resp->context_number == cid) return idx;
    }
    PDP_TRACE(TL_ERROR, "_ovra_pdp_cid2profile: profile NOT FOUND for cid %d \r\n", cid);
    return -2;
}

int _ovra_pdp_createProfileSetting_cid(uint8_t cid) {
    qmi_client_type c = _client();
    if (!c) {
        PDP_TRACE(TL_ERROR, "_ovra_pdp_createProfileSetting_cid: error qmi_hndl");
        return -3;
    }
    auto req = std::make_unique<qmi_wds_create_profile_req>();
    memset(req.get(), 0, sizeof *req);
    req->context_valid = 1;
    req->context_number = cid;
    req->secondary_valid = 1;
    req->secondary_cid = cid;
    qmi_wds_create_profile_resp resp{};
    if (_send(c, QMI_WDS_MSG_CREATE_PROFILE, *req, resp) != QMI_NO_ERR) return -4;
    if (resp.result != 0) return -5;
    return resp.index;
}

extern "C" {

int ovra_cid2APNIP(uint8_t cid, OVRA_PDP_APN_IP *out) {
    int rc = out ? _ovra_cid2APNIP(cid, out) : -1;
    if (rc != 0) {
        PDP_TRACE(TL_ERROR, "[%s]: _ovra_cid2APNIP error %d ", __func__, rc);
        return -1;
    }
    if (out->pdp_type > 4) return 0;
    out->apn[150] = '\0';
    PDP_TRACE(TL_LOG, "[%s]: cid %d, pdpType %d, APN %s", __func__, cid, int(out->pdp_type), out->apn);
    return 1;
}

int ovra_pdp_APN_set(OVRA_PDP_HANDLE handle, uint8_t cid, const char *apn) {
    if (!handle || !apn || !_cid_ok(cid)) return -1;
    pdp_profile_settings s{};
    size_t n = strnlen(apn, OVRA_PDP_APN_MAX + 1);
    if (n > OVRA_PDP_APN_MAX) return -1;
    memcpy(s.apn, apn, n);
    s.apn_valid = 1;
    return _set_one(cid, s);
}

int ovra_pdp_APN_get(OVRA_PDP_HANDLE handle, uint8_t cid, char *buffer, uint32_t length) {
    if (!handle || !buffer || length == 0 || !_cid_ok(cid)) return -1;
    pdp_profile_settings s;
    if (_ovra_pdp_getProfileSetting(cid, &s) != 0) return 0;
    size_t n = strlen(s.apn);
    if (n >= length) {  // the text and its NUL must fit
        PDP_TRACE(TL_ERROR, "_ovra_pdp_get_APN error profile len %d VS params len %d \r\n", int(n),
                  int(length));
        return 0;
    }
    memcpy(buffer, s.apn, n + 1);
    return 1;
}

int ovra_pdp_type_get(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t *type) {
    if (!handle || !_cid_ok(cid)) return -1;
    if (!type) return 0;
    pdp_profile_settings s;
    if (_ovra_pdp_getProfileSetting(cid, &s) != 0 || !s.pdp_type_valid) return 0;
    *type = uint8_t(s.pdp_type);
    return 1;
}

int ovra_pdp_type_set(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t type) {
    if (!handle || !_cid_ok(cid)) return -1;
    if (type == 1) {
        PDP_TRACE(TL_ERROR, "_ovra_pdp_set_type NOT supported value %d \r\n", type);
        return -1;
    }
    pdp_profile_settings s{};
    s.pdp_type_valid = 1;
    s.pdp_type = type;
    return _set_one(cid, s);
}

int ovra_pdp_auth_type_get(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t *auth) {
    if (!handle || !_cid_ok(cid)) return -1;
    if (!auth) return 0;
    pdp_profile_settings s;
    if (_ovra_pdp_getProfileSetting(cid, &s) != 0) return 0;
    *auth = s.auth_valid ? s.auth : 0;
    return 1;
}

int ovra_pdp_auth_type_set(OVRA_PDP_HANDLE handle, uint8_t cid, uint32_t auth) {
    if (!handle || !_cid_ok(cid)) return -1;
    pdp_profile_settings s{};
    s.auth_valid = 1;
    s.auth = uint8_t(auth & 0xFF);
    return _set_one(cid, s);
}

int ovra_pdp_createProfile(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t *profile) {
    if (!handle || !profile || !_cid_ok(cid)) return -1;
    int rc = _ovra_pdp_createProfileSetting_cid(cid);
    if (rc < 0) {
        *profile = 0;
        PDP_TRACE(TL_ERROR, "ovra_pdp_createProfile _ovra_pdp_createProfileSetting_cid err:%d ", rc);
        return 0;
    }
    *profile = uint8_t(rc);
    return 1;
}

int ovra_pdp_cid2Profile(OVRA_PDP_HANDLE handle, uint8_t cid, uint8_t *profile) {
    if (!handle || !profile || !_cid_ok(cid)) return -1;
    int rc = _ovra_pdp_cid2profile(cid);
    if (rc < 0) {
        *profile = 0;
        PDP_TRACE(TL_ERROR, "ovra_pdp_cid2Profile _ovra_pdp_cid2profile err:%d ", rc);
        return 0;
    }
    *profile = uint8_t(rc);
    return 1;
}

int ovra_pdp_get_attach_APN(OVRA_PDP_HANDLE handle, char *buffer, uint32_t length) {
    if (!handle || !buffer || length == 0) return -1;
    qmi_client_type c = _client();
    qmi_wds_empty_req req{};
    qmi_wds_attach_params_resp resp{};
    int rc = c ? _send(c, QMI_WDS_MSG_ATTACH_PARAMS, req, resp) : -1;
    if (rc != QMI_NO_ERR || resp.result != 0) {
        PDP_TRACE(TL_ERROR, "ovra_pdp_get_attach_APN  err:%d ", rc != QMI_NO_ERR ? rc : int(resp.error));
        return 0;
    }
    size_t n = resp.apn_valid ? strnlen(resp.apn, sizeof resp.apn) : 0;
    if (n >= length) {
        PDP_TRACE(TL_ERROR, "ovra_pdp_get_attach_APN len %d VS params len %d \r\n", int(n), int(length));
        return 0;
    }
    memcpy(buffer, resp.apn, n);
    buffer[n] = '\0';
    return 1;
}

}  // extern "C"
