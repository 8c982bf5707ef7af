#pragma once

// Application packages: the JSON manifest of a package (parsed with the
// core's jsmn reader into a heap record the caller owns), stopping the main
// application before an install, moving the downloaded files from
// "/temp_app_dwnl/" into "/mod/" and "/XML/", and removing the files a
// manifest lists for removal.
//
// The checksums come from the downloaded manifest itself: they guard the
// files' integrity, not who made them; the caller checks them. Names that
// begin with "/" or hold a ".." component are refused, so nothing lands or
// is removed outside its target directory. An install copies to a temporary
// name beside the target and renames it over, so a cut keeps the old file.
//
// Owner: lwm2m/agent/pkg. Callers: the software update object, tests.

#include <stdint.h>

#define ZAVEL_APP_MANIFEST_CHECKSUM 32
#define ZAVEL_APP_MANIFEST_DOWNLOAD_DIR "/temp_app_dwnl/"
#define ZAVEL_APP_MANIFEST_FILES_DIR "/mod/"
#define ZAVEL_APP_MANIFEST_OBJECTS_DIR "/XML/"

enum {
    ZAVEL_APP_FILE_MAIN_APP = 0,
    ZAVEL_APP_FILE_CONFIG = 1,
    ZAVEL_APP_FILE_LWM2M_OBJECT = 2,
    ZAVEL_APP_FILE_UNKNOWN = 3
};

struct zavel_lwm2m_app_manifest_file {
    char *src;
    char *dest;
    int32_t size;
    uint8_t type;
    uint8_t checksum[ZAVEL_APP_MANIFEST_CHECKSUM];
};

struct zavel_lwm2m_app_manifest {
    char *name;
    char *version;
    char *executable_baseline;
    char *base_url;
    uint8_t package_checksum[ZAVEL_APP_MANIFEST_CHECKSUM];
    zavel_lwm2m_app_manifest_file *files;
    uint32_t files_count;
    zavel_lwm2m_app_manifest_file *uninstall_files;
    uint32_t uninstall_files_count;
    zavel_lwm2m_app_manifest_file *lwm2m_objects;
    uint32_t lwm2m_objects_count;
};

struct Lwm2mJsonToken;

// Results: 0, -1 failure, -2 bad argument, -101 incomplete file entry,
// -102 no memory. A failed parse leaves a cleared record.
int zavel_lwm2m_utils_appManifest_parse_file(const char *path, zavel_lwm2m_app_manifest *out);
int zavel_lwm2m_utils_appManifest_parse(const char *text, uint32_t length, zavel_lwm2m_app_manifest *out);
int zavel_lwm2m_utils_appManifest_parse_entry(const Lwm2mJsonToken *tokens, const char *text, int object,
                                              zavel_lwm2m_app_manifest_file *out);
// The dest of the first "files" entry of type main app, NULL for none.
const char *zavel_lwm2m_utils_appManifest_get_main_app(const zavel_lwm2m_app_manifest *manifest);
int zavel_lwm2m_utils_appManifest_stop_app(const zavel_lwm2m_app_manifest *manifest);
int zavel_lwm2m_utils_appManifest_install_files(const zavel_lwm2m_app_manifest *manifest);
int zavel_lwm2m_utils_appManifest_install_objects(const zavel_lwm2m_app_manifest *manifest);
int zavel_lwm2m_utils_appManifest_uninstall_files(const zavel_lwm2m_app_manifest *manifest);
// Frees every text and array and clears the record; -2 for NULL.
int appManifest_deleteInfo(zavel_lwm2m_app_manifest *manifest);
