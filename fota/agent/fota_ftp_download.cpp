// The FTP download of the update agent: "ovraFotaFtpTask" from the URL to
// the QUIT, writing into the package area.
#include "fota/agent/fota_ftp_download.h"

#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fota/agent/fota_events.h"
#include "ovra/ovra_ftpc.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_socket.h"
#include "ovra/ovra_trace.h"
#include "runtime/os/os_named.h"

namespace {

constexpr uint32_t kStartPauseMs = 5000;
constexpr uint32_t kConnectPauseMs = 500;
constexpr uint32_t kRetryPauseMs = 5000;
constexpr int kTries = 5;
constexpr uint32_t kReadBuffer = 8192;
constexpr int32_t kAttWindowScale = 6;

struct Download {
    OVRA_FOTA_HANDLE handle;
    fota_ftp_request request;
};

// What the data callback writes through; the first writer failure stays.
struct PartInfo {
    ovra_fota_write_ctx ctx{};
    int first_error = 0;
    uint32_t received = 0;
};

// Finished download tasks wait here to be deleted by the next start (a
// retry starts the next download from inside the previous task).
std::mutex _tasks_mtx;
std::vector<ovra_os_task> _tasks;

void _reap_locked() {
    for (auto it = _tasks.begin(); it != _tasks.end();) {
        if (*it != ovra_os_taskCurrent() && ovra_os_taskDelete(*it) == OVRA_OS_SUCCESS)
            it = _tasks.erase(it);
        else
            ++it;
    }
}

void _sleep_ms(uint32_t ms) {
    ovra_os_taskSleep(ovra_os_ms2ticks(ms));
}

void _urc(uint32_t event) {
    if (fota_urc_event_send(event, nullptr, 0) != 1)
        OVRA_TRACE(TC_FOTA, TL_WARNING, "%s", "Failed sending URC");
}

uint8_t _ip_version(OVRA_PDP_HANDLE pdp, uint8_t cid) {
    uint8_t type = 0;
    if (ovra_pdp_type_get(pdp, cid, &type) != 1) {
        OVRA_TRACE(TC_FOTA, TL_WARNING, "%s", "Failed to get PDP type, using IPV4V6 type as default\r\n");
        return OVRA_PDP_IPV4V6;
    }
    switch (type) {
        case 0:
            return OVRA_PDP_IPV4;
        case 2:
            return OVRA_PDP_IPV6;
        case 3:
            return OVRA_PDP_IPV4V6;
        default:
            OVRA_TRACE(TC_FOTA, TL_WARNING, "%s", "Could not get IP version, using IPV4V6 as default");
            return OVRA_PDP_IPV4V6;
    }
}

bool _active(OVRA_PDP_HANDLE pdp, uint8_t cid) {
    uint8_t on = 0;
    return ovra_pdp_status_get(pdp, cid, &on) == 1 && on;
}

// The context up, activated here when it is not: 1 with the handle kept
// (*activated says whether this call brought it up), else 0.
int fota_ftp_pdp_activate(OVRA_PDP_HANDLE *out, uint8_t cid, bool *activated) {
    *activated = false;
    OVRA_PDP_HANDLE pdp = nullptr;
    if (int rc = ovra_pdp_init(&pdp, nullptr, nullptr); rc != 1) return rc;
    char apn[32] = {};
    if (int rc = ovra_pdp_APN_get(pdp, cid, apn, sizeof apn); rc != 1) {
        ovra_pdp_deinit(pdp);
        return rc;
    }
    bool up = _active(pdp, cid);
    const uint8_t ip = _ip_version(pdp, cid);
    for (int i = 0; !up && i < kTries; i++) {
        if (ovra_pdp_activate(pdp, cid, apn, nullptr, nullptr, ip) == 1) *activated = true;
        _sleep_ms(kRetryPauseMs);
        up = _active(pdp, cid);
    }
    if (!up) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "Impossible to activate PDP\r\n");
        if (*activated) ovra_pdp_deactivate(pdp, cid);
        ovra_pdp_deinit(pdp);
        *activated = false;
        return 0;
    }
    *out = pdp;
    return 1;
}

void fota_ftp_data_cb(OVRA_FTPC_HANDLE, uint32_t event, uint16_t length, void *data, void *user) {
    auto *part = static_cast<PartInfo *>(user);
    int rc = 0;
    switch (event) {
        case OVRA_FTPC_EV_DOWNLOAD_START:
            part->received = 0;
            return;
        case OVRA_FTPC_EV_DATA_RECEIVED:
            part->received += length;
            // After a failed write the rest of the file is not written: the
            // download fails anyway and the area keeps what came before.
            if (part->first_error == 0) rc = ovra_fota_ftp_write_partition(&part->ctx, data, length);
            break;
        case OVRA_FTPC_EV_DOWNLOAD_END:
            if (part->first_error == 0) rc = ovra_fota_ftp_write_last_block(&part->ctx);
            break;
        default:
            return;
    }
    if (rc != 0 && part->first_error == 0) {
        part->first_error = rc;
        OVRA_TRACE(TC_FOTA, TL_ERROR, "Package area write failed: %d", rc);
    }
}

