#include "lwm2m/core/coap/coap_codec.h"

#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/coap/coap_engine.h"

namespace {

constexpr unsigned kOptionBytes = COAP_OPTION_MAX / 8 + 1;

void set_error(coap_context *context, const char *text) {
    if (context != nullptr) context->error_message = text;
}

uint32_t parse_int_option(const uint8_t *bytes, size_t length) {
    uint32_t v = 0;
    for (size_t i = 0; i < length; i++) v = (v << 8) | bytes[i];
    return v;
}

// Joins a repeated string option into the first one's place: the separator
// and the segment overwrite the option headers between them.
void merge_multi_option(const char **dst, uint32_t *dst_len, uint8_t *option, size_t option_len,
                        char separator) {
    if (*dst_len == 0 && *dst == nullptr) {
        *dst = reinterpret_cast<const char *>(option);
        *dst_len = uint32_t(option_len);
        return;
    }
    char *end = const_cast<char *>(*dst) + *dst_len;
    end[0] = separator;
    memmove(end + 1, option, option_len);
    *dst_len += uint32_t(1 + option_len);
}

void decode_block(uint32_t v, uint32_t *num, uint8_t *more, uint16_t *size, uint32_t *offset) {
    *num = v >> 4;
    *more = (v & 0x08) ? 1 : 0;
    *size = uint16_t(16u << (v & 7));
    *offset = (v & ~0xFu) << (v & 7);
}

unsigned log_2(unsigned value) {
    unsigned r = 0;
    while (value > 1) {
        value >>= 1;
        r++;
    }
    return r;
}

// Writes an option header (delta and length nibbles, extended bytes) at out;
// returns its size.
size_t set_option_header(unsigned delta, size_t length, uint8_t *out) {
    size_t n = 1;
    auto nibble = [](size_t v) -> uint8_t { return v < 13 ? uint8_t(v) : (v < 269 ? 13 : 14); };
    auto extend = [&](size_t v) {
        if (v >= 269) {
            out[n++] = uint8_t((v - 269) >> 8);
            out[n++] = uint8_t(v - 269);
        } else if (v >= 13) {
            out[n++] = uint8_t(v - 13);
        }
    };
    out[0] = uint8_t(nibble(delta) << 4 | nibble(length));
    extend(delta);
    extend(length);
    return n;
}

// The serializer writes into a bounded header area: a write that would pass
// the largest header stops the message.
struct Writer {
    uint8_t *start;
    size_t pos;
    unsigned last;
    bool overflow;

