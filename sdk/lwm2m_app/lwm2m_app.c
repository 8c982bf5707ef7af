/*
 * LwM2M sample application: opens a handle on the maker's agent, enables it,
 * asks its registration status, reads the Device object's manufacturer and
 * shows that the Server object is closed to applications. Each answer event
 * arrives in the application's support task; its bytes are logged as they
 * came. Then it keeps one read outstanding at all times until it is stopped.
 */
#include <stdio.h>
#include <string.h>

#include "ovra_app.h"

#define LOG(...) ovra_trace_emit("lwm2m_app", __LINE__, TC_M2M_USER, TL_LOG, __VA_ARGS__)

static OVRA_LWM2M_HANDLE _handle;
static ovra_os_q _queue;
static char _value[64];
static const OVRA_LWM2M_URI _maker = {3, 3, 0, 0, 0};
static volatile int _quiet; /* once the checks are done, answers go unlogged */
static volatile uint8_t _last_result;

/* The payload bytes of an event, in hex, at most 32 of them. */
static void _log_event(uint32_t event, uint16_t size, const void *payload) {
    char hex[2 * 32 + 1] = "";
    const uint8_t *p = (const uint8_t *)payload;
    for (uint16_t i = 0; p && i < size && i < 32; i++) snprintf(hex + 2 * i, 3, "%02X", p[i]);
    LOG("lwm2m_app: event %u size %u bytes %s", (unsigned)event, (unsigned)size, hex);
}

static void _on_event(void *handle, uint32_t event, uint16_t size, void *payload, void *user) {
    (void)handle;
    (void)user;
    if (payload && size >= 1) _last_result = ((const uint8_t *)payload)[0];
    if (!_quiet) _log_event(event, size, payload);
    uint32_t msg[2] = {event, 0};
    ovra_os_q_tx(_queue, msg, OVRA_OS_NO_WAIT, 0);
}

/* Waits for an event of the given id, at most 20 s. */
static int _wait_for(uint32_t event) {
    for (int i = 0; i < 200; i++) {
        uint32_t msg[2];
        if (ovra_os_q_rx(_queue, msg, ovra_os_ms2ticks(100)) == OVRA_OS_SUCCESS && msg[0] == event) return 1;
    }
    LOG("lwm2m_app: no event %u", (unsigned)event);
    return 0;
}

int ovra_app_main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    ovra_os_attr attr = NULL;
    ovra_os_q_setAttrItem(&attr, 4, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_OS_Q_ATTR_MSG_WORDS,
                          OVRA_OS_Q_ATTR_SIZE, OVRA_V(0), OVRA_V("lwm2mAppQ"), OVRA_V(2), OVRA_V(8 * 16));
    if (ovra_os_q_init(&_queue, &attr) != OVRA_OS_SUCCESS) return -1;
    LOG("lwm2m_app: init %d", ovra_lwm2m_init(&_handle, _on_event, NULL));

    /* The agent takes requests once its task has started. */
    OVRA_LWM2M_ENABLE_T enable = {0, 1, 5, 5, 0};
    int posted = 0;
    for (int i = 0; i < 100 && posted != 1; i++)
        if ((posted = ovra_lwm2m_enable(_handle, &enable)) != 1) ovra_os_taskSleep(ovra_os_ms2ticks(100));
    LOG("lwm2m_app: enable %d", posted);
    _wait_for(0);
    LOG("lwm2m_app: get_stat %d", ovra_lwm2m_get_stat(_handle));
    _wait_for(8);

    /* The Server object is not the applications' to read. */
    OVRA_LWM2M_URI lifetime = {3, 1, 0, 1, 0};
    uint8_t word[8];
    LOG("lwm2m_app: read /1/0/1 %d", ovra_lwm2m_read(_handle, &lifetime, word, sizeof word));
    if (_wait_for(3)) LOG("lwm2m_app: read /1/0/1 answered %u", (unsigned)_last_result);

    LOG("lwm2m_app: read /3/0/0 %d", ovra_lwm2m_read(_handle, &_maker, _value, sizeof _value - 1));
    if (_wait_for(3) && _last_result == 0)
        LOG("lwm2m_app: manufacturer \"%.*s\"", (int)strnlen(_value, sizeof _value), _value);
    LOG("lwm2m_app: checks done");
    _quiet = 1;

    /* One read always outstanding, until the application is stopped. */
    for (;;) {
        if (ovra_lwm2m_read(_handle, &_maker, _value, sizeof _value - 1) == 1) _wait_for(3);
        ovra_os_taskSleep(ovra_os_ms2ticks(50));
    }
}
