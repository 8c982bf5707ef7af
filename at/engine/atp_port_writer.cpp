// Output of an AT instance to its port: waits for room in slices, woken by the
// room event of the port's pipe (a pipe without one is polled). Called by the
// result, handler-output and URC code of the engine.
#include "at/engine/atp_core.h"
#include "at/engine/atp_routing.h"
#include "at/serial/at_pipe.h"
#include "at/serial/vsd.h"

namespace {

// The instance locks are its own (recursive, as a handler may write while it
// holds the output).
using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace

int atp_port_write_locked(AtpInstance *in, const void *data, size_t len, int max_waits) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    const uint8_t at_port = static_cast<uint8_t>(in->at_port);
    // The port's pipe signals freed room where it can.
    const AtPipeOps *pipe = nullptr;
    uint8_t idx = 0;
    if (VsdAtPort *e = VSD_GetAtPort(at_port)) pipe = at_pipe_of(e->port_id, &idx);
    const bool signalled = pipe && pipe->room_wait;
    const uint32_t slice = ovra_os_ms2ticks(50);
    size_t done = 0;
    int waits = 0;
    uint32_t waited = 0;  // ticks of the current slice already spent waiting
    while (done < len) {
        at_pipe_room_arm(pipe, idx);
        size_t chunk = len - done > 0xFFFF ? 0xFFFF : len - done;
        int n = VSD_Write(at_port, p + done, static_cast<uint16_t>(chunk));
        if (n < 0) break;
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (waits >= max_waits) break;
        if (!signalled) {
            waits++;
            ovra_os_taskSleep(slice);
            continue;
        }
        // Same bound as max_waits whole sleeps: only slept-out slices count.
        const uint32_t t0 = ovra_os_ticks_get();
        at_pipe_room_wait(pipe, idx, slice - waited);
        waited += ovra_os_ticks_get() - t0;
        if (waited >= slice) {
            waits++;
            waited = 0;
        }
    }
    return static_cast<int>(done);
}

int atp_port_write(AtpInstance *in, const void *data, size_t len, int max_waits) {
    Lock g(in->out_mtx);
    return atp_port_write_locked(in, data, len, max_waits);
}
