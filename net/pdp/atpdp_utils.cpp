// Context table and per-cid locks of the AT IP services.
#include "net/pdp/atpdp_utils.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "ovra/ovra_trace.h"

#define CTX_TRACE(lvl, ...) ovra_trace_emit(__FILE__, __LINE__, TC_GENERIC, (lvl), __VA_ARGS__)

namespace {

struct _entry {
    OVRA_PDP_HANDLE pdp = nullptr;
    uint8_t status = 0;
    int8_t locks = 0;
    bool has_owners = false;  // the owner list exists (first lock until deactivation)
    std::vector<atpdp_owner_cb> owners;
};

// One lock for the table: a cid's count, status and owners change together.
std::mutex _mtx;
std::array<_entry, ATPDP_CID_MAX> _table;
OVRA_PDP_HANDLE _follower = nullptr;  // opened once, never released

bool _cid_ok(uint8_t cid) {
    return cid >= 1 && cid <= ATPDP_CID_MAX;
}

}  // namespace

extern "C" {

void atpdp_utils_reset(void) {
    std::lock_guard lk(_mtx);
    for (auto &e : _table) e = _entry{};
}

int atpdp_utils_sgact_follow(void) {
    {
        std::lock_guard lk(_mtx);
        if (!_follower && ovra_pdp_init(&_follower, atpdp_utils_sgact_set_event_cb, nullptr) != 1) {
            CTX_TRACE(TL_ERROR, "[%s] ERROR cannot init PDP handle\r\n", __func__);
            _follower = nullptr;
            return 0;
        }
    }
    int rc = 1;
    for (uint8_t cid = 1; cid <= ATPDP_CID_MAX; ++cid)
        if (ovra_pdp_bind_cid(_follower, cid) != 1) {
            CTX_TRACE(TL_ERROR, "[%s] ERROR cannot follow cid %d\r\n", __func__, cid);
            rc = 0;
        }
    return rc;
}

int atpdp_utils_get_default_cid(OVRA_PDP_HANDLE pdp, uint8_t *cid) {
    if (!pdp || !cid) return -1;
    uint8_t c = 0;
    if (ovra_pdp_default_cid_get(pdp, &c) != 1) {
        CTX_TRACE(TL_ERROR, "[%s] ERROR failed to get default cid\r\n", __func__);
        *cid = 0;
        return 0;
    }
    if (!_cid_ok(c)) {
        CTX_TRACE(TL_ERROR, "[%s] ERROR cid out of range\r\n", __func__);
        *cid = 0;
        return 0;
    }
    *cid = c;
    return 1;
}

int atpdp_utils_get_first_active_cid(uint8_t *cid) {
    if (!cid) {
        CTX_TRACE(TL_ERROR, "[%s] ERROR NULL pointer\r\n", __func__);
        return -1;
    }
    std::lock_guard lk(_mtx);
    for (uint8_t c = 1; c <= ATPDP_CID_MAX; ++c)
        if (_table[c - 1].status == 1) {
            *cid = c;
            return 1;
        }
    return 0;
}

int atpdp_utils_sgact_get_var(uint8_t variable, uint8_t cid, void *out) {
    if (!_cid_ok(cid)) {
        CTX_TRACE(TL_ERROR, "[%s] ERROR CID out of range\r\n", __func__);
        return -1;
    }
    if (!out) {
        CTX_TRACE(TL_ERROR, "[%s] ERROR NULL out pointer\r\n", __func__);
        return -1;
    }
    std::lock_guard lk(_mtx);
    if (variable == ATPDP_VAR_STATUS) {
        *static_cast<uint8_t **>(out) = &_table[cid - 1].status;
        return 1;
    }
    if (variable == ATPDP_VAR_HANDLE) {
        *static_cast<OVRA_PDP_HANDLE *>(out) = _table[cid - 1].pdp;
        return 1;
    }
    CTX_TRACE(TL_ERROR, "[%s] ERROR wrong variable %d\r\n", __func__, variable);
    return 0;
}

int atpdp_utils_sgact_lock(uint8_t cid, uint8_t action, atpdp_owner_cb owner) {
    if (!_cid_ok(cid) || action > 1) {
        if (action > 1) CTX_TRACE(TL_ERROR, "[%s] ERROR unknown lock state", __func__);
        return -1;
    }
    std::lock_guard lk(_mtx);
    _entry &e = _table[cid - 1];
    if (action == 1) {
        if (e.status != 1) {
            CTX_TRACE(TL_ERROR, "[%s] ERROR CID down\r\n", __func__);
            return 0;
        }
        if (e.locks <= 0) {
            if (ovra_pdp_sgact_lock_modem(cid, 1) != 1) {
                CTX_TRACE(TL_ERROR, "[%s] ERROR locking cid %d\r\n", __func__, cid);
                return 0;
            }
            e.locks = 1;
        } else if (e.locks < INT8_MAX) {
            e.locks++;
        }
        e.has_owners = true;
        if (std::find(e.owners.begin(), e.owners.end(), owner) == e.owners.end()) e.owners.push_back(owner);
        return 1;
    }
    if (!e.has_owners) return 1;
    auto it = std::find(e.owners.begin(), e.owners.end(), owner);
    if (it == e.owners.end()) {
        CTX_TRACE(TL_ERROR, "[%s] ovra_FindItemInList ERROR %d cid %d list", __func__, -1, cid);
        return 1;
    }
    if (e.locks <= 0) {
        e.locks = 0;
    } else if (e.locks == 1) {
        if (ovra_pdp_sgact_lock_modem(cid, 0) != 1) {
            CTX_TRACE(TL_ERROR, "[%s] ERROR unlocking cid %d", __func__, cid);
            return 0;
        }
        e.locks = 0;
    } else {
        e.locks--;
    }
    e.owners.erase(it);
    return 1;
}

void atpdp_utils_sgact_set_event_cb(OVRA_PDP_HANDLE pdp, uint32_t event, uint8_t cid, void *user_data) {
    (void)user_data;
    if (!pdp) {
        CTX_TRACE(TL_ERROR, "[%s] ERROR NULL handle\r\n", __func__);
        return;
    }
    if (!_cid_ok(cid)) {
        CTX_TRACE(TL_ERROR, "[%s] ERROR CID out of range\r\n", __func__);
        return;
    }
    if (event == OVRA_PDP_EV_ACTIVE) {
        std::lock_guard lk(_mtx);
        _table[cid - 1].pdp = pdp;
        _table[cid - 1].status = 1;
        return;
    }
    if (event != OVRA_PDP_EV_DEACTIVATED) {
        CTX_TRACE(TL_ERROR, "[%s] ERROR unknown PDP action\r\n", __func__);
        return;
    }
    std::vector<atpdp_owner_cb> owners;
    bool had_owners;
    {
        std::lock_guard lk(_mtx);
        _entry &e = _table[cid - 1];
        e.pdp = nullptr;
        e.status = 0;
        e.locks = 0;
        had_owners = e.has_owners;
        owners.swap(e.owners);
        e.has_owners = false;
    }
    if (!had_owners) return;
    for (atpdp_owner_cb cb : owners)
        if (cb) cb(cid);
    if (ovra_pdp_sgact_lock_modem(cid, 0) != 1)
        CTX_TRACE(TL_ERROR, "[%s] ERROR unlocking cid %d", __func__, cid);
}

}  // extern "C"
