#include "lwm2m/core/startup/lwm2m_startup.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cctype>
#include <mutex>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/coap/coap_dtls_thread.h"
#include "lwm2m/core/sms/lwm2m_sms_manager.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_info.h"
#include "platform/efs/efs.h"
#include "runtime/os/os_named.h"

namespace {

constexpr int kAgentCount = 5;
constexpr const char *kRingTexts[] = {"BST", "REG", "REG", "UPD", "SMS", "NOT", "DRG"};
constexpr const char *kServerStates[] = {"\"DEREGISTERED\"", "\"BOOTSTRAPPING\"", "\"BOOTSTRAPPED\"",
                                         "\"REGISTERING\"",  "\"REGISTERED\"",    "\"DEREGISTERING\"",
                                         "\"SUSPENDED\""};
constexpr int kUrcRing = 1, kUrcEnd = 2, kUrcInfo = 4;

std::mutex s_lock;
Lwm2mStartupHooks s_hooks{};

Lwm2mStartupHooks hooks() {
    std::lock_guard lk(s_lock);
    return s_hooks;
}

bool exists(const char *path) {
    struct efs_stat st {};
    return efs_stat(path, &st) == 0;
}

// Letters and digits only: the id becomes part of file paths.
bool plain_id(const char *id) {
    if (!*id) return false;
    for (const char *c = id; *c; c++)
        if (!isalnum(static_cast<unsigned char>(*c))) return false;
    return true;
}

void module_customization(char id[4]) {
    id[0] = '\0';
    OVRA_INFO_HANDLE h = nullptr;
    if (ovra_info_init(&h) != 1) {
        LWM2M_WARN("Failed to init info_handle");
        return;
    }
    char *text = nullptr;
    if (ovra_info_get_customization(h, &text) == 1 && text)
        snprintf(id, 4, "%.3s", text);
    else
        LWM2M_WARN("Cannot read module customization");
    ovra_info_deinit(h);
}

int default_carrier_file(char *out, size_t size) {
    int fd = efs_open("lwm2m/carrier", EFS_O_RDONLY, 0);
    if (fd < 0) return -1;
    char text[8] = {};
    long n = efs_read(fd, text, sizeof text - 1);
    efs_close(fd);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
    if (n < 1 || n > 3) return -1;
    snprintf(out, size, "%s", text);
    LWM2M_WARN("Got customized carrier string: \"%s\"", out);
    return 0;
}

// The agent of the id, after the carrier file when the id names none.
int pick_customization(const Lwm2mStartupHooks &h, char id[4]) {
    module_customization(id);
    int agent = plain_id(id) ? lwm2m_startup_agent_by_name(id) : LWM2M_AGENT_NONE;
    if (agent == LWM2M_AGENT_NONE) {
        char text[4] = "";
        int rc = h.carrier_file_read ? h.carrier_file_read(text, sizeof text)
                                     : default_carrier_file(text, sizeof text);
        if (rc == 0) {
            snprintf(id, 4, "%s", text);
            agent = plain_id(id) ? lwm2m_startup_agent_by_name(id) : LWM2M_AGENT_NONE;
        }
    }
    if (!plain_id(id)) id[0] = '\0';  // never part of a path
    return agent;
}

// Whether an agent is to start: no skip file of its own, no global
// "lwm2m_dont_start", and its INI file.
bool agent_wanted(const char *name, const char *ini_path) {
    if (!plain_id(name)) return false;
    char path[128];
    snprintf(path, sizeof path, "lwm2m/%s/lwm2m_skip", name);
    if (exists(path) || exists("lwm2m_dont_start")) {
        LWM2M_WARN("lwm2m '%s' agent is being skipped", name);
        return false;
    }
    return exists(ini_path);
}

void power_saving(const Lwm2mStartupHooks &h) {
    uint8_t enabled = 0;
    if (!h.psm_enabled || h.psm_enabled(&enabled) != 0) {
        LWM2M_ERROR("Unable to get PSM mode");
        enabled = 0;
    }
    if (!enabled && exists("lwm2m_enabled") && efs_unlink("lwm2m_enabled") != 0)
        LWM2M_ERROR(" PSM disabled, zavel_lwm2m_utils_files_removeFileFromEfs Error");
}

void start_dtls_thread(const Lwm2mStartupHooks &h) {
    int rc = h.dtls_timer_thread_start ? h.dtls_timer_thread_start() : dtls_timer_thread_start();
    if (rc == -1) LWM2M_WARN("Failed dtls_timer_thread_start");
}

void send_urc(int kind, const char *text, int32_t number) {
    Lwm2mStartupHooks h = hooks();
    if (!h.send_urc || h.send_urc(kind, text, number) != 1)
        LWM2M_WARN("lwm2mCbk: atlwm2m_send_broadcast_ind failed");
}

uint16_t u16_at(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}

void general_info(const lwm2m_cbk_info *info) {
    if (!info->data && info->length) return;
    OVRA_ATP_HANDLE atp = nullptr;
    if (ovra_atp_get_atp_handle(&atp) != 1) {
        LWM2M_WARN("lwm2mCbk: ovra_atp_get_atp_handle failed");
        return;
    }
    const auto *data = static_cast<const uint8_t *>(info->data);
    char text[48] = "";
    int32_t number = 0;
    bool send = false;
    auto word = [&] {
        int32_t v;
        memcpy(&v, data, sizeof v);
        return v;
    };
    bool four = data && info->length >= 4;
    switch (info->kind) {
        case 0:
        case 1:
            if (four) {
                snprintf(text, sizeof text, "%s", info->kind == 0 ? "\"FOTA REBOOT\"" : "\"DEVICE REBOOT\"");
                number = word();
                send = true;
            }
            break;
        case 2:
            if (data && info->length >= 10) {
                snprintf(text, sizeof text, "\"EXEC: /%d/%d/%d/%d\"", u16_at(data + 2), u16_at(data + 4),
                         u16_at(data + 6), u16_at(data + 8));
                send = true;
            }
            break;
        case 3:
            snprintf(text, sizeof text, "\"FORCE_EXIT\"");
            break;
        case 4:
            snprintf(text, sizeof text, "\"CLIENT_DISABLED\"");
            break;
        case 5:
            if (four) {
                snprintf(text, sizeof text, "\"REG FAILURE\"");
                number = word();
            }
            break;
        default:
            snprintf(text, sizeof text, "\"UNK\"");
            break;
    }
    LWM2M_WARN("#LWM2MINFO: \"GEN\",%s,%d", text, int(number));
    if (send) send_urc(kUrcInfo, text, number);
}

}  // namespace