// One download; every resource it takes is given back on each path.
class Session {
   public:
    explicit Session(const fota_ftp_request &r) : req_(r) {}
    ~Session() {
        if (connected_) ovra_ftpc_quit(ftp_, 0);
        ovra_os_free(buffer_);
        ovra_os_free(part_.ctx.block);
        if (ftp_) ovra_ftpc_deinit(ftp_);
        if (pdp_ && activated_) ovra_pdp_deactivate(pdp_, req_.cid);
        if (pdp_) ovra_pdp_deinit(pdp_);
    }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    uint8_t run() {
        _sleep_ms(kStartPauseMs);
        const char *h, *d, *f;
        uint32_t hl, dl, fl;
        if (!fota_ftp_url_parse(req_.url, &h, &hl, &d, &dl, &f, &fl)) return FOTA_FTP_SETUP_FAILED;
        if (!h || hl == 0 || !f || fl == 0) return FOTA_FTP_NO_HOST_OR_FILE;
        const std::string host(h, hl), file(f, fl), dir = d ? std::string(d, dl) : std::string();

        if (!req_.context_active) {
            bool activated = false;
            if (fota_ftp_pdp_activate(&pdp_, req_.cid, &activated) != 1) return FOTA_FTP_SETUP_FAILED;
            activated_ = activated;
        }
        uint32_t block = 0, area = 0, chunk = 0;
        if (int rc = ovra_fota_ftp_partition_info_get(3, &block, &area, &chunk); rc != 1) {
            OVRA_TRACE(TC_FOTA, TL_ERROR, "Error %d", rc);
            return FOTA_FTP_SETUP_FAILED;
        }
        if (ovra_ftpc_init(&ftp_, fota_ftp_data_cb, &part_) != 1) {
            ftp_ = nullptr;
            return FOTA_FTP_SETUP_FAILED;
        }
        if (ovra_ftpc_conf(ftp_, 2, OVRA_FTPC_OPT_SET_CID, int(req_.cid)) != 1 ||
            ovra_ftpc_conf(ftp_, 2, OVRA_FTPC_OPT_IP_IGNORE, int(req_.address_ignore)) != 1 ||
            ovra_ftpc_conf(ftp_, 2, OVRA_FTPC_OPT_XFER_MODE,
                           int(req_.passive ? OVRA_FTPC_MODE_PASV : OVRA_FTPC_MODE_PORT)) != 1 ||
            ovra_ftpc_configure_socket_cb(ftp_, ovra_fota_ftp_socket_configuration_cb) != 1)
            return FOTA_FTP_SETUP_FAILED;

        _sleep_ms(kConnectPauseMs);
        int32_t rc = 0;
        for (int i = 0; i < kTries; i++) {
            rc = ovra_ftpc_connect(ftp_, host.c_str());
            if (rc == 1) break;
            _sleep_ms(kRetryPauseMs);
        }
        if (rc != 1) {
            OVRA_TRACE(TC_FOTA, TL_ERROR, "ovra_ftpc_connect returns %d", int(rc));
            return FOTA_FTP_CONNECT_FAILED;
        }
        connected_ = true;
        _urc(12);
        if (rc = ovra_ftpc_login(ftp_, req_.user, req_.password); rc != 1) {
            OVRA_TRACE(TC_FOTA, TL_ERROR, "ovra_ftpc_login returns %d", int(rc));
            return FOTA_FTP_CONNECT_FAILED;
        }
        if (!dir.empty()) {
            if (rc = ovra_ftpc_chdir(ftp_, dir.c_str()); rc != 1) {
                OVRA_TRACE(TC_FOTA, TL_ERROR, "ovra_ftpc_chdir returns %d", int(rc));
                return FOTA_FTP_CWD_FAILED;
            }
        }
        buffer_ = static_cast<uint8_t *>(ovra_os_calloc(kReadBuffer));
        if (!buffer_) {
            OVRA_TRACE(TC_FOTA, TL_ERROR, "%s", "output.payload.buffInfo.buffer NULL");
            return FOTA_FTP_SETUP_FAILED;
        }
        OVRA_FTPC_XFER_T xfer{};
        xfer.type = OVRA_FTPC_XFER_BUFFER;
        xfer.u.buf.buffer = buffer_;
        xfer.u.buf.size = kReadBuffer;
        if (rc = ovra_ftpc_size(ftp_, file.c_str(), &xfer.u.buf.expected, 'I'); rc != 1) {
            OVRA_TRACE(TC_FOTA, TL_ERROR, "ovra_ftpc_size returns %d", int(rc));
            return FOTA_FTP_SETUP_FAILED;
        }
        const uint32_t size = xfer.u.buf.expected;
        if (rc = ovra_ftpc_get(ftp_, &xfer, file.c_str(), 'I'); rc != 1) {
            OVRA_TRACE(TC_FOTA, TL_ERROR, "ovra_ftpc_get returns %d", int(rc));
            return FOTA_FTP_TRANSFER_FAILED;
        }
        if (part_.first_error != 0) return FOTA_FTP_TRANSFER_FAILED;
        if (part_.received != size) {
            OVRA_TRACE(TC_FOTA, TL_ERROR, "File came short: %u of %u bytes", unsigned(part_.received),
                       unsigned(size));
            return FOTA_FTP_TRANSFER_FAILED;
        }
        _urc(13);
        return FOTA_FTP_OK;
    }

