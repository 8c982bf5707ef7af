// Object 7 and its collector thread.
#include "lwm2m/objects/connstats/connstats_object.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/agent/info/device_info.h"
#include "lwm2m/agent/info/object_info.h"
#include "lwm2m/agent/os/agent_os.h"
#include "lwm2m/agent/util/agent_utils.h"
#include "lwm2m/agent/util/lwm2m_log.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/model/lwm2m_tree_node.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "lwm2m/core/sms/lwm2m_sms_manager.h"
#include "lwm2m/objects/common/object_rows.h"
#include "ovra/ovra_os.h"

namespace {

constexpr int kTraceClass = 11;
constexpr uint32_t kStack = 12288;
constexpr uint32_t kPriority = 231;
constexpr uint32_t kSampleBit = 1u;

struct ConnStatsRecord {
    uint32_t sms_tx;
    uint32_t sms_rx;
    uint32_t reserved[2];
    int64_t period;  // seconds, 0: until Stop
};

// One counter's samples: previous, current and the window's total.
struct Counter {
    uint64_t previous;
    uint64_t current;
    uint64_t total;
};

struct Collector {
    std::mutex lock;
    std::condition_variable sampled;
    // Cleared together by a reset.
    uint32_t sms_previous = 0, sms_current = 0, sms_total = 0;
    Counter tx{}, rx{}, tx_packets{}, rx_packets{};
    uint32_t max_size = 0;
    bool running = false;
    // The window.
    uint64_t period_ms = 0, remaining_ms = 0, interval_ms = 0;
    bool closing = false;  // the last sample ends the window
    ovra_os_tmr timer = nullptr;
    ovra_os_ev event = nullptr;
    ovra_os_task owner = nullptr;
    ovra_os_task thread = nullptr;
    uint64_t requested = 0, served = 0;  // sample tickets
};

// Never destroyed: the collector thread lives until the process ends.
Collector &collector() {
    static Collector *c = new Collector;
    return *c;
}

const Lwm2mObjectResourceRow kRows[] = {
    {0, "SMS Tx Counter", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_R},
    {1, "SMS Rx Counter", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_R},
    {8, "Collection Period", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_RW},
    {6, "Start", ResourceTypeEnum_TypeNone, 1, 1, LWM2M_OP_E},
    {7, "Stop", ResourceTypeEnum_TypeNone, 1, 1, LWM2M_OP_E},
    {2, "Tx Data", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_R},
    {3, "Rx Data", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_R},
    {4, "Max Message Size", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_R},
    {5, "Average Message Size", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_R},
};

// The optional rows by mode: the SMS counts, the period and the message
// sizes in modes 1, 3 and 4, the data totals in modes 1 to 4, none in mode 0.
bool mode_row(int r) {
    int mode = zavel_lwm2m_appconfig_get_mode();
    bool sms_rows = mode == 1 || mode == 3 || mode == 4;
    bool data_rows = mode >= 1 && mode <= 4;
    return r == 2 || r == 3 ? data_rows : sms_rows;
}

void create_instance(StaticClient *client, int instance_id) {
    zavel_lwm2m_object_create_instance(&zavel_conn_stats_object, client, instance_id, mode_row);
}

void set_sms_counting(bool on) {
    lwm2m_sms_manager_set_count_flag(on ? 0 : 1);
}

// Step 3 of a start and every re-arm; under the collector's lock.
void next_interval(Collector &c) {
    if (c.period_ms == 0) {
        c.interval_ms = ZAVEL_CONN_STATS_INTERVAL_MS;
        c.remaining_ms = ZAVEL_CONN_STATS_INTERVAL_MS;
    } else if (c.remaining_ms <= ZAVEL_CONN_STATS_INTERVAL_MS) {
        c.interval_ms = c.remaining_ms;
        c.remaining_ms = 0;
    } else {
        c.interval_ms = ZAVEL_CONN_STATS_INTERVAL_MS;
        c.remaining_ms -= ZAVEL_CONN_STATS_INTERVAL_MS;
    }
}

void delete_timer_locked(Collector &c) {
    if (c.timer) zavel_lwm2m_utils_tmr_delete(c.timer);
    c.timer = nullptr;
}

void clear_samples_locked(Collector &c) {
    c.tx = c.rx = c.tx_packets = c.rx_packets = Counter{};
}

// One sample of the module's counters; under the collector's lock.
void sample_locked(Collector &c) {
    int smss = 0;
    if (zavel_lwm2m_utils_get_smss(c.owner, &smss) == 0) {
        c.sms_current = uint32_t(smss);
        c.sms_total = zavel_conn_stats_sms_step(c.sms_total, c.sms_previous, c.sms_current);
        c.sms_previous = c.sms_current;
    }
    zavel_lwm2m_pdp_stats s{};
    if (zavel_lwm2m_utils_pdp_stats_cids(&s) != 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "zavel_lwm2m_utils_pdp_stats_cids Failed");
        return;
    }
    c.tx.current = s.tx_bytes;
    c.rx.current = s.rx_bytes;
    c.tx_packets.current = s.tx_packets;
    c.rx_packets.current = s.rx_packets;
    c.max_size = s.max_size;
    Counter *all[] = {&c.tx, &c.rx, &c.tx_packets, &c.rx_packets};
    for (Counter *k : all)
        if (k->current < k->previous) {
            zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2,
                                  "TX/RX Counters are reset because max value reached");
            clear_samples_locked(c);
            return;
        }
    for (Counter *k : all) {
        k->total += k->current - k->previous;
        k->previous = k->current;
    }
}