void lwm2m_startup_set_hooks(const Lwm2mStartupHooks *h) {
    std::lock_guard lk(s_lock);
    s_hooks = h ? *h : Lwm2mStartupHooks{};
}

int lwm2m_startup_agent_by_name(const char *name) {
    for (int k = 0; name && k < kAgentCount; k++)
        if (strcmp(name, lwm2m_agent_services()->carrier_name(k)) == 0) return k;
    return LWM2M_AGENT_NONE;
}

void lwm2m_m2m_stub_main(void *) {
    Lwm2mStartupHooks h = hooks();
    const char *maker = lwm2m_agent_services()->carrier_name(0);
    LWM2M_WARN("lwm2m main started...");
    if (h.init_mutexes) h.init_mutexes();
    power_saving(h);
    char id[4];
    int agent = pick_customization(h, id);
    if (h.set_module_customization) h.set_module_customization(id);
    // The placeholder is no agent name: the maker's agent then finds no INI.
    if (strcmp(maker, "---") == 0)
        LWM2M_ERROR("Error retrieving Zavel customization string! Agent start will be compromised ");
    if (h.set_current_server) h.set_current_server(1);
    char maker_ini[65], custom_ini[65];
    snprintf(maker_ini, sizeof maker_ini, "%s/%s/lwm2m_%s.ini", "lwm2m", maker, maker);
    snprintf(custom_ini, sizeof custom_ini, "%s/%s/lwm2m_%s.ini", "lwm2m", id, id);
    if (h.clean_after_sts && h.clean_after_sts(id) != 0)
        LWM2M_WARN("Failed cleaning fs files at module startup after #STS");
    if (h.clean_after_flashing && h.clean_after_flashing(id) != 0)
        LWM2M_WARN("Failed cleaning files at module startup");
    if (lwm2m_sms_manager_init(maker_ini) != 0) LWM2M_WARN("lwm2m_sms_manager_init failed!");
    if (exists("lwm2m_skip")) {
        LWM2M_WARN("Any lwm2m agent is being skipped by AT command!");
        return;
    }
    // The maker's own agent is started by the first check; the customization
    // agent only when it is another one.
    bool custom = agent != 0 && agent != LWM2M_AGENT_NONE && agent_wanted(id, custom_ini);
    bool own = agent_wanted(maker, maker_ini);
    if (!custom && !own) {
        LWM2M_ERROR("INI file DOESN'T exist. Bye bye LWM2M...");
        return;
    }
    uint64_t ms = 0;
    if (lwm2m_agent_services()->timestamp_ms(&ms) == 0) srand(unsigned(ms / 1000));
    ovra_os_task own_task = nullptr, custom_task = nullptr;
    if (own) lwm2m_m2m_stub_create_agent_tasks(maker_ini, maker, &own_task);
    if (custom) {
        if (agent == 1 && h.check_msisdn && h.check_msisdn() != 0)
            LWM2M_ERROR("Failed check on MSISDN change and cleaning");
        lwm2m_m2m_stub_create_agent_tasks(custom_ini, id, &custom_task);
    }
    // Either agent may run DTLS with retransmissions: the thread is started
    // once whichever agent came up.
    if (own_task || custom_task) start_dtls_thread(h);
}

