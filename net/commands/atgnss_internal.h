#pragma once

// Shared by the GNSS AT command files: the slot tables, sentence ids and
// types, the module's state (atgnss.cpp), the NMEA relay and position store
// (atgnss_relay.cpp), and the status files under "/GNSS" (atgnss_status.cpp).

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <mutex>
#include <string>

#include "at/easyat/easy_at_utils.h"
#include "net/commands/atgnss.h"
#include "ovra/ovra_gnss.h"

namespace atgnss_internal {

inline constexpr int _slots = 5;
inline constexpr int _free_owner = -2;
inline constexpr size_t _out_max = 100;  // temporary output buffer of the relay
inline constexpr size_t _examined = 99;  // characters of a sentence looked at
inline constexpr int _max_sentences = 21;

inline constexpr const char *_gpsp_file = "/GNSS/GPSP_status";
inline constexpr const char *_nmun_file = "/GNSS/GPSNMUN_status";
inline constexpr const char *_nmea_file = "/GNSS/GNSSNMEA_status";
inline constexpr size_t _nmun_rec = 22, _nmea_rec = 12;

struct _slot {
    uint32_t bits = 0;
    int8_t owner = _free_owner;
    int8_t mode = 0;
};

// Sentence ids 0..24 and their flag bit (-1: none).
inline constexpr const char *_ids[] = {"GPGGA", "GPGLL", "GPGSA", "GPGSV", "GPRMC", "GPVTG",
                                       "GNGNS", "GNGSA", "GLGSV", "GPGRS", "GAGSV", "GAGSA",
                                       "GAVTG", "PQGSA", "PQGSV", "GNVTG", "GLRMC", "GNRMC",
                                       "GNGGA", "GBGSA", "GBGSV", "GQGSA", "GQGSV", "GLGSA"};
inline constexpr int _id_other = 24;
inline int _flag_bit(int id) {
    if (id >= 0 && id <= 15) return id;
    if (id == 17) return 16;
    if (id == 18) return 17;
    return -1;
}
inline constexpr const char *_types[] = {"RMC", "GGA", "GSA", "GSV", "GLL", "VTG", "ZDA", "GNS", "GRS"};
inline constexpr int _type_other = 9;
inline constexpr unsigned _type_mask_max = 0x1FF;

// Flags in file order after the mode: ids 0..12, 0 again, 13, 14, 15, 17, 18.
inline constexpr int _file_ids[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 13, 14, 15, 17, 18};

struct _module {
    EasyAtContext *ctx = nullptr;
    OVRA_GNSS_HANDLE gnss = nullptr;
    std::mutex power, nmun_lock, nmea_lock, regime_lock, marker_lock;
    _slot nmun[_slots], nmea[_slots];
    int regime = 0;
    int markers[3] = {0, 0, 0};  // power file, sentence-flag file, type-mask file
    uint8_t constellation = 0;
    bool refresh = true;
    std::mutex store_lock;  // position store and pending GSA
    char store[16][16] = {};
    bool store_first = true;
    char pending_gsa[_out_max] = {};
    atgnss_xtra_download_fn xtra = nullptr;
    uint32_t start_duration = 0;  // XTRA file duration loaded at start-up
};
extern _module _m;

#define GNSS_LOG(level, ...) easy_at_trace(_m.ctx, (level), __VA_ARGS__)

// atgnss.cpp
int _power_locked(int mode);

// atgnss_relay.cpp
void _store_locked(int field, const char *text);
void _store_first_locked();

// atgnss_status.cpp
// Sets the markers listed when all read 0; false otherwise.
bool _markers_take(std::initializer_list<int> which);
void _markers_clear(std::initializer_list<int> which);
bool _read_file(const char *path, std::string *out, size_t limit);
bool _write_file(const char *path, const std::string &text);
std::string _free_nmun();
bool _nmun_record(const _slot &s, std::string *out);
bool _nmea_record(const _slot &s, std::string *out);
bool _restore();

}  // namespace atgnss_internal

extern "C" void atgnss_callback(void *, uint32_t, uint16_t, void *, void *);
extern "C" void agnss_events_callback(OVRA_GNSS_HANDLE, uint32_t);