   private:
    const fota_ftp_request &req_;
    OVRA_PDP_HANDLE pdp_ = nullptr;
    bool activated_ = false;
    OVRA_FTPC_HANDLE ftp_ = nullptr;
    bool connected_ = false;
    uint8_t *buffer_ = nullptr;
    PartInfo part_;
};

void ovra_fota_ftp_task(void *argument) {
    auto *d = static_cast<Download *>(argument);
    uint8_t result;
    {
        Session s(d->request);
        result = s.run();
    }
    OVRA_FOTA_HANDLE handle = d->handle;
    fota_secret_wipe(d, sizeof *d);
    ovra_os_free(d);
    OVRA_TRACE(TC_FOTA, TL_LOG, "FTP download result %d", int(result));
    ovra_fota_download_done(handle, 1, result);
}

}  // namespace

int fota_ftp_download_start(OVRA_FOTA_HANDLE handle, void *request) {
    if (!request) return 0;
    auto *d = static_cast<Download *>(ovra_os_calloc(sizeof(Download)));
    if (!d) return 0;
    d->handle = handle;
    memcpy(&d->request, request, sizeof d->request);
    std::lock_guard lk(_tasks_mtx);
    _reap_locked();
    ovra_os_task t = os_task_create_named("ovraFotaFtpTask", 12288, 230, true, ovra_fota_ftp_task, d);
    if (!t) {
        fota_secret_wipe(d, sizeof *d);
        ovra_os_free(d);
        return 0;
    }
    _tasks.push_back(t);
    return 1;
}

int fota_ftp_url_parse(const char *url, const char **host, uint32_t *host_length, const char **dir,
                       uint32_t *dir_length, const char **file, uint32_t *file_length) {
    *host = *dir = *file = nullptr;
    *host_length = *dir_length = *file_length = 0;
    if (!url || !*url) return 0;
    std::string_view u(url);
    constexpr std::string_view prefix = "ftp://";
    const size_t start = u.substr(0, prefix.size()) == prefix ? prefix.size() : 0;
    const std::string_view rest = u.substr(start);
    if (rest.empty()) return 0;
    const size_t first = rest.find('/');
    const size_t last = rest.rfind('/');
    if (first == std::string_view::npos || last + 1 == rest.size()) return 0;
    *host = rest.data();
    *host_length = uint32_t(first);
    *file = rest.data() + last + 1;
    *file_length = uint32_t(rest.size() - last - 1);
    if (last > first + 1) {
        *dir = rest.data() + first + 1;
        *dir_length = uint32_t(last - first - 1);
    }
    return 1;
}

void fota_secret_wipe(void *p, size_t n) {
    volatile auto *b = static_cast<volatile uint8_t *>(p);
    while (n--) *b++ = 0;
}

int fota_customization_read(char *out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    OVRA_INFO_HANDLE info = nullptr;
    if (ovra_info_init(&info) != 1) {
        OVRA_TRACE(TC_FOTA, TL_WARNING, "[%s]Failed to init info_handle", __func__);
        return 0;
    }
    char *text = nullptr;
    const bool ok = ovra_info_get_customization(info, &text) == 1 && text;
    if (ok) snprintf(out, size, "%s", text);
    ovra_info_deinit(info);
    return ok ? 1 : 0;
}

int ovra_fota_ftp_socket_configuration_cb(int32_t socket, void *, int8_t, uint8_t) {
    char customization[64];
    if (!fota_customization_read(customization, sizeof customization) || !customization[0])
        OVRA_TRACE(TC_FOTA, TL_WARNING, "[%s]Failed to read customization", __func__);
    int32_t scale = strcmp(customization, "ATT") == 0 ? kAttWindowScale : 0;
    if (scale != 0 &&
        ovra_socket_bsd_set_sock_opt(socket, OVRA_SOL_SOCKET, OVRA_SO_WINSCALE, &scale, sizeof scale) != 0) {
        OVRA_TRACE(TC_FOTA, TL_ERROR, "[%s] TCP window scale set failed", __func__);
        return 0;
    }
    return 1;
}
