#include "lwm2m/agent/config/customization.h"

#include <errno.h>
#include <ini.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "lwm2m/agent/config/carrier_config.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

using custom = zavel_lwm2m_customization;

#define ROW(section, key, type, field) \
    { section, key, type, static_cast<uint32_t>(offsetof(custom, field)), sizeof(custom::field) }
#define TEXT_ROW(section, key, field) ROW(section, key, 7, field)

const zavel_lwm2m_appconfig_key zavel_lwm2m_appconfig_keys[46] = {
    // AGENT_ID sets the low byte of its 32-bit field.
    {"GENERAL", "AGENT_ID", 1, static_cast<uint32_t>(offsetof(custom, agent_id)), sizeof(custom::agent_id)},
    ROW("GENERAL", "AGENT_RUN_OUT", 1, run_out),
    ROW("GENERAL", "AGENT_DEV_INFO", 1, dev_info),
    ROW("GENERAL", "DTLS_ENABLED", 1, dtls_enabled),
    ROW("GENERAL", "APN_CID", 1, apn_cid),
    ROW("GENERAL", "APN_CID_ZVL_VZW", 1, apn_cid_zvl_vzw),
    TEXT_ROW("GENERAL", "OPERATOR", operator_name),
    TEXT_ROW("GENERAL", "EP_NAME", ep_name),
    TEXT_ROW("GENERAL", "IDENTITY", identity),
    TEXT_ROW("GENERAL", "SECRET", secret),
    ROW("GENERAL", "USE_FACTORY_BS", 1, use_factory_bs),
    ROW("GENERAL", "SKIP_VZW_REPO", 1, skip_vzw_repo),
    ROW("GENERAL", "EP_NAME_MODE", 1, ep_name_mode),
    ROW("GENERAL", "SMS_IN_REG", 1, sms_in_reg),
    ROW("GENERAL", "FORCE_DM_LIFETIME", 1, force_dm_lifetime),
    ROW("GENERAL", "COAP_DEBUG_LEVEL", 1, coap_debug_level),
    ROW("GENERAL", "LWM2M_DEBUG_LEVEL", 1, lwm2m_debug_level),
    ROW("GENERAL", "DTLS_DEBUG_LEVEL", 1, dtls_debug_level),
    ROW("GENERAL", "LWM2M_DEBUG_FILE", 1, lwm2m_debug_file),
    ROW("GENERAL", "DTLS_MAX_ALERTS", 1, dtls_max_alerts),
    ROW("GENERAL", "ACL_ACTIVE", 1, acl_active),
    ROW("GENERAL", "ACL_TEST_ACTIVE", 1, acl_test_active),
    ROW("GENERAL", "LWM2MW_TEST_ACTIVE", 1, lwm2mw_test_active),
    ROW("SECURITY_OBJECT", "BOOT_SERVER_INST", 3, boot_server_inst),
    ROW("SECURITY_OBJECT", "BOOT_SECURITY_MODE", 1, boot_security_mode),
    TEXT_ROW("SECURITY_OBJECT", "DM_SERVER_SMS_NUM", dm_server_sms_num),
    TEXT_ROW("SECURITY_OBJECT", "BOOT_SHORT_SERVER_ID", boot_short_server_id),
    ROW("SECURITY_OBJECT", "BOOT_IS_BOOTSTRAPPED", 1, boot_is_bootstrapped),
    ROW("SECURITY_OBJECT", "BOOT_MAX_ATTEMPTS", 1, boot_max_attempts),
    ROW("SECURITY_OBJECT", "BOOT_ATTEMPT_TIMEOUT", 1, boot_attempt_timeout),
    ROW("SECURITY_OBJECT", "DM_SHORT_SERVER_ID", 1, dm_short_server_id),
    ROW("SERVER_OBJECT", "DM_LIFETIME_LOWER_BOUND", 5, dm_lifetime_lower_bound),
    ROW("SERVER_OBJECT", "DM_LIFETIME", 5, dm_lifetime),
    ROW("SERVER_OBJECT", "DM_DEFAULT_MIN_PERIOD", 5, dm_default_min_period),
    ROW("SERVER_OBJECT", "DM_DEFAULT_MAX_PERIOD", 5, dm_default_max_period),
    ROW("SERVER_OBJECT", "DM_DISABLE_TIMEOUT", 5, dm_disable_timeout),
    ROW("SERVER_OBJECT", "DM_NOTIFICATION_STORING", 1, dm_notification_storing),
    ROW("SERVER_OBJECT", "DM_MAX_ATTEMPTS", 1, dm_max_attempts),
    ROW("SERVER_OBJECT", "DM_ATTEMPT_TIMEOUT", 1, dm_attempt_timeout),
    TEXT_ROW("SERVER_OBJECT", "DM_BINDING_MODE", dm_binding_mode),
    TEXT_ROW("MISC_OBJECTS", "MISC_DEV_TYPE", misc_dev_type),
    ROW("MISC_OBJECTS", "MISC_ATCMD_SKIP_ECO", 1, misc_atcmd_skip_eco),
    ROW("MISC_OBJECTS", "MISC_ATCMD_INSTANCE", 1, misc_atcmd_instance),
    ROW("POWER", "PW_ADVANCE_TIME", 3, pw_advance_time),
    ROW("POWER", "PW_RELEASE_TIME", 3, pw_release_time),
    {"END_CONFIG", "END_CONFIG", 8, 0, 0},
};

