#pragma once

// An agent's customization: the typed settings record (built-in defaults,
// then the keys of "lwm2m/<C>/lwm2m_<C>.ini" read with inih), its key table,
// the loader with its post-processing (text fields cut at CR or LF, mode from
// OPERATOR and the agent id, agent id fixed to the current carrier) and the
// endpoint-name builder the customization mode drives. A text longer than
// its field is cut to the field and logged. The record stays in the process:
// its layout is the compiler's, never written anywhere.
//
// Owner: lwm2m/agent/config. Callers: the LwM2M agent, the core's SMS
// manager (through its hook, installed from system/), bench/.

#include <stddef.h>
#include <stdint.h>

// Customization modes, and the OPERATOR names matched against them.
enum {
    ZAVEL_LWM2M_MODE_VZW = 0,
    ZAVEL_LWM2M_MODE_ATT = 1,
    ZAVEL_LWM2M_MODE_TMO = 2,
    ZAVEL_LWM2M_MODE_ZAVEL = 3,
    ZAVEL_LWM2M_MODE_DOCOMO = 4,
};

struct zavel_lwm2m_customization {
    int32_t agent_id;
    uint8_t run_out;
    uint32_t external_polling_period;
    uint8_t dev_info;
    uint8_t apn_cid;
    uint8_t apn_cid_zvl_vzw;
    uint8_t dtls_enabled;
    char operator_name[11];
    int32_t mode;
    char ep_name[129];
    char identity[129];
    char secret[65];
    uint8_t use_factory_bs;
    uint8_t skip_vzw_repo;
    uint8_t ep_name_mode;
    uint8_t sms_in_reg;
    uint8_t force_dm_lifetime;
    uint8_t coap_debug_level;
    uint8_t lwm2m_debug_level;
    uint8_t dtls_debug_level;
    uint8_t lwm2m_debug_file;
    uint8_t dtls_max_alerts;
    uint8_t acl_active;
    uint8_t acl_test_active;
    uint8_t lwm2mw_test_active;
    int16_t boot_server_inst;
    char boot_server_address[64];
    uint8_t boot_security_mode;
    char dm_server_sms_num[32];
    char boot_short_server_id[10];
    uint8_t boot_is_bootstrapped;
    uint8_t boot_max_attempts;
    uint8_t boot_attempt_timeout;
    uint8_t dm_short_server_id;
    uint32_t dm_lifetime_lower_bound;
    uint32_t dm_lifetime;
    uint32_t dm_default_min_period;
    uint32_t dm_default_max_period;
    uint32_t dm_disable_timeout;
    uint8_t dm_notification_storing;
    uint8_t dm_max_attempts;
    uint8_t dm_attempt_timeout;
    char dm_binding_mode[10];
    char misc_dev_type[32];
    uint8_t misc_atcmd_skip_eco;
    uint8_t misc_atcmd_instance;
    uint16_t pw_advance_time;
    uint16_t pw_release_time;
};

// One row of the INI key table: section, key, value type (1 an 8-bit, 3 a
// 16-bit, 5 a 32-bit, 7 a text field, 8 the end row) and the field.
struct zavel_lwm2m_appconfig_key {
    char section[20];
    char key[52];
    int32_t type;
    uint32_t offset;
    uint32_t width;  // field bytes
};

// The 46 rows, the last one "END_CONFIG".
extern const zavel_lwm2m_appconfig_key zavel_lwm2m_appconfig_keys[46];
extern const zavel_lwm2m_customization zavel_lwm2m_appconfig_defaults;

// Fills the record from the defaults and the INI file; failures are logged
// and leave defaults.
void zavel_lwm2m_appconfig_load(zavel_lwm2m_customization *record, const char *ini_path);
// inih's handler: 1 when the pair names a row, 0 when none.
int zavel_lwm2m_appconfig_ini_handler(void *record, const char *section, const char *key, const char *value);

// What an endpoint name is built from, read by the caller.
struct zavel_lwm2m_ep_sources {
    const char *injected;  // "conp1", NULL or empty for none
    const char *imei;      // NULL when it cannot be read
    const char *msisdn;
    const char *tid;  // the TID text and its flag (-1 unreadable)
    int tid_flag;
    const char *device_id;  // field 3 of the device information, NULL none
    int att_old_cfg;        // "att_old_cfg" exists
};
// The endpoint name of a record into buffer: 0, or -1 with nothing written.
int zavel_lwm2m_build_endpoint_name_from(const zavel_lwm2m_customization *record,
                                         const zavel_lwm2m_ep_sources *sources, char *buffer, size_t size);

// Serialises the statics module lock the loader runs under; NULL: none.
struct Lwm2mAppconfigLock {
    int (*take)(void);  // 0 taken
    void (*give)(void);
};
void zavel_lwm2m_appconfig_set_lock(const Lwm2mAppconfigLock *lock);