    void option(unsigned number, const void *value, size_t length) {
        uint8_t head[5];
        size_t h = set_option_header(number - last, length, head);
        if (pos + h + length > size_t(COAP_MAX_HEADER_SIZE)) {
            overflow = true;
            pos = COAP_MAX_HEADER_SIZE + 1;
            return;
        }
        memcpy(start + pos, head, h);
        if (length) memcpy(start + pos + h, value, length);
        pos += h + length;
        last = number;
    }
    void int_option(unsigned number, uint32_t v) {
        uint8_t bytes[4];
        size_t n = 0;
        if (v >> 24) bytes[n++] = uint8_t(v >> 24);
        if (v >> 16) bytes[n++] = uint8_t(v >> 16);
        if (v >> 8) bytes[n++] = uint8_t(v >> 8);
        if (v) bytes[n++] = uint8_t(v);
        option(number, bytes, n);
    }
    void array_option(unsigned number, const char *text, size_t length, char separator) {
        size_t i = 0;
        for (;;) {
            size_t j = i;
            while (j < length && text[j] != separator) j++;
            option(number, text + i, j - i);
            if (j >= length) break;
            i = j + 1;
        }
    }
    void block_option(unsigned number, uint32_t num, uint8_t more, uint16_t size) {
        int_option(number, num << 4 | (more ? 8u : 0u) | (log_2(size >> 4) & 7));
    }
};

int set_string(coap_packet *packet, unsigned option, const char *text, char skip, const char **dst,
               uint32_t *dst_len) {
    if (packet == nullptr || text == nullptr) return 0;
    while (*text == skip) text++;
    *dst = text;
    *dst_len = uint32_t(strlen(text));
    coap_set_option(packet, option);
    return int(*dst_len);
}

int set_block(coap_packet *packet, unsigned option, uint32_t num, uint8_t more, uint16_t size, uint32_t *dnum,
              uint8_t *dmore, uint16_t *dsize, uint32_t *doffset) {
    if (packet == nullptr || size < 16 || size > 2048 || num > 0xFFFFF) return 0;
    *dnum = num;
    *dmore = more;
    *dsize = size;
    *doffset = num * size;
    coap_set_option(packet, option);
    return 1;
}

int get_block(const coap_packet *packet, unsigned option, uint32_t snum, uint8_t smore, uint16_t ssize,
              uint32_t soffset, uint32_t *num, uint8_t *more, uint16_t *size, uint32_t *offset) {
    if (packet == nullptr || !coap_is_option_set(packet, option)) return 0;
    if (num) *num = snum;
    if (more) *more = smore;
    if (size) *size = ssize;
    if (offset) *offset = soffset;
    return 1;
}

// The fixed header and the token: 0, or the code to answer with.
int parse_header(coap_context *context, coap_packet *packet, const uint8_t *data, uint16_t length) {
    if (data == nullptr || length < 4) {
        set_error(context, "Message shorter than the CoAP header");
        return COAP_BAD_REQUEST_4_00;
    }
    packet->version = data[0] >> 6;
    packet->type = (data[0] >> 4) & 3;
    packet->token_len = data[0] & 0x0F;
    packet->code = data[1];
    packet->mid = uint16_t(data[2] << 8 | data[3]);
    if (packet->version != 1) {
        set_error(context, "CoAP version must be 1");
        return COAP_BAD_REQUEST_4_00;
    }
    if (packet->token_len > COAP_TOKEN_MAX) {
        set_error(context, "Token Length must not be more than 8");
        return COAP_BAD_REQUEST_4_00;
    }
    if (size_t(length) < 4u + packet->token_len) {
        set_error(context, "Token outside the message");
        return COAP_BAD_REQUEST_4_00;
    }
    memcpy(packet->token, data + 4, packet->token_len);
    memset(packet->options, 0, kOptionBytes);
    return 0;
}

// The option header at cursor: moves number on by its delta, points value at
// its value and sets its length. 0, or the code to answer with.
int parse_option_head(coap_packet *packet, uint8_t *data, uint16_t length, uint8_t *cursor, unsigned *number,
                      uint8_t **value, size_t *value_len) {
    const uint8_t *end = data + length;
    unsigned delta = cursor[0] >> 4;
    size_t len = cursor[0] & 0x0F;
    uint8_t *p = cursor + 1;
    // Extended bytes: the delta's first, then the length's; each must lie
    // inside the datagram before it is read.
    auto extend = [&](size_t nibble, size_t &value) -> bool {
        if (nibble == 13) {
            if (end - p < 1) return false;
            value = size_t(p[0]) + 13;
            p += 1;
        } else if (nibble == 14) {
            if (end - p < 2) return false;
            value = (size_t(p[0]) << 8 | p[1]) + 269;
            p += 2;
        }
        return true;
    };
    size_t d = delta;
    if (delta == 15 || len == 15 || !extend(delta, d) || !extend(len, len)) {
        LWM2M_ERROR("BAD REQUEST: options outside data message: %u > %u\n", unsigned(p - data),
                    unsigned(length));
        return COAP_BAD_REQUEST_4_00;
    }
    if (size_t(end - p) < len) {
        LWM2M_ERROR("BAD REQUEST: options outside data message: %u > %u\n", unsigned(p - data + len),
                    unsigned(length));
        return COAP_BAD_REQUEST_4_00;
    }
    *number += unsigned(d);
    if (*number > COAP_OPTION_MAX) {
        LWM2M_ERROR("BAD REQUEST: option number too large: %u\n", *number);
        return COAP_BAD_REQUEST_4_00;
    }
    coap_set_option(packet, *number);
    *value = p;
    *value_len = len;
    return 0;
}

// Keeps the value of option number in the packet: 0, or the code to answer
// with (a proxy option, an unknown critical option).
int store_option(coap_context *context, coap_packet *packet, unsigned number, uint8_t *p, size_t len) {
    switch (number) {
        case COAP_OPTION_OBSERVE:
            packet->observe = int32_t(parse_int_option(p, len));
            break;
        case COAP_OPTION_URI_PORT:
            packet->uri_port = uint16_t(parse_int_option(p, len));
            break;
        case COAP_OPTION_CONTENT_FORMAT:
            packet->content_format = uint16_t(parse_int_option(p, len));
            break;
        case COAP_OPTION_MAX_AGE:
            packet->max_age = parse_int_option(p, len);
            break;
        case COAP_OPTION_ACCEPT:
            packet->accept = uint16_t(parse_int_option(p, len));
            break;
        case COAP_OPTION_SIZE2:
            packet->size2 = parse_int_option(p, len);
            break;
        case COAP_OPTION_SIZE1:
            packet->size1 = parse_int_option(p, len);
            break;
        case COAP_OPTION_IF_MATCH:
            packet->if_match_len = uint8_t(len > 8 ? 8 : len);
            memcpy(packet->if_match, p, packet->if_match_len);
            break;
        case COAP_OPTION_ETAG:
            packet->etag_len = uint8_t(len > 8 ? 8 : len);
            memcpy(packet->etag, p, packet->etag_len);
            break;
        case COAP_OPTION_IF_NONE_MATCH:
            packet->if_none_match = 1;
            break;
        case COAP_OPTION_URI_HOST:
            packet->uri_host = reinterpret_cast<const char *>(p);
            packet->uri_host_len = uint32_t(len);
            break;
        case COAP_OPTION_URI_PATH:
            merge_multi_option(&packet->uri_path, &packet->uri_path_len, p, len, '/');
            break;
        case COAP_OPTION_LOCATION_PATH:
            merge_multi_option(&packet->location_path, &packet->location_path_len, p, len, '/');
            break;
        case COAP_OPTION_URI_QUERY:
            merge_multi_option(&packet->uri_query, &packet->uri_query_len, p, len, '&');
            break;
        case COAP_OPTION_LOCATION_QUERY:
            merge_multi_option(&packet->location_query, &packet->location_query_len, p, len, '&');
            break;
        case COAP_OPTION_BLOCK2:
            decode_block(parse_int_option(p, len), &packet->block2_num, &packet->block2_more,
                         &packet->block2_size, &packet->block2_offset);
            break;
        case COAP_OPTION_BLOCK1:
            decode_block(parse_int_option(p, len), &packet->block1_num, &packet->block1_more,
                         &packet->block1_size, &packet->block1_offset);
            break;
        case COAP_OPTION_PROXY_URI:
        case COAP_OPTION_PROXY_SCHEME:
            if (number == COAP_OPTION_PROXY_URI) {
                packet->proxy_uri = reinterpret_cast<const char *>(p);
                packet->proxy_uri_len = uint32_t(len);
            } else {
                packet->proxy_scheme = reinterpret_cast<const char *>(p);
                packet->proxy_scheme_len = uint32_t(len);
            }
            set_error(context, "This is a constrained server");
            return COAP_PROXYING_NOT_SUPPORTED_5_05;
        default:
            if (number & 1) {
                set_error(context, "Unsupported critical option");
                return COAP_BAD_OPTION_4_02;
            }
            break;
    }
    return 0;
}

}  // namespace

