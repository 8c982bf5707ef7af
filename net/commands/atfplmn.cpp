// #FPLMN: the SIM's forbidden-PLMN file, read or cleared now or periodically.
#include "net/commands/atfplmn.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "at/engine/at_kit.h"
#include "ovra/ovra_fs.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_trace.h"
#include "platform/efs/efs.h"

// Clears or lists the SIM's forbidden-PLMN file on request, and repeats the clearing through a
// timer that its own callback starts again. atnet_init loads the two settings files at start-up
// and starts the timer if clearing was on; after that, _set changes settings, timer and files
// together. Where both locks are needed, _cmd_mtx is taken first and _mtx second, and _mtx is
// released before a timer is deleted.
#define LOCAL_LOG(...) ovra_trace_emit("atnet", __LINE__, TC_NET, TL_ERROR, __VA_ARGS__)

namespace {

constexpr const char *_dir = "/NET";
constexpr const char *_enable_file = "/NET/FPLMN_enable";
constexpr const char *_period_file = "/NET/FPLMN_period";
constexpr uint32_t _period_min = 1, _period_max = 60, _period_default = 60;
constexpr size_t _text_size = 1024;

void at_fplmn_callback(at_cmd &cmd);

constexpr at_kit_row _commands[] = {{"#FPLMN", 3, at_fplmn_callback}};

// _cmd_mtx serialises the commands of all AT instances; _mtx guards the
// settings and the timer handle, which the timer service thread reads too.
std::mutex _cmd_mtx;
std::mutex _mtx;
uint32_t _enabled;
uint32_t _period = _period_default;
ovra_os_tmr _timer;
// The period the existing timer was made with, 0 without a timer. _set compares it with the wanted
// period to see whether the timer must be replaced.
uint32_t _timer_period;
// Filled by action 3 under _cmd_mtx, as all instances share it.
char _text[_text_size + 1];

// A decimal file value: true with *value.
bool atnet_readFS(const char *file, uint32_t *value) {
    OVRA_FS_STAT st{};
    if (ovra_fs_stat(file, &st) != 0) {
        LOCAL_LOG("#FPLMN atnet_readFS error ovra_fs_stat()");
        return false;
    }
    char buf[16] = {};
    // Only 1 to 15 bytes are taken, which leaves room for the terminator in the 16-byte buffer.
    if (st.st_size <= 0 || st.st_size >= int64_t(sizeof buf)) return false;
    int fd = ovra_fs_open(file, OVRA_FS_O_RDONLY, 0);
    if (fd < 0) return false;
    int n = ovra_fs_read(fd, buf, size_t(st.st_size));
    ovra_fs_close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    char *end = nullptr;
    unsigned long v = strtoul(buf, &end, 10);
    // strtoul itself would accept a sign or a leading blank and stop quietly at trailing text.
    // With these tests "60" gives 60, while "-1" and "60" followed by a newline are refused.
    if (end == buf || *end || buf[0] == '-' || buf[0] == '+' || buf[0] == ' ') return false;
    *value = uint32_t(v > 0xFFFFFFFFul ? 0xFFFFFFFFul : v);
    return true;
}

bool atnet_writeFS(const char *file, uint32_t value) {
    // A directory left by an earlier write is fine; any other mkdir error fails the write.
    if (ovra_fs_mkdir(_dir, 0770) != 0 && ovra_fs_get_errno_value() != OVRA_FS_EEXIST) return false;
    char buf[16];
    int len = snprintf(buf, sizeof buf, "%d", int(value));
    ovra_trace_emit("atnet", __LINE__, TC_NET, TL_LOG, "#FPLMN atnet_writeFS write value %d in file %s",
                    int(value), file);
    return efs_replace(file, buf, size_t(len), 0660) == 0;
}

void FPLMNPeriodicCleaningCb(ovra_os_tmr timer, void *);

// With _mtx held. 0, or negative when the timer cannot be made.
int _timer_create(uint32_t period) {
    // An existing timer counts as success and keeps its old period, so a caller that wants another
    // period must delete it first.
    if (_timer) {
        LOCAL_LOG("#FPLMN FPLMNPeriodicCleaningInit timer exists (%u min)", unsigned(_timer_period));
        return 0;
    }
    ovra_os_attr attr = nullptr;
    ovra_os_result rc = ovra_os_tmr_setAttrItem(&attr, 1, OVRA_OS_ATTR_CREATE, OVRA_V(0));
    if (rc != OVRA_OS_SUCCESS) {
        LOCAL_LOG("#FPLMN FPLMNPeriodicCleaningInit Cannot create attr item for timer [%d]", int(rc));
        return -1;
    }
    // The four names come first, then their values in the same order. The longest period, 60
    // minutes, is 3600000 ms and fits 32 bits. Auto-start is 0, so the timer stays idle until it
    // is started explicitly.
    rc = ovra_os_tmr_setAttrItem(&attr, 4, OVRA_OS_ATTR_NAME, OVRA_OS_TMR_ATTR_CALLBACK,
                                 OVRA_OS_TMR_ATTR_TICKS, OVRA_OS_TMR_ATTR_AUTO_START, OVRA_V("FPLMN_Timer"),
                                 OVRA_V(FPLMNPeriodicCleaningCb), OVRA_V(ovra_os_ms2ticks(period * 60000u)),
                                 OVRA_V(0));
    if (rc != OVRA_OS_SUCCESS) {
        LOCAL_LOG("#FPLMN FPLMNPeriodicCleaningInit Cannot set attr item for timer [%d]", int(rc));
        ovra_os_tmr_setAttrItem(&attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        return -2;
    }
    ovra_os_tmr t = nullptr;
    rc = ovra_os_tmr_init(&t, &attr);
    if (rc != OVRA_OS_SUCCESS) {
        LOCAL_LOG("#FPLMN FPLMNPeriodicCleaningInit Cannot init timer [%d]", int(rc));
        if (attr) ovra_os_tmr_setAttrItem(&attr, 1, OVRA_OS_ATTR_REMOVE, OVRA_V(0));
        return -3;
    }
    _timer = t;
    _timer_period = period;
    return 0;
}

// Call with _mtx held and a timer present. The stop makes a running timer count its full period
// again; its result is ignored because a new timer is not running yet.
bool atnet_startTimer() {
    ovra_os_tmr_stop(_timer);
    ovra_os_result rc = ovra_os_tmr_start(_timer);
    if (rc != OVRA_OS_SUCCESS) LOCAL_LOG("#FPLMN atnet_startTimer error [%d]", int(rc));
    return rc == OVRA_OS_SUCCESS;
}

// With _cmd_mtx held and _mtx not held: deleting waits for an expiry in
// progress, and the expiry takes _mtx. The timer is stopped and gone.
bool _timer_delete() {
    ovra_os_tmr t;
    {
        // The handle is taken out under the lock but stopped and deleted outside it. Holding _mtx
        // there would deadlock with an expiry waiting for it.
        std::lock_guard lk(_mtx);
        t = _timer;
        _timer = nullptr;
        _timer_period = 0;
    }
    if (!t) return true;
    ovra_os_result rc = ovra_os_tmr_stop(t);
    if (rc != OVRA_OS_SUCCESS) LOCAL_LOG("#FPLMN atnet_stopTimer error [%d]", int(rc));
    rc = ovra_os_tmr_deinit(t);
    if (rc != OVRA_OS_SUCCESS) LOCAL_LOG("#FPLMN timer delete error [%d]", int(rc));
    // Only the deletion decides the result; a failed stop is just logged.
    return rc == OVRA_OS_SUCCESS;
}

// On the timer service thread. AT#FPLMN=0 switches clearing off under _mtx
// before it deletes the timer, so no clearing runs after it answered; a
// timer that is no longer the current one does nothing.
void FPLMNPeriodicCleaningCb(ovra_os_tmr timer, void *) {
    std::lock_guard lk(_mtx);
    if (!timer || timer != _timer || !_enabled) {
        LOCAL_LOG("#FPLMN FPLMNPeriodicCleaningCb ERROR OVRA_OS_TMR_INVALID");
        return;
    }
    ovra_trace_emit("atnet", __LINE__, TC_NET, TL_LOG, "#FPLMN FPLMNPeriodicCleaningCb FPLMN timer expired");
    if (ovra_info_fplmn_clear() != 1) LOCAL_LOG("#FPLMN FPLMNPeriodicCleaningCb Clear error");
    // Started again even after a failed clearing, so the next period brings another attempt.
    if (ovra_os_tmr_start(_timer) != OVRA_OS_SUCCESS)
        LOCAL_LOG("#FPLMN FPLMNPeriodicCleaningCb Timer error()");
}

bool _is(const char *s, const char *want) {
    return s && strcmp(s, want) == 0;
}

// Actions: 1 starts periodic clearing, 0 ends it, 2 clears now, 3 lists the file. Only action 1
// takes a second field.
void _set(at_cmd &cmd, const AtpInputParams *p) {
    const char *action = p->item_count >= 1 ? p->items[0] : nullptr;
    if (_is(action, "1") && p->item_count <= 2) {
        // A missing period means 60 minutes, not the period set earlier.
        uint32_t period = _period_default;
        if (p->item_count == 2) {
            const char *s = p->items[1];
            size_t n = s ? strlen(s) : 0;
            // One or two digits only: "060" is refused here, while "0" and "61" get through and
            // fail the range test below.
            if (n < 1 || n > 2 || s[0] < '0' || s[0] > '9' || (n == 2 && (s[1] < '0' || s[1] > '9')))
                return cmd.cme(cme_code::not_supported);
            period = uint32_t(atoi(s));
            if (period < _period_min || period > _period_max) return cmd.cme(cme_code::not_supported);
        }
        // Held to the end of the action, so _mtx can be released between the steps without another
        // command changing the timer in between.
        std::lock_guard serial(_cmd_mtx);
        bool replace;
        {
            std::lock_guard lk(_mtx);
            replace = _timer && _timer_period != period;
        }
        // With an unchanged period the timer is kept and merely restarted.
        if (replace && !_timer_delete()) return cmd.cme(cme_code::not_allowed);
        bool started;
        {
            std::lock_guard lk(_mtx);
            started = _timer_create(period) == 0 && atnet_startTimer();
            // Set in the same _mtx section as the start, so an expiry cannot find the new timer
            // running with clearing still marked off.
            _enabled = started ? 1 : 0;
            if (started) _period = period;
        }
        if (!started) {
            // Removes a timer that was made but did not start. It takes _mtx itself, hence the
            // block above has to end first.
            _timer_delete();
            return cmd.cme(cme_code::not_allowed);
        }
        // Saved only once the timer runs, so a period whose timer failed is not stored for the
        // next start-up.
        if (!atnet_writeFS(_enable_file, 1) || !atnet_writeFS(_period_file, period))
            return cmd.cme(cme_code::not_allowed);
        return cmd.ok();
    }
    if (p->item_count != 1) return cmd.cme(cme_code::not_supported);
    if (_is(action, "0")) {
        std::lock_guard serial(_cmd_mtx);
        {
            std::lock_guard lk(_mtx);
            // Already off: OK without writing the file.
            if (!_enabled) return cmd.ok();
        }
        // The file goes first. If it cannot be written, clearing simply continues and still agrees
        // with the stored setting.
        if (!atnet_writeFS(_enable_file, 0)) return cmd.cme(cme_code::not_allowed);
        {
            // From here an expiry that waits for the lock finds clearing off.
            std::lock_guard lk(_mtx);
            _enabled = 0;
        }
        if (!_timer_delete()) return cmd.cme(cme_code::not_allowed);
        return cmd.ok();
    }
    if (_is(action, "2")) {
        if (ovra_info_fplmn_clear() != 1) return cmd.cme(cme_code::sim_failure);
        return cmd.ok();
    }
    if (_is(action, "3")) {
        std::lock_guard serial(_cmd_mtx);
        memset(_text, 0, sizeof _text);
        if (ovra_info_fplmn_read(_text, sizeof _text) != 1) return cmd.cme(cme_code::sim_failure);
        // An empty text gives OK alone, with no line before it.
        if (_text[0]) cmd.line(_text);
        return cmd.ok();
    }
    cmd.cme(cme_code::not_supported);
}

void at_fplmn_callback(at_cmd &cmd) {
    OVRA_ATP_HANDLE h = cmd.handle();
    if (!h) {
        LOCAL_LOG("#FPLMN at_fplmn_callback atpHandle == NULL");
        return;
    }
    AtpInputParams *p = nullptr;
    if (!(p = cmd.params())) {
        LOCAL_LOG("#FPLMN at_fplmn_callback atpParam == NULL");
        return cmd.cme(cme_code::unknown);
    }
    const char *name = p->command_name ? p->command_name : "#FPLMN";
    char line[48];
    switch (p->type) {
        case OVRA_ATP_SET:
            return _set(cmd, p);
        case OVRA_ATP_READ: {
            // Takes _mtx alone, so a read need not wait for a whole set command, yet both values
            // come from the same moment.
            std::lock_guard lk(_mtx);
            snprintf(line, sizeof line, "%s: %d,%d", name, int(_enabled), int(_period));
        }
            cmd.line(line);
            return cmd.ok();
        case OVRA_ATP_TEST:
            snprintf(line, sizeof line, "%s: (0-3),(%d-%d)", name, int(_period_min), int(_period_max));
            cmd.line(line);
            return cmd.ok();
        default:
            return cmd.cme(cme_code::not_supported);
    }
}

}  // namespace

extern "C" int atnet_init(void) {
    std::lock_guard lk(_mtx);
    memset(_text, 0, sizeof _text);
    uint32_t enabled = 0, period = 0;
    if (!atnet_readFS(_enable_file, &enabled) || !atnet_readFS(_period_file, &period)) {
        LOCAL_LOG("#FPLMN FPLMNInit Read FS error");
        return 0;
    }
    // A damaged file (0, 999, text) means no clearing, never a 0-minute timer.
    if (enabled > 1 || (enabled == 1 && (period < _period_min || period > _period_max))) {
        LOCAL_LOG("#FPLMN FPLMNInit settings out of range (%u,%u): clearing off", unsigned(enabled),
                  unsigned(period));
        return 0;
    }
    _enabled = enabled;
    // Matters when clearing is off: a stored period of 0 is then tolerated and the default of 60
    // stays.
    if (period >= _period_min && period <= _period_max) _period = period;
    if (!_enabled) return 1;
    if (_timer_create(_period) < 0) {
        LOCAL_LOG("#FPLMN FPLMNInit Init timer error");
        _enabled = 0;
        return 0;
    }
    ovra_os_result rc = ovra_os_tmr_start(_timer);
    if (rc != OVRA_OS_SUCCESS) {
        LOCAL_LOG("#FPLMN FPLMNInit Start timer error [%d]", int(rc));
        return 0;
    }
    return 1;
}

extern "C" int app_init_FPLMN(OVRA_ATP_HANDLE handle) {
    // A failed load is only logged. The command is registered regardless, so the settings can be
    // written anew with AT#FPLMN=1.
    if (!atnet_init()) LOCAL_LOG("#FPLMN atnet_init FPLMN Init Error");
    return at_kit_register(handle, _commands) == 1 ? 1 : 0;
}
