/*
 * Answers a server's request: the packet is translated for the core, the instance's handler is
 * called and its answer is put into the response. The peer must map to a short server id and
 * obtain a request record before the method is looked at. That record carries what spans several
 * messages: a Block1 upload is gathered there until complete, and a large 2.05 is copied there so
 * that later blocks need no handler call. Other payloads travel in the caller's buffer.
 */
#include <stdlib.h>
#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/coap/coap_instance_internal.h"
#include "lwm2m/core/coap/coap_links.h"

namespace coap_instance_internal {

// Returns 1 once the response is settled, errors included, and 0 for a request it does not take.
// *offset is only read: a large copy is set as payload whole, and no block is cut here.
int serve(coap_context *ctx, coap_packet *request, coap_packet *response, uint8_t *buffer, uint16_t size,
          int32_t *offset) {
    // The service list is process-wide: serve only the contexts instances made.
    if (!is_instance_context(ctx)) return 0;
    auto *inst = static_cast<Lwm2mCoapInstance *>(ctx->user);
    if (inst == nullptr || inst->handler == nullptr || request->source == nullptr) return 0;
    // Zeroed, so query is "" when the request has none. Token and payload stay pointers into the
    // packet and are not copied.
    Lwm2mCoapRequest req{};
    req.core = inst->core;
    req.address = request->source->address;
    // Longer text is cut: "/" plus 62 bytes plus the terminator fill path[64], and the 126 for the
    // query fill query[128] in the same way.
    copy_text(req.path, sizeof req.path, "/", request->uri_path, request->uri_path_len, 62);
    if (request->uri_query_len)
        copy_text(req.query, sizeof req.query, "?", request->uri_query, request->uri_query_len, 126);
    req.token = request->token;
    req.token_len = request->token_len;
    unsigned format = 0;
    req.content_format = coap_get_header_content_format(request, &format) ? int(format) : -1;
    // A GET names the format it wants in Accept: the core's reads take it there.
    if (request->code == COAP_GET && coap_is_option_set(request, COAP_OPTION_ACCEPT))
        req.content_format = int(request->accept);
    req.payload = request->payload;
    req.payload_len = request->payload_len;

    int ssid = lwm2m_coap_links()->short_server_id(inst->core, &req.address);
    // Checked before a record is claimed, so unknown peers cannot use up the ten records.
    if (ssid < 0) {
        LWM2M_ERROR("Fail to get SSID");
        response->code = 0x81;  // 4.01: not a server of this client
        return 1;
    }
    // The first request of a server claims its record, which stays in use after this request for
    // the blocks that may follow.
    RequestRecord *record = find_record(req.address, ssid, inst->agent, true);
    if (record == nullptr) {
        LWM2M_ERROR("addRemoteSrvIpToSrvInstance failed");
        response->code = COAP_UNAVAILABLE_5_03;
        return 1;
    }
    // A handler that leaves this untouched produces 4.00 without a payload.
    Lwm2mCoapResponse res{-1, nullptr, 0, 400};
    // Captures by reference, so it sends whatever code the handler has set by the time it is
    // called: 205 becomes 2 << 5 | 5, or 0x45. For -2 the response code is left alone and the
    // context's status is set instead.
    auto answer = [&](void) {
        if (res.code == -2) {
            ctx->status = COAP_MANUAL_RESPONSE;
            return;
        }
        response->code = uint8_t(to_coap_code(res.code));
    };
    switch (request->code) {
        case COAP_GET: {
            // Starts at neither 0 (register) nor 1 (cancel). An Observe option with any other
            // value is treated as a plain GET.
            uint32_t observe = 2;
            bool has_observe = coap_get_header_observe(request, &observe) == 1;
            req.type = has_observe && observe == 0   ? Lwm2mCoapRequest_Observe
                       : has_observe && observe == 1 ? Lwm2mCoapRequest_CancelObserve
                                                     : Lwm2mCoapRequest_Get;
            LWM2M_WARN(req.type == Lwm2mCoapRequest_Observe         ? "Coap OBSERVE for %s"
                       : req.type == Lwm2mCoapRequest_CancelObserve ? "Coap CANCEL OBSERVE for %s"
                                                                    : "Coap GET for %s",
                       req.path);
            // The handler is not asked again, so all blocks come from one snapshot even if the
            // value changes meanwhile. Without a copy a later offset goes to the handler like a
            // first request.
            if (*offset > 0 && record->copy != nullptr) {
                // A later block of a large representation: from the copy.
                response->code = uint8_t(to_coap_code(record->copy_code));
                if (record->copy_format >= 0)
                    coap_set_header_content_format(response, unsigned(record->copy_format));
                coap_set_header_size2(response, uint32_t(record->copy_len));
                coap_set_payload(response, record->copy, record->copy_len);
                // The end of the copy is in reach: with 2500 bytes, offset 1024 keeps the transfer
                // open and 2048 closes it. The copy itself stays, so a repeated last block can
                // still be answered.
                if (size_t(*offset) + kBlock >= record->copy_len) record->transfer = 0;
                return 1;
            }
            inst->handler(&req, &res);
            // Exactly 1024 bytes still take the short way through buffer at the end. Anything
            // larger needs a copy that outlives this call, since the handler's payload holds only
            // until its next call.
            if (res.code == 205 && res.payload_len > kBlock) {
                // One large transfer per record: replacing the copy now would mix two
                // representations in the blocks still to be fetched.
                if (record->transfer) {
                    response->code = COAP_BAD_REQUEST_4_00;
                    coap_set_payload(response, "LastRequestUnderProcess", 23);
                    return 1;
                }
                // Left over from a finished transfer, or NULL.
                free(record->copy);
                record->copy = static_cast<uint8_t *>(malloc(size_t(res.payload_len)));
                if (record->copy == nullptr) {
                    response->code = COAP_INTERNAL_ERROR_5_00;
                    return 1;
                }
                memcpy(record->copy, res.payload, size_t(res.payload_len));
                record->copy_len = size_t(res.payload_len);
                record->copy_code = res.code;
                record->copy_format = res.content_format;
                record->transfer = 1;
                record->notification = req.type == Lwm2mCoapRequest_Observe;
                answer();
                if (res.content_format >= 0)
                    coap_set_header_content_format(response, unsigned(res.content_format));
                coap_set_header_size2(response, uint32_t(record->copy_len));
                coap_set_payload(response, record->copy, record->copy_len);
                return 1;
            }
            break;
        }
        case COAP_POST:
        case COAP_PUT: {
            req.type = request->code == COAP_POST ? Lwm2mCoapRequest_Post : Lwm2mCoapRequest_Put;
            LWM2M_WARN(request->code == COAP_POST ? "Coap POST for %s" : "Coap PUT for %s", req.path);
            uint32_t num = 0, block_offset = 0;
            uint8_t more = 0;
            uint16_t bsize = 0;
            if (coap_get_header_block1(request, &num, &more, &bsize, &block_offset)) {
                // Block 0 starts afresh and drops whatever an unfinished upload had gathered.
                if (num == 0) {
                    free(record->receive);
                    record->receive = static_cast<uint8_t *>(malloc(kBlockBuffer));
                    record->received = 0;
                    if (record->receive == nullptr) {
                        LWM2M_ERROR("malloc failed");
                        response->code = COAP_INTERNAL_ERROR_5_00;
                        return 1;
                    }
                }
                // A NULL buffer here means a later block came without its block 0, or after the
                // upload was dropped as too large.
                if (request->payload_len == 0 || record->receive == nullptr) {
                    response->code = COAP_BAD_REQUEST_4_00;
                    return 1;
                }
                // Six blocks of 1024 fill the buffer exactly; one byte in block 6, at offset 6144,
                // is too much. With the buffer gone, later blocks get 4.00 until a new block 0.
                if (block_offset + request->payload_len > kBlockBuffer) {
                    free(record->receive), record->receive = nullptr, record->received = 0;
                    response->code = COAP_ENTITY_TOO_LARGE_4_13;
                    coap_set_payload(response, "Request entity is too large", 27);
                    return 1;
                }
                memcpy(record->receive + block_offset, request->payload, request->payload_len);
                // Tracks the highest end seen rather than a sum, so a repeated block does not
                // count twice: block 1 of 1024 bytes sent two times still gives 2048.
                if (block_offset + request->payload_len > record->received)
                    record->received = block_offset + request->payload_len;
                coap_set_header_block1(response, num, more, bsize);
                // Intermediate blocks are acknowledged with 2.31 and the handler hears nothing of
                // them; it runs once, with the gathered body, on the block without the more flag.
                if (more) {
                    response->code = COAP_CONTINUE_2_31;
                    return 1;
                }
                req.payload = record->receive;
                req.payload_len = int(record->received);
                inst->handler(&req, &res);
                // Freed only after the handler has returned, because req.payload points into it.
                free(record->receive), record->receive = nullptr, record->received = 0;
            } else {
                inst->handler(&req, &res);
            }
            // For a created object the handler's payload is the location, not a body. It goes into
            // the caller's buffer, which outlives this call, with one byte kept for the
            // terminator.
            if (request->code == COAP_POST && res.code == 201 && res.payload_len > 0) {
                size_t n = size_t(res.payload_len) < size - 1u ? size_t(res.payload_len) : size - 1u;
                memcpy(buffer, res.payload, n);
                buffer[n] = 0;
                coap_set_header_location_path(response, reinterpret_cast<char *>(buffer));
                answer();
                return 1;
            }
            break;
        }
        case COAP_DELETE:
            req.type = Lwm2mCoapRequest_Delete;
            // Drops a format taken from the options above, as a DELETE carries none for the core.
            req.content_format = -1;
            LWM2M_WARN("Coap DELETE for %s", req.path);
            inst->handler(&req, &res);
            break;
        default:
            return 0;
    }
    answer();
    if (res.payload && res.payload_len > 0) {
        // Copied because the payload belongs to the handler; anything beyond the caller's size is
        // cut off.
        size_t n = size_t(res.payload_len) < size ? size_t(res.payload_len) : size;
        memcpy(buffer, res.payload, n);
        if (res.content_format >= 0) coap_set_header_content_format(response, unsigned(res.content_format));
        // Reached by answers other than a large 2.05 to a GET, such as a 1500-byte POST result
        // when the buffer has room for it.
        if (n > kBlock) coap_set_header_size2(response, uint32_t(n));
        coap_set_payload(response, buffer, n);
    }
    return 1;
}

}  // namespace coap_instance_internal