void coap_init_message(coap_packet *packet, uint8_t type, uint8_t code, uint16_t mid) {
    memset(packet, 0, sizeof *packet);
    packet->type = type;
    packet->code = code;
    packet->mid = mid;
}

uint16_t coap_peek_mid(const coap_context *context) {
    if (context == nullptr) return 0;
    uint16_t next = uint16_t(context->mid + 1);
    return next == 0xFFFF ? 1 : next;
}

uint16_t coap_get_mid(coap_context *context) {
    if (context == nullptr) return 0;
    context->mid = coap_peek_mid(context);
    return context->mid;
}

int coap_set_mid(coap_context *context, uint16_t mid) {
    if (context == nullptr) {
        LWM2M_ERROR("Failed to set mid %u on coap context %p", unsigned(mid), static_cast<void *>(context));
        return 0;
    }
    context->mid = mid;
    return 1;
}

int coap_is_option_set(const coap_packet *packet, unsigned n) {
    if (packet == nullptr) return -1;
    if (n > COAP_OPTION_MAX) return 0;
    return (packet->options[n / 8] >> (n % 8)) & 1;
}

void coap_set_option(coap_packet *packet, unsigned n) {
    if (packet == nullptr || n > COAP_OPTION_MAX) return;
    packet->options[n / 8] = uint8_t(packet->options[n / 8] | (1u << (n % 8)));
}

