// "#OTAEV: " events.
#include "fota/agent/fota_events.h"

#include <stdio.h>

#include <array>
#include <atomic>
#include <utility>

#include "ovra/ovra_atp.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_trace.h"

namespace {

constexpr std::array<std::pair<uint32_t, const char *>, 16> _events = {{
    {0, "IDLE STATE"},
    {1, "UPDATE SUCCESSFUL"},
    {2, "DOWNLOAD FAILED"},
    {3, "DOWNLOAD FAILED"},
    {4, "DOWNLOAD FAILED"},
    {5, "INTEGRITY CHECK FAIL"},
    {6, "DOWNLOAD FAILED"},
    {7, "DOWNLOAD FAILED"},
    {8, "UPDATE FAILED"},
    {9, "DOWNLOAD FAILED"},
    {10, "FOTA REBOOT"},
    {11, "FOTA REQUEST INIT"},
    {12, "DOWNLOAD STARTED"},
    {13, "DOWNLOAD COMPLETED"},
    {14, "INTEGRITY CHECK PASS"},
    {15, "FOTA REQUEST DROPPED"},
}};

std::atomic<bool> _boot_urc{false};

}  // namespace

int fota_ext_urc_enabled(uint8_t *on) {
    if (!on) {
        OVRA_TRACE(TC_LWM2M, TL_ERROR, "%s", "Invalid argument");
        return -1;
    }
    char path[32];
    snprintf(path, sizeof path, "%s/%s", "config", "extUrcEn");
    OVRA_FS_STAT st{};
    *on = ovra_fs_stat(path, &st) == 0 && (st.st_mode & 0xF000) == 0x8000 ? 1 : 0;
    return 1;
}

int fota_urc_event_send(uint32_t event, const uint32_t *code, uint8_t force) {
    OVRA_ATP_HANDLE atp = nullptr;
    if (ovra_atp_get_atp_handle(&atp) != 1 || !atp) {
        OVRA_TRACE(TC_LWM2M, TL_ERROR, "%s", "FOTA URC: could not get a valid atp handle");
        return 0;
    }
    char text[100] = {};
    if (!force) {
        uint8_t on = 0;
        if (fota_ext_urc_enabled(&on) != 1) {
            OVRA_TRACE(TC_LWM2M, TL_ERROR, "Failed getting urc extended mode: urc will%s be forced", " not");
            on = 0;
        }
        if (!on) return 0;
    }
    const char *name = nullptr;
    for (const auto &e : _events)
        if (e.first == event) name = e.second;
    if (!name)
        snprintf(text, sizeof text, "#OTAEV: \"FOTA ERROR\",%u", event);
    else if (code)
        snprintf(text, sizeof text, "#OTAEV: \"%s\",%u", name, *code);
    else
        snprintf(text, sizeof text, "#OTAEV: \"%s\"", name);
    if (ovra_atp_unsolicited_broadcast_text(text) != 0) {
        OVRA_TRACE(TC_LWM2M, TL_ERROR, "%s", "FOTA URC: error sending unsolicited");
        return 0;
    }
    return 1;
}

void fota_boot_urc_enable(void) {
    _boot_urc = true;
}
int fota_boot_urc_enabled(void) {
    return _boot_urc ? 1 : 0;
}