void collector_task(void *) {
    Collector &c = collector();
    for (;;) {
        uint32_t bits = 0;
        if (ovra_os_ev_get(c.event, kSampleBit, OVRA_OS_EV_OR_CLEAR, &bits, OVRA_OS_WAIT_FOREVER) !=
            OVRA_OS_SUCCESS)
            continue;
        std::lock_guard lk(c.lock);
        uint64_t ticket = c.requested;
        sample_locked(c);
        if (c.closing) {
            c.closing = false;
            c.running = false;
            set_sms_counting(false);
        }
        c.served = ticket;
        c.sampled.notify_all();
    }
}

// Asks the collector for a sample and waits for it (bounded); under lk.
bool fresh_sample(Collector &c, std::unique_lock<std::mutex> &lk) {
    uint64_t ticket = ++c.requested;
    ovra_os_ev_set(c.event, kSampleBit, OVRA_OS_EV_OR);
    return c.sampled.wait_for(lk, std::chrono::milliseconds(ZAVEL_CONN_STATS_SAMPLE_WAIT_MS),
                              [&] { return c.served >= ticket; });
}

void timer_cb(ovra_os_tmr timer, void *) {
    Collector &c = collector();
    std::lock_guard lk(c.lock);
    if (timer != c.timer) return;
    delete_timer_locked(c);
    if (c.remaining_ms == 0) {
        // The collector's last sample closes the window.
        c.closing = true;
        ++c.requested;
        ovra_os_ev_set(c.event, kSampleBit, OVRA_OS_EV_OR);
        return;
    }
    ++c.requested;
    ovra_os_ev_set(c.event, kSampleBit, OVRA_OS_EV_OR);
    next_interval(c);
    if (zavel_lwm2m_utils_tmr_start(&c.timer, uint32_t(c.interval_ms), timer_cb, nullptr) != 0) {
        c.timer = nullptr;
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Internal Timer error");
    }
}

ConnStatsRecord *record_of(StaticClient *client) {
    int n = 0;
    zavel_lwm2m_objects_lock();
    Lwm2mObjectInstance *e = zavel_lwm2m_object_instance_data(&zavel_conn_stats_object, client, 0, &n, 0);
    zavel_lwm2m_objects_unlock();
    return e ? static_cast<ConnStatsRecord *>(e->record) : nullptr;
}

