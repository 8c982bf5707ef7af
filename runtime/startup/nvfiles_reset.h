#pragma once

// Reset of the application settings files, asked for by the marker file
// "apps_nvfiles_reset": each owning module's settings are removed (one row per
// module, in the composition root's table) so that the modules write their
// defaults again, and then the marker. Run once by the start-up task.

#include <span>

#define APPS_NVFILES_RESET_MARKER "apps_nvfiles_reset"

// Removes one module's settings files; 1 when every file is gone or was
// absent, 0 when one exists and could not be removed. `who` names the reset in
// the log.
using nvfiles_remove_fn = int (*)(const char *who);
struct nvfiles_reset_row {
    const char *name;
    nvfiles_remove_fn remove;
};

// 1 when there was no marker or every row succeeded and the marker is gone;
// 0 when a file could not be removed: the marker then stays, so the next start
// tries again instead of leaving the reset half done.
int apps_nvfiles_reset(std::span<const nvfiles_reset_row> rows);

// Removes one file (1 removed or absent, 0 when it stays), logging an absent
// file as the reset does.
int apps_nvfiles_remove_file(const char *who, const char *path);

// Removers of the settings files of services that install no remover of their
// own yet: the socket window setting and the custom DNS servers.
int apps_nvfiles_remove_socket(const char *who);
int apps_nvfiles_remove_custom_dns(const char *who);