int coap_parse_message(coap_context *context, coap_packet *packet, uint8_t *data, uint16_t length) {
    memset(packet, 0, sizeof *packet);
    packet->buffer = data;
    int rc = parse_header(context, packet, data, length);
    if (rc != 0) return rc;
    const uint8_t *end = data + length;
    uint8_t *cursor = data + 4 + packet->token_len;
    unsigned number = 0;
    while (cursor < end) {
        if ((cursor[0] & 0xF0) == 0xF0) {
            size_t left = size_t(end - cursor - 1);
            packet->payload = cursor + 1;
            packet->payload_len = uint16_t(left > size_t(COAP_MAX_PAYLOAD) ? COAP_MAX_PAYLOAD : left);
            packet->payload[packet->payload_len] = 0;
            return 0;
        }
        uint8_t *p = nullptr;
        size_t len = 0;
        rc = parse_option_head(packet, data, length, cursor, &number, &p, &len);
        if (rc == 0) rc = store_option(context, packet, number, p, len);
        if (rc != 0) return rc;
        cursor = p + len;
    }
    return 0;
}

size_t coap_serialize_message(coap_context *context, coap_packet *packet, uint8_t *buffer) {
    if (context == nullptr || packet == nullptr || buffer == nullptr) return 0;
    packet->buffer = buffer;
    packet->version = 1;
    buffer[0] = uint8_t(packet->version << 6 | (packet->type & 3) << 4 | (packet->token_len & 0x0F));
    buffer[1] = packet->code;
    buffer[2] = uint8_t(packet->mid >> 8);
    buffer[3] = uint8_t(packet->mid);
    if (packet->code == COAP_EMPTY) {
        buffer[0] &= 0xF0;  // an empty message carries no token either
        return 4;
    }

    size_t token_len = packet->token_len > COAP_TOKEN_MAX ? COAP_TOKEN_MAX : packet->token_len;
    memcpy(buffer + 4, packet->token, token_len);
    Writer w{buffer, 4 + token_len, 0, false};
    auto has = [&](unsigned n) { return coap_is_option_set(packet, n) == 1; };
    if (has(COAP_OPTION_IF_MATCH)) w.option(COAP_OPTION_IF_MATCH, packet->if_match, packet->if_match_len);
    if (has(COAP_OPTION_URI_HOST)) w.option(COAP_OPTION_URI_HOST, packet->uri_host, packet->uri_host_len);
    if (has(COAP_OPTION_ETAG)) w.option(COAP_OPTION_ETAG, packet->etag, packet->etag_len);
    if (has(COAP_OPTION_IF_NONE_MATCH)) w.option(COAP_OPTION_IF_NONE_MATCH, nullptr, 0);
    if (has(COAP_OPTION_OBSERVE)) w.int_option(COAP_OPTION_OBSERVE, uint32_t(packet->observe));
    if (has(COAP_OPTION_URI_PORT)) w.int_option(COAP_OPTION_URI_PORT, packet->uri_port);
    if (has(COAP_OPTION_LOCATION_PATH))
        w.array_option(COAP_OPTION_LOCATION_PATH, packet->location_path, packet->location_path_len, '/');
    if (has(COAP_OPTION_URI_PATH))
        w.array_option(COAP_OPTION_URI_PATH, packet->uri_path, packet->uri_path_len, '/');
    if (has(COAP_OPTION_CONTENT_FORMAT)) w.int_option(COAP_OPTION_CONTENT_FORMAT, packet->content_format);
    if (has(COAP_OPTION_MAX_AGE)) w.int_option(COAP_OPTION_MAX_AGE, packet->max_age);
    if (has(COAP_OPTION_URI_QUERY))
        w.array_option(COAP_OPTION_URI_QUERY, packet->uri_query, packet->uri_query_len, '&');
    if (has(COAP_OPTION_ACCEPT)) w.int_option(COAP_OPTION_ACCEPT, packet->accept);
    if (has(COAP_OPTION_LOCATION_QUERY))
        w.array_option(COAP_OPTION_LOCATION_QUERY, packet->location_query, packet->location_query_len, '&');
    if (has(COAP_OPTION_BLOCK2))
        w.block_option(COAP_OPTION_BLOCK2, packet->block2_num, packet->block2_more, packet->block2_size);
    if (has(COAP_OPTION_BLOCK1))
        w.block_option(COAP_OPTION_BLOCK1, packet->block1_num, packet->block1_more, packet->block1_size);
    if (has(COAP_OPTION_SIZE2)) w.int_option(COAP_OPTION_SIZE2, packet->size2);
    if (has(COAP_OPTION_PROXY_URI)) w.option(COAP_OPTION_PROXY_URI, packet->proxy_uri, packet->proxy_uri_len);
    if (has(COAP_OPTION_PROXY_SCHEME))
        w.option(COAP_OPTION_PROXY_SCHEME, packet->proxy_scheme, packet->proxy_scheme_len);
    if (has(COAP_OPTION_SIZE1)) w.int_option(COAP_OPTION_SIZE1, packet->size1);
    if (w.overflow || w.pos > size_t(COAP_MAX_HEADER_SIZE)) {
        packet->buffer = nullptr;
        set_error(context, "Serialized header exceeds COAP_MAX_HEADER_SIZE");
        return 0;
    }
    size_t n = w.pos;
    if (packet->payload_len != 0) {
        buffer[n++] = 0xFF;
        memmove(buffer + n, packet->payload, packet->payload_len);
        n += packet->payload_len;
    }
    return n;
}