void reset_counters_locked(Collector &c, ConnStatsRecord *rec) {
    if (rec) rec->sms_tx = rec->sms_rx = 0;
    lwm2m_sms_manager_clear_count();
    c.sms_previous = c.sms_current = c.sms_total = 0;
    clear_samples_locked(c);
    c.max_size = 0;
    c.running = false;
    c.closing = false;
}

int execute_start(StaticClient *client, ConnStatsRecord *rec) {
    Collector &c = collector();
    {
        std::lock_guard lk(c.lock);
        reset_counters_locked(c, rec);
        c.period_ms = uint64_t(rec->period) * 1000u;
        c.remaining_ms = rec->period == 0 ? ZAVEL_CONN_STATS_INTERVAL_MS : c.period_ms;
    }
    return StartTimerCollector(client) == 0 ? 200 : 500;
}

int execute_stop(ConnStatsRecord *rec) {
    if (rec->period != 0) return 200;  // a timed window ends by itself
    Collector &c = collector();
    std::unique_lock lk(c.lock);
    if (c.running) {
        if (!fresh_sample(c, lk))
            zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Collector did not answer the stop");
        set_sms_counting(false);
        c.running = false;
    }
    c.period_ms = c.remaining_ms = 0;
    delete_timer_locked(c);
    return 200;
}

int read_resource(ConnStatsRecord *rec, int r, void **value, int *length) {
    Collector &c = collector();
    std::unique_lock lk(c.lock);
    if (c.running && r != 1 && r != 8 && !fresh_sample(c, lk))
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Collector sample timed out");
    switch (r) {
        case 0:
            rec->sms_tx = c.sms_total;
            return zavel_lwm2m_object_reply_int(rec->sms_tx, value, length);
        case 1:
            rec->sms_rx = lwm2m_sms_manager_get_state();
            return zavel_lwm2m_object_reply_int(rec->sms_rx, value, length);
        case 2:
            return zavel_lwm2m_object_reply_int(int64_t(c.tx.total >> 10), value, length);
        case 3:
            return zavel_lwm2m_object_reply_int(int64_t(c.rx.total >> 10), value, length);
        case 4:
            return zavel_lwm2m_object_reply_int(c.max_size, value, length);
        case 5:
            return zavel_lwm2m_object_reply_int(
                int64_t(
                    zavel_conn_stats_average(c.tx.total, c.tx_packets.total, c.rx.total, c.rx_packets.total)),
                value, length);
        case 8:
            return zavel_lwm2m_object_reply_int(rec->period, value, length);
        default:
            return 500;
    }
}

int read(StaticClient *, Lwm2mObjectInstance *e, int r, int, void **value, int *length) {
    return read_resource(static_cast<ConnStatsRecord *>(e->record), r, value, length);
}

// Collection Period: not negative.
int write(const Lwm2mObjectModule *, StaticClient *, Lwm2mObjectInstance *e, int r, int, const uint8_t *bytes,
          int length) {
    int64_t n = 0;
    if (r != 8 || length > 8 || !Lwm2mCore_StoredInt(bytes, length, &n) || n < 0) return 500;
    static_cast<ConnStatsRecord *>(e->record)->period = n;
    return 204;
}

int execute(StaticClient *client, Lwm2mObjectInstance *e, int r) {
    auto *rec = static_cast<ConnStatsRecord *>(e->record);
    return r == 6 ? execute_start(client, rec) : r == 7 ? execute_stop(rec) : 500;
}

const Lwm2mObjectCalls kCalls = {read, write, execute};

int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed) {
    return zavel_lwm2m_object_dispatch(&zavel_conn_stats_object, kCalls, client, op, o, i, r, ri, value,
                                       length, changed);
}

}  // namespace

