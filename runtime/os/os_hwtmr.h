// Deferred hardware-timer callbacks: a timer created with selector 12 hands its
// callback to the function registered here (the service task's poster) instead
// of running it on the timer service thread. Without a poster, or when posting
// fails, the callback runs on the timer service thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* post(fn, argument) returns 0 when fn(argument) has been queued. NULL unsets. */
void ovra_hwTmr_set_deferral(int (*post)(void (*fn)(void *), void *argument));

#ifdef __cplusplus
}
#endif
