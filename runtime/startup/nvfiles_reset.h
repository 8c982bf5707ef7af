#pragma once

// Reset of the application settings files, asked for by the marker file
// "apps_nvfiles_reset": the NTP, HTTP, SSL, socket and custom-DNS settings are
// removed so that their modules write their defaults again, and then the
// marker. Run once by the start-up task.

#ifdef __cplusplus
extern "C" {
#endif

#define APPS_NVFILES_RESET_MARKER "apps_nvfiles_reset"

// 1 when there was no marker or every file was handled and the marker is gone;
// 0 when a file could not be removed: the marker then stays, so the next start
// tries again instead of leaving the reset half done.
int apps_nvfiles_reset(void);

// The SSL profile files belong to the security services, which install their
// removal here at start-up (1 every file removed, 0 otherwise). Without it the
// reset leaves them alone.
typedef int (*apps_nvfiles_reset_fn)(void);
void apps_nvfiles_reset_set_ssl_hook(apps_nvfiles_reset_fn fn);

#ifdef __cplusplus
}
#endif
