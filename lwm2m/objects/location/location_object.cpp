// Objects 6 and 33209.
#include "lwm2m/objects/location/location_object.h"

#include <string.h>

#include <mutex>

#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"
#include "lwm2m/objects/common/object_rows.h"

namespace {

constexpr int kTraceClass = 11;

std::mutex g_location_lock;
zavel_lwm2m_location g_location{};

struct LocationRecord {
    uint32_t velocity_type;
    uint16_t bearing;
    uint16_t speed;
    uint8_t velocity[4];
};

struct CellLocationRecord {
    double latitude;
    double longitude;
    int32_t accuracy;
    int32_t fix_type;
    int64_t timestamp;
    int32_t validity;
};

const Lwm2mObjectResourceRow kLocationRows[] = {
    {0, "Latitude", ResourceTypeEnum_TypeFloat, 1, 1, LWM2M_OP_R},
    {1, "Longitude", ResourceTypeEnum_TypeFloat, 1, 1, LWM2M_OP_R},
    {2, "Altitude", ResourceTypeEnum_TypeFloat, 1, 1, LWM2M_OP_R},
    {3, "Uncertainty", ResourceTypeEnum_TypeFloat, 1, 1, LWM2M_OP_R},
    {4, "Velocity", ResourceTypeEnum_TypeOpaque, 1, 1, LWM2M_OP_R},
    {5, "Timestamp", ResourceTypeEnum_TypeTime, 1, 1, LWM2M_OP_R},
    {6, "Speed", ResourceTypeEnum_TypeFloat, 1, 1, LWM2M_OP_R},
};

const Lwm2mObjectResourceRow kCellRows[] = {
    {10, "Latitude", ResourceTypeEnum_TypeFloat, 1, 1, LWM2M_OP_RW},
    {11, "Longitude", ResourceTypeEnum_TypeFloat, 1, 1, LWM2M_OP_RW},
    {12, "Accuracy", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_RW},
    {13, "FixType", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_RW},
    {14, "Timestamp", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_RW},
    {15, "Validity", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_RW},
};

void create_location(StaticClient *client, int instance_id) {
    zavel_lwm2m_object_create_instance(&zavel_location_object, client, instance_id);
}

void create_cell_location(StaticClient *client, int instance_id) {
    zavel_lwm2m_object_create_instance(&zavel_cell_based_location_object, client, instance_id);
}

int reply_i32(int32_t v, void **value, int *length) {
    zavel_lwm2m_object_value()->i32 = v;
    *value = &zavel_lwm2m_object_value()->i32;
    *length = 4;
    return 205;
}

int read_velocity(LocationRecord *rec, const zavel_lwm2m_location &loc, void **value, int *length) {
    if (loc.velocity_valid) {
        rec->velocity_type = loc.velocity_type;
        rec->bearing = uint16_t(loc.bearing + 0.5);
        rec->speed = uint16_t(loc.horizontal_speed + 0.5);
    }
    if (!zavel_location_encode_velocity(uint8_t(rec->velocity_type), rec->bearing, rec->speed, rec->velocity))
        return 500;
    return zavel_lwm2m_object_reply_bytes(rec->velocity, sizeof rec->velocity, value, length);
}

int read_location(StaticClient *, Lwm2mObjectInstance *e, int r, int, void **value, int *length) {
    zavel_lwm2m_location loc{};
    if (zavel_lwm2m_utils_get_location(&loc) != 0) return 500;
    auto pick = [](uint8_t valid, double v) { return valid ? v : 0.0; };
    switch (r) {
        case 0:
            return zavel_lwm2m_object_reply_f64(pick(loc.latitude_valid, loc.latitude), value, length);
        case 1:
            return zavel_lwm2m_object_reply_f64(pick(loc.longitude_valid, loc.longitude), value, length);
        case 2:
            return zavel_lwm2m_object_reply_f64(pick(loc.altitude_valid, loc.altitude), value, length);
        case 3:
            return zavel_lwm2m_object_reply_f64(pick(loc.uncertainty_valid, loc.uncertainty), value, length);
        case 4:
            return read_velocity(static_cast<LocationRecord *>(e->record), loc, value, length);
        case 5:
            return zavel_lwm2m_object_reply_i64(loc.time_valid ? loc.time : 0, value, length);
        case 6:
            return zavel_lwm2m_object_reply_f64(pick(loc.speed_valid, loc.speed), value, length);
        default:
            return 500;
    }
}

int read_cell(const CellLocationRecord *rec, int r, void **value, int *length) {
    switch (r) {
        case 10:
            return zavel_lwm2m_object_reply_f64(rec->latitude, value, length);
        case 11:
            return zavel_lwm2m_object_reply_f64(rec->longitude, value, length);
        case 12:
            return reply_i32(rec->accuracy, value, length);
        case 13:
            return reply_i32(rec->fix_type, value, length);
        case 14:
            return zavel_lwm2m_object_reply_i64(rec->timestamp, value, length);
        case 15:
            return reply_i32(rec->validity, value, length);
        default:
            return 500;
    }
}

int write_cell(CellLocationRecord *rec, int r, const uint8_t *bytes, int length) {
    if (r == 10 || r == 11) {
        double v = 0;
        if ((length != 4 && length != 8) || !Lwm2mCore_StoredFloat(bytes, length, &v)) {
            zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Wrong float byte size: %d", length);
            return 500;
        }
        (r == 10 ? rec->latitude : rec->longitude) = v;
        return 204;
    }
    int64_t n = 0;
    // A time is 4 or 8 bytes; the other integers 1, 2, 4 or 8.
    if ((r == 14 && length != 4 && length != 8) || !zavel_location_integer(bytes, length, &n)) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                              r == 14 ? "Wrong Time byte size: %d" : "Wrong integer byte size: %d", length);
        return 500;
    }
    switch (r) {
        case 12:
            rec->accuracy = int32_t(n);
            return 204;
        case 13:
            rec->fix_type = int32_t(n);
            return 204;
        case 14:
            rec->timestamp = n;
            return 204;
        case 15:
            rec->validity = int32_t(n);
            return 204;
        default:
            return 500;
    }
}