int coap_set_token(coap_packet *packet, const uint8_t *token, size_t length) {
    if (packet == nullptr || token == nullptr || length == 0) return 0;
    packet->token_len = uint8_t(length > COAP_TOKEN_MAX ? COAP_TOKEN_MAX : length);
    memcpy(packet->token, token, packet->token_len);
    return packet->token_len;
}

int coap_set_payload(coap_packet *packet, const void *payload, size_t length) {
    if (packet == nullptr) return 0;
    packet->payload = static_cast<uint8_t *>(const_cast<void *>(payload));
    packet->payload_len = uint16_t(length > size_t(COAP_MAX_PAYLOAD) ? COAP_MAX_PAYLOAD : length);
    return packet->payload_len;
}

int coap_get_payload(const coap_packet *packet, const uint8_t **payload) {
    if (packet == nullptr || packet->payload_len == 0) {
        if (payload) *payload = nullptr;
        return 0;
    }
    if (payload) *payload = packet->payload;
    return packet->payload_len;
}

#define COAP_INT_GETTER(name, option, field, type)                     \
    int coap_get_header_##name(const coap_packet *packet, type *out) { \
        if (packet == nullptr || out == nullptr) return 0;             \
        if (coap_is_option_set(packet, option) != 1) return 0;         \
        *out = type(packet->field);                                    \
        return 1;                                                      \
    }
COAP_INT_GETTER(content_format, COAP_OPTION_CONTENT_FORMAT, content_format, unsigned)
COAP_INT_GETTER(observe, COAP_OPTION_OBSERVE, observe, uint32_t)
COAP_INT_GETTER(size2, COAP_OPTION_SIZE2, size2, uint32_t)
#undef COAP_INT_GETTER

#define COAP_STRING_GETTER(name, option, field)                               \
    int coap_get_header_##name(const coap_packet *packet, const char **out) { \
        if (packet == nullptr || out == nullptr) return 0;                    \
        if (coap_is_option_set(packet, option) != 1) return 0;                \
        *out = packet->field;                                                 \
        return int(packet->field##_len);                                      \
    }