const Lwm2mObjectModule zavel_conn_stats_object = {7,
                                                   "Connectivity Statistics",
                                                   0,
                                                   1,
                                                   kRows,
                                                   sizeof kRows / sizeof kRows[0],
                                                   nullptr,
                                                   0,
                                                   0x1Fu,
                                                   false,
                                                   sizeof(ConnStatsRecord),
                                                   nullptr,
                                                   handler,
                                                   create_instance};

int Zavel_ConnStatsObject_StartCollectorThread(StaticClient *) {
    Collector &c = collector();
    if (c.thread) return 0;
    if (c.event == nullptr && zavel_lwm2m_utils_os_ev_init(&c.event) != 0) {
        c.event = nullptr;
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "OS ev init failed");
        return 1;
    }
    ovra_os_attr attr = nullptr;
    ovra_os_result rc = ovra_os_taskSetAttrItem(
        &attr, 5, OVRA_OS_ATTR_CREATE, OVRA_OS_ATTR_NAME, OVRA_OS_TASK_ATTR_STACK_SIZE,
        OVRA_OS_TASK_ATTR_PRIORITY, OVRA_OS_TASK_ATTR_PREEMPTION, OVRA_V(0), OVRA_V("Lwm2mConnStat"),
        OVRA_V(kStack), OVRA_V(kPriority), OVRA_V(kPriority));
    if (rc == OVRA_OS_SUCCESS) rc = ovra_os_taskCreate(&c.thread, &attr, collector_task, nullptr);
    if (rc != OVRA_OS_SUCCESS) {
        c.thread = nullptr;
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "Thread creation failed; error %d",
                              int(rc));
        return 1;
    }
    return 0;
}

int StartTimerCollector(StaticClient *client) {
    if (client == nullptr) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "StartTimerCollector: client NULL");
        return 1;
    }
    if (record_of(client) == nullptr) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "clientConnStatsObj Error");
        return 1;
    }
    ovra_os_task owner = ovra_os_taskCurrent();
    if (owner == nullptr) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "StartTimerCollector: taskHandle NULL");
        return 1;
    }
    if (Zavel_ConnStatsObject_StartCollectorThread(client) != 0) return 1;
    Collector &c = collector();
    std::lock_guard lk(c.lock);
    c.owner = owner;
    delete_timer_locked(c);
    next_interval(c);
    if (zavel_lwm2m_utils_tmr_start(&c.timer, uint32_t(c.interval_ms), timer_cb, nullptr) != 0) {
        c.timer = nullptr;
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "StartTimerCollector: tmr_start Error");
        return 1;
    }
    set_sms_counting(true);
    // Baselines: the window counts from here.
    int smss = 0;
    if (zavel_lwm2m_utils_get_smss(owner, &smss) == 0) c.sms_previous = c.sms_current = uint32_t(smss);
    zavel_lwm2m_pdp_stats s{};
    if (zavel_lwm2m_utils_pdp_stats_cids(&s) != 0) {
        zavel_lwm2m_utils_log(__FILE__, __LINE__, kTraceClass, 2, "zavel_lwm2m_utils_pdp_stats_cids Failed");
    } else {
        c.tx.previous = s.tx_bytes;
        c.rx.previous = s.rx_bytes;
        c.tx_packets.previous = s.tx_packets;
        c.rx_packets.previous = s.rx_packets;
    }
    c.running = true;
    return 0;
}

uint64_t zavel_conn_stats_average(uint64_t tx_bytes, uint64_t tx_packets, uint64_t rx_bytes,
                                  uint64_t rx_packets) {
    uint64_t tx = tx_packets ? tx_bytes / tx_packets : 0;
    uint64_t rx = rx_packets ? rx_bytes / rx_packets : 0;
    if (tx_packets && rx_packets) return (tx + rx) / 2;
    return tx_packets ? tx : rx;
}

uint32_t zavel_conn_stats_sms_step(uint32_t total, uint32_t previous, uint32_t current) {
    if (previous >= 256 || current >= 256) return total;
    return total + (current >= previous ? current - previous : 256 - previous + current);
}
