#pragma once

// The copy of an MQTT or MQTT-SN event that travels to an application's
// support task (families 30 and 33): a message event carries its topic and
// payload behind the record, any other event is copied as it is. The copy
// comes from ovra_os_malloc; NULL when there is nothing to copy or no memory.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ovra/ovra_os.h"

template <class MsgEvent>
void *mqtt_event_copy(uint32_t event, uint32_t message_event, uint16_t size, const void *data) {
    if (event == message_event && data && size == sizeof(MsgEvent)) {
        auto *e = static_cast<const MsgEvent *>(data);
        size_t n = sizeof(MsgEvent) + e->topic_len + 1 + e->payload_len;
        // The record, then the topic and the payload copied behind it.
        auto *c = static_cast<MsgEvent *>(ovra_os_malloc(n));
        if (!c) return nullptr;
        char *topic = reinterpret_cast<char *>(c + 1);
        if (e->topic_len) memcpy(topic, e->topic, e->topic_len);
        topic[e->topic_len] = '\0';
        auto *payload = reinterpret_cast<uint8_t *>(topic + e->topic_len + 1);
        if (e->payload_len) memcpy(payload, e->payload, e->payload_len);
        *c = *e;
        c->topic = topic;
        c->payload = payload;
        return c;
    }
    if (!data || !size) return nullptr;
    void *c = ovra_os_malloc(size);
    if (c) memcpy(c, data, size);
    return c;
}