void lwm2m_m2m_stub_create_agent_tasks(const char *ini_path, const char *name, ovra_os_task *task) {
    if (!name || !task || !ini_path) {
        LWM2M_ERROR("Error Creating task %s", name ? name : "UNKNOWN");
        return;
    }
    Lwm2mStartupHooks h = hooks();
    auto *start = static_cast<lwm2m_agent_start *>(ovra_os_calloc(sizeof(lwm2m_agent_start)));
    if (!start || !h.agent_task_body) {
        ovra_os_free(start);
        LWM2M_ERROR("Error Creating tasks. Agent%s!", name);
        return;
    }
    snprintf(start->ini_path, sizeof start->ini_path, "%s", ini_path);
    snprintf(start->name, sizeof start->name, "%s", name);
    char task_name[16];
    snprintf(task_name, sizeof task_name, "Agent%s", name);
    ovra_os_result rc = os_task_create(task,
                                       {{OVRA_OS_ATTR_NAME, task_name},
                                        {OVRA_OS_TASK_ATTR_STACK_SIZE, 32768},
                                        {OVRA_OS_TASK_ATTR_PRIORITY, 220},
                                        {OVRA_OS_TASK_ATTR_PREEMPTION, 220},
                                        {OVRA_OS_TASK_ATTR_AUTO_START, 1},
                                        {OVRA_OS_ATTR_LABEL, task_name}},
                                       h.agent_task_body, start);
    if (rc != OVRA_OS_SUCCESS) {
        ovra_os_free(start);
        *task = nullptr;
        LWM2M_ERROR("Error Creating tasks. Agent%s!", name);
        return;
    }
    int working_dir = exists("lwm2m") ? 1 : 0;
    if (h.set_task_carrier && h.set_task_carrier(*task, name) != 0)
        LWM2M_WARN("setTaskCustomizationIDForTask failed. Data could be compromised.");
    if (h.set_task_working_dir && h.set_task_working_dir(*task, working_dir) != 0)
        LWM2M_WARN("setTaskDirPath failed. Data could be compromised.");
    LWM2M_WARN("Created task Agent%s with handle %p", name, static_cast<void *>(*task));
}

void lwm2mCbk(void *, int event, int, void *response) {
    LWM2M_WARN("lwm2mCbk %d", event);
    if (!response) {
        LWM2M_ERROR("resp_struct NULL");
        return;
    }
    char text[8];
    switch (event) {
        case 6: {
            auto *r = static_cast<lwm2m_cbk_set *>(response);
            lwm2m_core_log(__FILE__, __LINE__, 1, "#LWM2MSET res=%d", r->result);
            ovra_os_free(r->data);
            r->data = nullptr;
            break;
        }
        case 60: {
            auto *r = static_cast<lwm2m_cbk_pair *>(response);
            lwm2m_core_log(__FILE__, __LINE__, 1, "#LWM2MRING: %d,%d", r->first, r->second);
            if (r->first < sizeof kRingTexts / sizeof *kRingTexts)
                send_urc(kUrcRing, kRingTexts[r->first], r->second);
            break;
        }
        case 61: {
            auto *r = static_cast<lwm2m_cbk_pair *>(response);
            lwm2m_core_log(__FILE__, __LINE__, 1, "#LWM2MEND: %d,%d", r->first, r->second);
            snprintf(text, sizeof text, "%d", r->first);
            send_urc(kUrcEnd, text, r->second);
            break;
        }
        case 62:
            general_info(static_cast<lwm2m_cbk_info *>(response));
            break;
        case 63: {
            auto *r = static_cast<lwm2m_cbk_server *>(response);
            const char *state =
                r->state < sizeof kServerStates / sizeof *kServerStates ? kServerStates[r->state] : "\"UNK\"";
            LWM2M_WARN("#LWM2MINFO: \"SRV\",%s,%d", state, r->number);
            break;
        }
        default:
            break;
    }
}

void zavel_lwm2m_init_check_fota_markers(uint8_t *once, uint64_t seconds) {
    if (!once || *once || seconds < 15) return;
    *once = 1;
    if (!exists("FOTA_SUCCESS") && !exists("lwm2m/FOTA_SUCCESS")) return;
    if (!exists("FOTA_LWM2M_ZVL") && !exists("lwm2m/FOTA_LWM2M_ZVL")) return;
    LWM2M_WARN("FOTA_LWM2M: Enable ZVL LWM2M AGENT");
    Lwm2mStartupHooks h = hooks();
    if (h.post_enable_request) h.post_enable_request();
}