int read_cell_location(StaticClient *, Lwm2mObjectInstance *e, int r, int, void **value, int *length) {
    return read_cell(static_cast<const CellLocationRecord *>(e->record), r, value, length);
}

int write_cell_location(const Lwm2mObjectModule *, StaticClient *, Lwm2mObjectInstance *e, int r, int,
                        const uint8_t *bytes, int length) {
    return write_cell(static_cast<CellLocationRecord *>(e->record), r, bytes, length);
}

const Lwm2mObjectCalls kLocationCalls = {read_location, nullptr, nullptr};
const Lwm2mObjectCalls kCellCalls = {read_cell_location, write_cell_location, nullptr};

int location_handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length,
                     bool *changed) {
    return zavel_lwm2m_object_dispatch(&zavel_location_object, kLocationCalls, client, op, o, i, r, ri, value,
                                       length, changed);
}

int cell_handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length,
                 bool *changed) {
    return zavel_lwm2m_object_dispatch(&zavel_cell_based_location_object, kCellCalls, client, op, o, i, r, ri,
                                       value, length, changed);
}

}  // namespace

const Lwm2mObjectModule zavel_location_object = {6,
                                                 "Location",
                                                 0,
                                                 1,
                                                 kLocationRows,
                                                 sizeof kLocationRows / sizeof kLocationRows[0],
                                                 nullptr,
                                                 0,
                                                 0x1Fu,
                                                 true,
                                                 sizeof(LocationRecord),
                                                 nullptr,
                                                 location_handler,
                                                 create_location};

const Lwm2mObjectModule zavel_cell_based_location_object = {33209,
                                                            "Cell Based Location",
                                                            1,
                                                            1,
                                                            kCellRows,
                                                            sizeof kCellRows / sizeof kCellRows[0],
                                                            nullptr,
                                                            0,
                                                            0x04u,
                                                            false,
                                                            sizeof(CellLocationRecord),
                                                            nullptr,
                                                            cell_handler,
                                                            create_cell_location};

int zavel_lwm2m_utils_set_location(const zavel_lwm2m_location *record) {
    if (record == nullptr) return -2;
    std::lock_guard lk(g_location_lock);
    g_location = *record;
    return 0;
}

int zavel_lwm2m_utils_get_location(zavel_lwm2m_location *out) {
    if (out == nullptr) return -2;
    std::lock_guard lk(g_location_lock);
    *out = g_location;
    return 0;
}

void zavel_lwm2m_location_set_from_gnss(const OVRA_GNSS_POSITION *p) {
    if (p == nullptr) return;
    zavel_lwm2m_location r{};
    r.latitude_valid = p->latitude_valid;
    r.latitude = p->latitude;
    r.longitude_valid = p->longitude_valid;
    r.longitude = p->longitude;
    r.altitude_valid = p->altitude_valid;
    r.altitude = p->altitude;
    r.uncertainty_valid = p->uncertainty_valid;
    r.uncertainty = p->uncertainty;
    r.velocity_valid = p->velocity_valid;
    r.velocity_type = p->velocity_kind;
    r.horizontal_speed = p->horizontal_speed;
    r.bearing = p->heading;
    r.time_valid = p->time_valid;
    r.time = int64_t(p->utc_time / 1000u);
    r.speed_valid = p->speed_valid;
    r.speed = p->speed;
    zavel_lwm2m_utils_set_location(&r);
}

bool zavel_location_encode_velocity(uint8_t type, double bearing, double speed, uint8_t out[4]) {
    if (type != 0) return false;
    auto b = uint16_t(bearing);
    auto s = uint16_t(speed);
    out[0] = uint8_t((b >> 8) & 1);
    out[1] = uint8_t(b & 0xFF);
    out[2] = uint8_t(s & 0xFF);
    out[3] = uint8_t(s >> 8);
    return true;
}

bool zavel_location_integer(const uint8_t *bytes, int length, int64_t *out) {
    if (bytes == nullptr || out == nullptr) return false;
    if (length != 1 && length != 2 && length != 4 && length != 8) return false;
    return Lwm2mCore_StoredInt(bytes, length, out);
}