const zavel_lwm2m_customization zavel_lwm2m_appconfig_defaults = [] {
    custom d{};
    d.agent_id = 6;
    d.external_polling_period = 10;
    d.apn_cid = 2;
    d.apn_cid_zvl_vzw = 3;
    d.dtls_enabled = 1;
    snprintf(d.operator_name, sizeof d.operator_name, "VZW");
    d.use_factory_bs = 1;
    d.sms_in_reg = 1;
    d.dtls_max_alerts = 12;
    d.acl_active = 1;
    snprintf(d.boot_short_server_id, sizeof d.boot_short_server_id, "102");
    d.boot_max_attempts = 3;
    d.boot_attempt_timeout = 120;
    d.dm_lifetime_lower_bound = 12;
    d.dm_lifetime = 300;
    d.dm_default_max_period = 86400;
    d.dm_disable_timeout = 86400;
    d.dm_notification_storing = 1;
    d.dm_max_attempts = 6;
    d.dm_attempt_timeout = 30;
    snprintf(d.dm_binding_mode, sizeof d.dm_binding_mode, "UQ");
    snprintf(d.misc_dev_type, sizeof d.misc_dev_type, "Cellular module");
    d.misc_atcmd_instance = 2;
    d.pw_advance_time = 7;
    d.pw_release_time = 20;
    return d;
}();

namespace {

constexpr const char *mode_names[] = {"VZW", "ATT", "TMO", "ZAVEL", "DOCOMO"};

std::mutex lock_guard_mutex;
Lwm2mAppconfigLock parse_lock{};

uint8_t *field(custom *record, const zavel_lwm2m_appconfig_key &row) {
    return reinterpret_cast<uint8_t *>(record) + row.offset;
}

void store_number(custom *record, const zavel_lwm2m_appconfig_key &row, long value) {
    uint8_t *f = field(record, row);
    if (row.type == 1 && row.width == sizeof(int32_t)) {
        // An 8-bit key of a 32-bit field: only its low byte changes.
        int32_t v;
        memcpy(&v, f, sizeof v);
        v = static_cast<int32_t>((static_cast<uint32_t>(v) & ~0xFFu) |
                                 (static_cast<uint32_t>(value) & 0xFFu));
        memcpy(f, &v, sizeof v);
    } else if (row.type == 1) {
        *f = static_cast<uint8_t>(value);
    } else if (row.type == 3) {
        uint16_t v = static_cast<uint16_t>(value);
        memcpy(f, &v, sizeof v);
    } else if (row.type == 5) {
        uint32_t v = static_cast<uint32_t>(value);
        memcpy(f, &v, sizeof v);
    }
}

char *efs_line_reader(char *str, int num, void *stream) {
    return efs_fgets(str, num, static_cast<EFS_FILE *>(stream));
}

int current_agent() {
    return zavel_lwm2m_carrier_config_get_agent_by_name(
        zavel_lwm2m_carrier_config_get_carrier_name(zavel_lwm2m_carrier_config_get_current_carrier()));
}

void post_process(custom *record) {
    int current = current_agent();
    for (const zavel_lwm2m_appconfig_key &row : zavel_lwm2m_appconfig_keys) {
        if (row.type != 7) continue;
        char *text = reinterpret_cast<char *>(field(record, row));
        for (uint32_t i = 0; i < row.width; i++)
            if (text[i] == '\r' || text[i] == '\n') text[i] = '\0';
    }
    for (int m = 0; m < static_cast<int>(sizeof mode_names / sizeof *mode_names); m++) {
        if (strcmp(record->operator_name, mode_names[m]) == 0) {
            record->mode = m;
            break;
        }
    }
    if (!zavel_lwm2m_carrier_config_check_agent_id(record->agent_id, 1)) {
        ZAVEL_LOG(TL_WARNING, "Fix task identifier");
        record->agent_id = current;
    }
    switch (record->agent_id) {
        case 0:
            record->mode = ZAVEL_LWM2M_MODE_ZAVEL;
            break;
        case 1:
            record->mode = ZAVEL_LWM2M_MODE_VZW;
            break;
        case 2:
            record->mode = ZAVEL_LWM2M_MODE_ATT;
            break;
        case 4:
            record->mode = ZAVEL_LWM2M_MODE_TMO;
            break;
        default:
            ZAVEL_LOG(TL_ERROR, "LwM2M customization not found for ID: %d", record->agent_id);
            break;
    }
    if (record->mode == ZAVEL_LWM2M_MODE_ZAVEL && current == 1) record->apn_cid = record->apn_cid_zvl_vzw;
}

}  // namespace

