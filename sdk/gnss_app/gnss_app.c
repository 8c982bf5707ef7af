/*
 * GNSS sample application: opens a GNSS handle with both services, starts the
 * engine and logs the first positions and NMEA deliveries it gets (in its
 * support task), then stops and closes the handle.
 */
#include <stdio.h>
#include <string.h>

#include "ovra_app.h"

#define LOG(...) ovra_trace_emit("gnss_app", __LINE__, TC_M2M_USER, TL_LOG, __VA_ARGS__)

static OVRA_GNSS_HANDLE _gnss;
static int _positions, _nmea;

static void _gnss_cb(void *handle, uint32_t event, uint16_t size, void *data, void *user_context) {
    (void)handle;
    (void)user_context;
    if (event == OVRA_GNSS_EV_POSITION && size == sizeof(OVRA_GNSS_POSITION) && _positions < 3) {
        const OVRA_GNSS_POSITION *p = (const OVRA_GNSS_POSITION *)data;
        _positions++;
        LOG("gnss_app: position %.6f %.6f %.1f", p->latitude, p->longitude, p->altitude);
    } else if (event == OVRA_GNSS_EV_NMEA && data && _nmea < 3) {
        char first[100];
        const char *text = (const char *)data;
        size_t n = strcspn(text, "\r\n");
        if (n >= sizeof first) n = sizeof first - 1;
        memcpy(first, text, n);
        first[n] = '\0';
        _nmea++;
        LOG("gnss_app: nmea %u bytes, first %s", (unsigned)size, first);
    }
}

int ovra_app_main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    if (ovra_gnss_init(&_gnss, _gnss_cb, NULL) != 1) {
        LOG("gnss_app: no handle");
        return 1;
    }
    if (ovra_gnss_enable(_gnss, OVRA_GNSS_SERVICE_POSITION) != 1 ||
        ovra_gnss_enable(_gnss, OVRA_GNSS_SERVICE_NMEA) != 1 || ovra_gnss_start(_gnss) != 1) {
        LOG("gnss_app: not started");
        return 1;
    }
    LOG("gnss_app: running");
    return 0;
}