COAP_STRING_GETTER(uri_path, COAP_OPTION_URI_PATH, uri_path)
COAP_STRING_GETTER(uri_query, COAP_OPTION_URI_QUERY, uri_query)
COAP_STRING_GETTER(location_path, COAP_OPTION_LOCATION_PATH, location_path)
#undef COAP_STRING_GETTER

int coap_get_header_block1(const coap_packet *packet, uint32_t *num, uint8_t *more, uint16_t *size,
                           uint32_t *offset) {
    if (packet == nullptr) return 0;
    return get_block(packet, COAP_OPTION_BLOCK1, packet->block1_num, packet->block1_more, packet->block1_size,
                     packet->block1_offset, num, more, size, offset);
}

int coap_get_header_block2(const coap_packet *packet, uint32_t *num, uint8_t *more, uint16_t *size,
                           uint32_t *offset) {
    if (packet == nullptr) return 0;
    return get_block(packet, COAP_OPTION_BLOCK2, packet->block2_num, packet->block2_more, packet->block2_size,
                     packet->block2_offset, num, more, size, offset);
}

int coap_set_header_accept(coap_packet *packet, unsigned accept) {
    if (packet == nullptr) return 0;
    packet->accept = uint16_t(accept);
    coap_set_option(packet, COAP_OPTION_ACCEPT);
    return 1;
}

int coap_set_header_content_format(coap_packet *packet, unsigned format) {
    if (packet == nullptr) return 0;
    packet->content_format = uint16_t(format);
    coap_set_option(packet, COAP_OPTION_CONTENT_FORMAT);
    return 1;
}

int coap_set_header_observe(coap_packet *packet, uint32_t observe) {
    if (packet == nullptr) return 0;
    packet->observe = int32_t(observe & 0xFFFFFF);
    coap_set_option(packet, COAP_OPTION_OBSERVE);
    return 1;
}

int coap_set_header_size2(coap_packet *packet, uint32_t size) {
    if (packet == nullptr) return 0;
    packet->size2 = size;
    coap_set_option(packet, COAP_OPTION_SIZE2);
    return 1;
}

int coap_set_header_uri_path(coap_packet *packet, const char *path) {
    if (packet == nullptr) return 0;
    return set_string(packet, COAP_OPTION_URI_PATH, path, '/', &packet->uri_path, &packet->uri_path_len);
}

int coap_set_header_uri_query(coap_packet *packet, const char *query) {
    if (packet == nullptr) return 0;
    return set_string(packet, COAP_OPTION_URI_QUERY, query, '?', &packet->uri_query, &packet->uri_query_len);
}

int coap_set_header_location_query(coap_packet *packet, const char *query) {
    if (packet == nullptr) return 0;
    return set_string(packet, COAP_OPTION_LOCATION_QUERY, query, '?', &packet->location_query,
                      &packet->location_query_len);
}

int coap_set_header_location_path(coap_packet *packet, const char *path) {
    if (packet == nullptr || path == nullptr) return 0;
    while (*path == '/') path++;
    const char *query = strchr(path, '?');
    size_t length = query ? size_t(query - path) : strlen(path);
    if (query) coap_set_header_location_query(packet, query + 1);
    packet->location_path = path;
    packet->location_path_len = uint32_t(length);
    if (length > 0) coap_set_option(packet, COAP_OPTION_LOCATION_PATH);
    return int(length);
}

int coap_set_header_block1(coap_packet *packet, uint32_t num, uint8_t more, uint16_t size) {
    if (packet == nullptr) return 0;
    return set_block(packet, COAP_OPTION_BLOCK1, num, more, size, &packet->block1_num, &packet->block1_more,
                     &packet->block1_size, &packet->block1_offset);
}

int coap_set_header_block2(coap_packet *packet, uint32_t num, uint8_t more, uint16_t size) {
    if (packet == nullptr) return 0;
    return set_block(packet, COAP_OPTION_BLOCK2, num, more ? 1 : 0, size, &packet->block2_num,
                     &packet->block2_more, &packet->block2_size, &packet->block2_offset);
}
