/*
 * Sample application: logs its arguments, writes "/mod/sample_app.txt",
 * starts a worker task that waits on a queue, and arms a 200 ms hardware
 * timer whose callback (run in the application's support task) posts to the
 * queue. The worker logs each message and re-arms the timer three times.
 */
#include <stdio.h>
#include <string.h>

#include "ovra_app.h"

static ovra_os_q _queue;
static ovra_hwTmr _timer;
static int _expiries;

#define LOG(...) ovra_trace_emit("sample_app", __LINE__, TC_M2M_USER, TL_LOG, __VA_ARGS__)

static void _timer_cb(void *argument) {
    uint32_t msg[2] = {1, (uint32_t)(uintptr_t)argument};
    LOG("sample_app: timer expired");
    ovra_os_q_tx(_queue, msg, OVRA_OS_NO_WAIT, 0);
}

static void _worker(void *argument) {
    (void)argument;
    for (;;) {
        uint32_t msg[2];
        if (ovra_os_q_rx(_queue, msg, OVRA_OS_WAIT_FOREVER) != OVRA_OS_SUCCESS) return;
        LOG("sample_app: worker got message %u", (unsigned)msg[0]);
        if (++_expiries < 3) ovra_hwTmr_start(_timer);
    }
}

int ovra_app_main(int argc, char **argv) {
    LOG("sample_app: started with %d arguments", argc - 1);
    for (int i = 1; i < argc; i++) LOG("sample_app: argument %d: %s", i, argv[i]);

    int fd = ovra_fs_open("/mod/sample_app.txt", OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT | OVRA_FS_O_TRUNC, 0660);
    if (fd >= 0) {
        char text[128];
        int n = snprintf(text, sizeof text, "hello from %s\n", argv[0]);
        ovra_fs_write(fd, text, (size_t)n);
        ovra_fs_close(fd);
    }

    ovra_os_attr attr = NULL;
    ovra_os_q_setAttrItem(&attr, 4, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_OS_Q_ATTR_MSG_WORDS,
                          OVRA_OS_Q_ATTR_SIZE, OVRA_V(0), OVRA_V("sampleQ"), OVRA_V(2), OVRA_V(8 * 10));
    if (ovra_os_q_init(&_queue, &attr) != OVRA_OS_SUCCESS) {
        LOG("sample_app: queue not created");
        return 1;
    }
    ovra_os_task task = NULL;
    attr = NULL;
    ovra_os_taskSetAttrItem(&attr, 4, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_OS_TASK_ATTR_STACK_SIZE,
                            OVRA_OS_TASK_ATTR_PRIORITY, OVRA_V(0), OVRA_V("sampleTask"), OVRA_V(8192),
                            OVRA_V(200));
    if (ovra_os_taskCreate(&task, &attr, _worker, NULL) != OVRA_OS_SUCCESS) {
        LOG("sample_app: task not created");
        return 1;
    }
    attr = NULL;
    ovra_hwTmr_setAttrItem(&attr, 4, OVRA_OS_ATTR_CREATE, OVRA_HWTMR_ATTR_CALLBACK, OVRA_HWTMR_ATTR_ARGUMENT,
                           OVRA_HWTMR_ATTR_MICROSECONDS, OVRA_V(0), OVRA_V(_timer_cb), OVRA_V(7),
                           OVRA_V(200000));
    if (ovra_hwTmr_init(&_timer, &attr) != OVRA_OS_SUCCESS || ovra_hwTmr_start(_timer) != OVRA_OS_SUCCESS) {
        LOG("sample_app: timer not started");
        return 1;
    }
    LOG("sample_app: running");
    return 0;
}
