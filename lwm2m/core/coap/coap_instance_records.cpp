/*
 * Keeps the block-wise state of a server between messages and turns the replies to an instance's
 * requests into at most one callback per request. A reply either leads to the next block through
 * send_request, which leaves the slot busy, or ends in deliver, which frees it. The buffers belong
 * to the record until it is emptied or they are handed over for delivery. A transfer that breaks
 * off here reaches the core as code 0, just like a missing response.
 */
#include <stdlib.h>
#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/coap/coap_instance_internal.h"
#include "lwm2m/core/coap/coap_links.h"
#include "lwm2m/core/coap/coap_mutex.h"
#include "runtime/os/os_mtx_guard.h"

namespace coap_instance_internal {

namespace {

// Static storage starts zeroed, so the whole table is free at first. find_record returns pointers
// into it, and these must not be used once the record has been emptied.
RequestRecord _records[kRecords];

// Ends the request of a slot. Without a response the core gets code 0, format -1 and the request
// path. The payload is only borrowed: a block-wise one is freed right after the callback returns,
// so the callback must copy what it keeps.
void deliver(RequestSlot *slot, uint16_t mid, const coap_packet *response, const uint8_t *payload,
             size_t length) {
    Lwm2mCoapInstance *inst = slot->instance;
    char path[140];
    const char *location = nullptr;
    int location_len = response ? coap_get_header_location_path(response, &location) : 0;
    if (location_len > 0) {
        // "/" plus at most 127 bytes plus the terminator is 129, which fits the 140 of path.
        copy_text(path, sizeof path, "/", location, size_t(location_len), 127);
    } else {
        snprintf(path, sizeof path, "%s", slot->path);
    }
    unsigned format = 0;
    int content_format = response && coap_get_header_content_format(response, &format) ? int(format) : -1;
    int code = response ? from_coap_code(response->code) : 0;
    Lwm2mCoapResponseCallback cb = slot->callback;
    // Cleared before the callback runs, with cb already read, so the slot no longer counts as busy
    // once the core's code takes over.
    slot->in_use = 0;
    if (cb == nullptr) {
        LWM2M_ERROR("CoapRequestCallback failed. INVALID CALLBACK");
        return;
    }
    cb(mid, inst->core, slot->index, path, code, content_format, payload, int(length));
}

}  // namespace

bool same_address(const Lwm2mAddress &a, const Lwm2mAddress &b) {
    // A difference in sa[1] settles the matter; the core's comparison decides the rest.
    if (a.sa[1] != b.sa[1]) return false;
    return Lwm2mCore_CompareAddresses(&a, &b) == 0;
}

// The memset also clears in_use, which is what gives the record back to the table, and it nulls
// the freed pointers.
void empty_record(RequestRecord *r) {
    free(r->uri);
    free(r->put_payload);
    free(r->assembly);
    free(r->receive);
    free(r->copy);
    memset(r, 0, sizeof *r);
}

// Without take this is a pure lookup. With it, a missing record is claimed from the free ones;
// when all ten are in use the result is NULL, as no record is evicted.
RequestRecord *find_record(const Lwm2mAddress &address, int ssid, int agent, bool take) {
    for (RequestRecord &r : _records)
        if (r.in_use && r.ssid == ssid && r.agent == agent && same_address(r.address, address)) return &r;
    if (!take) return nullptr;
    // A second pass, because the wanted record may lie behind a free one: with index 1 free and
    // the match at index 3, claiming in the first pass would give one key two records.
    for (RequestRecord &r : _records) {
        if (r.in_use) continue;
        memset(&r, 0, sizeof r);
        r.in_use = 1;
        r.address = address;
        r.ssid = ssid;
        r.agent = agent;
        // 0 is a real CoAP content format (text/plain), so the zeroed field must become -1 to mean
        // none.
        r.content_format = -1;
        return &r;
    }
    return nullptr;
}

void empty_agent_records(int agent) {
    for (RequestRecord &r : _records)
        if (r.in_use && r.agent == agent) empty_record(&r);
}

void response_callback(void *data, coap_packet *response) {
    auto *slot = static_cast<RequestSlot *>(data);
    Lwm2mCoapInstance *inst = slot->instance;
    // Held until return, so the core's callback in deliver runs under the mutex too.
    ovra_os_mtx_guard lock(lwm2m_coap_mutex());
    int ssid = lwm2m_coap_links()->short_server_id(inst->core, &slot->address);
    // A reply claims no record. Without one, both block-wise branches are skipped and the packet
    // is delivered as it is.
    RequestRecord *record = find_record(slot->address, ssid, inst->agent, false);
    if (response == nullptr) {
        if (record) {
            free(record->assembly), record->assembly = nullptr, record->assembly_len = 0;
            free(record->put_payload), record->put_payload = nullptr, record->put_len = 0;
        }
        deliver(slot, 0, nullptr, nullptr, 0);
        return;
    }
    uint16_t mid = response->mid;
    uint32_t num = 0;
    uint8_t more = 0;
    uint16_t size = 0;
    uint32_t offset = 0;
    // A 2.05 with Block2 passes through the assembly even if it is the only block; then it is
    // delivered at once.
    if (record && coap_get_header_block2(response, &num, &more, &size, &offset) &&
        response->code == COAP_CONTENT_2_05) {
        size_t len = response->payload_len;
        if (offset == 0) {
            free(record->assembly);
            record->assembly = static_cast<uint8_t *>(malloc(kBlockBuffer));
            record->assembly_len = 0;
        }
        // Blocks must join without a gap: after two of 1024 bytes only offset 2048 is accepted. A
        // failed malloc and a total above 6144 end here as well.
        if (record->assembly == nullptr || offset != record->assembly_len || offset + len > kBlockBuffer) {
            LWM2M_ERROR("CoapRequestCallback failed. Buffer Overflow");
            free(record->assembly), record->assembly = nullptr, record->assembly_len = 0;
            deliver(slot, mid, nullptr, nullptr, 0);
            return;
        }
        memcpy(record->assembly + offset, response->payload, len);
        record->assembly_len = offset + len;
        if (more && record->uri) {
            uint16_t next = size > kBlock ? kBlock : size;
            // The number comes from the bytes held, not from num: 2048 bytes in blocks of 512 ask
            // for block 4.
            uint32_t next_num = uint32_t(record->assembly_len / next);
            if (send_request(inst, slot, record, COAP_GET, record->uri, record->content_format, 0, nullptr, 0,
                             next_num, false, true, next) == 0)
                return;
            deliver(slot, mid, nullptr, nullptr, 0);
            return;
        }
        // Detached from the record before delivery, so nothing the callback does to the record can
        // free the bytes it is reading.
        uint8_t *whole = record->assembly;
        size_t whole_len = record->assembly_len;
        record->assembly = nullptr;
        record->assembly_len = 0;
        deliver(slot, mid, response, whole, whole_len);
        free(whole);
        return;
    }
    // The server took a block and expects more. A final 2.04 without the more flag goes on to the
    // plain delivery below.
    if (record && record->put_payload && coap_get_header_block1(response, &num, &more, &size, &offset) &&
        (response->code == COAP_CONTINUE_2_31 || (more && (response->code >> 5) == 2))) {
        uint16_t next = size > kBlock || size == 0 ? kBlock : size;
        size_t next_offset = size_t(num + 1) * next;
        // There must be bytes left to send. With a body of 2500, the reply to block 1 gives offset
        // 2048 and block 2 goes out; a further "continue" gives 3072 and fails the request.
        if (record->put_len > next_offset && (next_offset % next) == 0) {
            if (send_request(inst, slot, record, record->method, record->uri, record->content_format, 0,
                             record->put_payload, record->put_len, uint32_t(next_offset / next), true, false,
                             next) == 0)
                return;
        }
        LWM2M_ERROR("coap_createCoapRequestBlkPUT returns fail");
        free(record->put_payload), record->put_payload = nullptr, record->put_len = 0;
        deliver(slot, mid, nullptr, nullptr, 0);
        return;
    }
    // Final answer or error: the upload is over, so its stored body goes before the core hears of
    // it.
    if (record && record->put_payload) {
        free(record->put_payload), record->put_payload = nullptr, record->put_len = 0;
    }
    deliver(slot, mid, response, response->payload, response->payload_len);
}

}  // namespace coap_instance_internal