void zavel_lwm2m_appconfig_set_lock(const Lwm2mAppconfigLock *lock) {
    std::lock_guard lk(lock_guard_mutex);
    parse_lock = lock ? *lock : Lwm2mAppconfigLock{};
}

int zavel_lwm2m_appconfig_ini_handler(void *user, const char *section, const char *key, const char *value) {
    auto *record = static_cast<custom *>(user);
    for (const zavel_lwm2m_appconfig_key &row : zavel_lwm2m_appconfig_keys) {
        if (strcmp(row.section, "END_CONFIG") == 0) break;
        if (strcmp(row.section, section) != 0 || strcmp(row.key, key) != 0) continue;
        if (row.type == 7) {
            size_t len = strlen(value);
            if (len >= row.width) {
                // Never past the field; the value itself is not logged (it may be a secret).
                ZAVEL_LOG(TL_WARNING, "%s longer than %u characters: cut", row.key, row.width - 1);
                len = row.width - 1;
            }
            char *text = reinterpret_cast<char *>(field(record, row));
            memcpy(text, value, len);
            memset(text + len, 0, row.width - len);
        } else if (row.type == 1 || row.type == 3 || row.type == 5) {
            char *end = nullptr;
            errno = 0;
            long number = strtol(value, &end, 10);
            if (end != value && errno != ERANGE && number >= INT32_MIN && number <= INT32_MAX)
                store_number(record, row, number);
        }
        return 1;
    }
    return 0;
}

void zavel_lwm2m_appconfig_load(zavel_lwm2m_customization *record, const char *ini_path) {
    if (record == nullptr) return;
    memcpy(record, &zavel_lwm2m_appconfig_defaults, sizeof *record);
    if (ini_path == nullptr) return;
    Lwm2mAppconfigLock lock;
    {
        std::lock_guard lk(lock_guard_mutex);
        lock = parse_lock;
    }
    int result = -1;
    if (!lock.take || lock.take() == 0) {
        EFS_FILE *f = efs_fopen(ini_path, "r");
        if (f != nullptr) {
            result = ini_parse_stream(efs_line_reader, f, zavel_lwm2m_appconfig_ini_handler, record);
            efs_fclose(f);
        }
        if (lock.give) lock.give();
    }
    if (result < 0) return;
    post_process(record);
}

int zavel_lwm2m_build_endpoint_name_from(const zavel_lwm2m_customization *record,
                                         const zavel_lwm2m_ep_sources *sources, char *buffer, size_t size) {
    if (record == nullptr || sources == nullptr || buffer == nullptr || size == 0) return -1;
    int mode = record->mode;
    const char *injected = sources->injected;
    bool use_injected = injected != nullptr && injected[0] != '\0' && mode != ZAVEL_LWM2M_MODE_TMO &&
                        mode >= ZAVEL_LWM2M_MODE_VZW && mode <= ZAVEL_LWM2M_MODE_DOCOMO;
    char name[160] = "";
    size_t needed = 0;
    const char *imei = sources->imei;
    if (use_injected) {
        snprintf(name, sizeof name, "%s", injected);
        needed = strlen(injected) + 1;
    } else if (mode == ZAVEL_LWM2M_MODE_VZW || mode == ZAVEL_LWM2M_MODE_ATT ||
               mode == ZAVEL_LWM2M_MODE_DOCOMO) {
        if (imei == nullptr) {
            if (mode == ZAVEL_LWM2M_MODE_ATT) ZAVEL_LOG(TL_ERROR, "zavel_init_module: get_imei FAILED");
            return -1;
        }
        if (mode == ZAVEL_LWM2M_MODE_VZW && record->ep_name_mode == 1) {
            snprintf(name, sizeof name, "urn:imei-msisdn:%s-%s", imei,
                     sources->msisdn ? sources->msisdn : "");
            needed = 41;
        } else if ((mode == ZAVEL_LWM2M_MODE_ATT && sources->att_old_cfg) ||
                   mode == ZAVEL_LWM2M_MODE_DOCOMO) {
            snprintf(name, sizeof name, "%s", imei);
            needed = 16;
        } else {
            snprintf(name, sizeof name, "urn:imei:%s", imei);
            needed = 25;
        }
    } else if (mode == ZAVEL_LWM2M_MODE_TMO) {
        snprintf(name, sizeof name, "%s", record->ep_name);
        needed = strlen(name) + 1;
    } else if (mode == ZAVEL_LWM2M_MODE_ZAVEL) {
        const char *id = sources->tid_flag == 1 && sources->tid ? sources->tid : sources->device_id;
        snprintf(name, sizeof name, "%s", id ? id : "");
        needed = strlen(name) + 1 < 5 ? 5 : strlen(name) + 1;
    } else {
        snprintf(name, sizeof name, "Zavel_Client");
        needed = 13;
    }
    if (size < needed || strlen(name) >= size) return -1;
    if (name[0] == '\0') {
        ZAVEL_LOG(TL_ERROR, "Invalid EP_NAME length");
        return -1;
    }
    memcpy(buffer, name, strlen(name) + 1);
    return 0;
}
