#include "lwm2m/agent/agent_objects.h"

#include <atomic>

#include "lwm2m/agent/util/lwm2m_log.h"
#include "ovra/ovra_trace.h"

namespace {
const Lwm2mAgentObjects kEmpty{};
std::atomic<const Lwm2mAgentObjects *> s_objects{&kEmpty};
}  // namespace

const Lwm2mAgentObjects *zavel_lwm2m_agent_objects(void) {
    return s_objects.load();
}

void zavel_lwm2m_agent_objects_install(const Lwm2mAgentObjects *objects) {
    s_objects.store(objects ? objects : &kEmpty);
}

void zavel_lwm2m_agent_notify_event(void *handle, int event, const void *payload, size_t size) {
    const Lwm2mAgentObjects *o = zavel_lwm2m_agent_objects();
    if (o->notify_event) {
        o->notify_event(handle, event, payload, size);
        return;
    }
    const auto *b = static_cast<const unsigned char *>(payload);
    ZAVEL_LOG(3, "Event %d to %s: %zu bytes, first %d", event, handle ? "requester" : "all", size,
              b && size ? b[0] : -1);
}

void zavel_lwm2m_agent_define_objects(void *client, int mode) {
    if (const Lwm2mAgentObjects *o = zavel_lwm2m_agent_objects(); o->define_objects)
        o->define_objects(client, mode);
}

void zavel_lwm2m_agent_create_instances(void *client, int mode) {
    if (const Lwm2mAgentObjects *o = zavel_lwm2m_agent_objects(); o->create_instances)
        o->create_instances(client, mode);
}
