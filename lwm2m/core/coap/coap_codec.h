#pragma once

// CoAP message codec: datagrams (RFC 7252 with Block1/Block2/Size of RFC 7959
// and Observe of RFC 7641) into a `coap_packet` and back. String options point
// into the caller's datagram (repeated segments are joined in place, so a
// parsed datagram is not reused). Every length read from the wire is checked
// against the datagram: a header, token or option that runs past its end is a
// 4.00. No state apart from the message id counter of a `coap_context`.
//
// Owner: lwm2m/core/coap. Callers: the engine and the CoAP instances here.

#include <stddef.h>
#include <stdint.h>

constexpr int COAP_MAX_HEADER_SIZE = 124;
constexpr int COAP_MAX_PAYLOAD = 1024;
constexpr int COAP_MAX_MESSAGE = COAP_MAX_HEADER_SIZE + COAP_MAX_PAYLOAD;  // 1148
constexpr int COAP_TOKEN_MAX = 8;
constexpr int COAP_OPTION_MAX = 60;

enum coap_type : uint8_t { COAP_TYPE_CON = 0, COAP_TYPE_NON = 1, COAP_TYPE_ACK = 2, COAP_TYPE_RST = 3 };

// One-byte codes: class * 32 + detail; the 0xC_ codes never go on the wire.
enum coap_code : uint8_t {
    COAP_EMPTY = 0,
    COAP_GET = 1,
    COAP_POST = 2,
    COAP_PUT = 3,
    COAP_DELETE = 4,
    COAP_CREATED_2_01 = 0x41,
    COAP_CHANGED_2_04 = 0x44,
    COAP_CONTENT_2_05 = 0x45,
    COAP_CONTINUE_2_31 = 0x5F,
    COAP_BAD_REQUEST_4_00 = 0x80,
    COAP_BAD_OPTION_4_02 = 0x82,
    COAP_NOT_FOUND_4_04 = 0x84,
    COAP_ENTITY_TOO_LARGE_4_13 = 0x8D,
    COAP_INTERNAL_ERROR_5_00 = 0xA0,
    COAP_UNAVAILABLE_5_03 = 0xA3,
    COAP_PROXYING_NOT_SUPPORTED_5_05 = 0xA5,
    COAP_SERIALIZE_ERROR = 0xC1,
    COAP_MANUAL_RESPONSE = 0xC2,
    COAP_PING_RESPONSE = 0xC3,
};

enum coap_option_number : uint8_t {
    COAP_OPTION_IF_MATCH = 1,
    COAP_OPTION_URI_HOST = 3,
    COAP_OPTION_ETAG = 4,
    COAP_OPTION_IF_NONE_MATCH = 5,
    COAP_OPTION_OBSERVE = 6,
    COAP_OPTION_URI_PORT = 7,
    COAP_OPTION_LOCATION_PATH = 8,
    COAP_OPTION_URI_PATH = 11,
    COAP_OPTION_CONTENT_FORMAT = 12,
    COAP_OPTION_MAX_AGE = 14,
    COAP_OPTION_URI_QUERY = 15,
    COAP_OPTION_ACCEPT = 17,
    COAP_OPTION_LOCATION_QUERY = 20,
    COAP_OPTION_BLOCK2 = 23,
    COAP_OPTION_BLOCK1 = 27,
    COAP_OPTION_SIZE2 = 28,
    COAP_OPTION_PROXY_URI = 35,
    COAP_OPTION_PROXY_SCHEME = 39,
    COAP_OPTION_SIZE1 = 60,
};

struct coap_endpoint;

struct coap_packet {
    uint8_t *buffer;
    uint8_t version;
    uint8_t type;
    uint8_t code;
    uint16_t mid;
    uint8_t token_len;
    uint8_t token[COAP_TOKEN_MAX];
    uint8_t options[COAP_OPTION_MAX / 8 + 1];
    uint16_t content_format;
    uint32_t max_age;
    uint8_t etag_len;
    uint8_t etag[8];
    uint32_t proxy_uri_len;
    const char *proxy_uri;
    uint32_t proxy_scheme_len;
    const char *proxy_scheme;
    uint32_t uri_host_len;
    const char *uri_host;
    uint32_t location_path_len;
    const char *location_path;
    uint16_t uri_port;
    uint32_t location_query_len;
    const char *location_query;
    uint32_t uri_path_len;
    const char *uri_path;
    int32_t observe;
    uint16_t accept;
    uint8_t if_match_len;
    uint8_t if_match[8];
    uint32_t block2_num;
    uint8_t block2_more;
    uint16_t block2_size;
    uint32_t block2_offset;
    uint32_t block1_num;
    uint8_t block1_more;
    uint16_t block1_size;
    uint32_t block1_offset;
    uint32_t size2;
    uint32_t size1;
    uint32_t uri_query_len;
    const char *uri_query;
    uint8_t if_none_match;
    const coap_endpoint *source;
    uint16_t payload_len;
    uint8_t *payload;
    uint8_t sms;
};

struct coap_context;

// A zeroed context (engine defaults applied by the engine), its first message
// id from the platform's random source; NULL without memory.
coap_context *coap_context_new(void);

void coap_init_message(coap_packet *packet, uint8_t type, uint8_t code, uint16_t mid);
// Next message id; never 0xFFFF (it becomes 1). 0 for NULL.
uint16_t coap_get_mid(coap_context *context);
uint16_t coap_peek_mid(const coap_context *context);
int coap_set_mid(coap_context *context, uint16_t mid);

// 0 or a code (0x80, 0x82, 0xA5), the text in context->error_message. The
// datagram must have one spare byte after `length` (the payload is terminated).
int coap_parse_message(coap_context *context, coap_packet *packet, uint8_t *data, uint16_t length);
// Bytes written into buffer (COAP_MAX_MESSAGE at most), 0 on failure.
size_t coap_serialize_message(coap_context *context, coap_packet *packet, uint8_t *buffer);

int coap_is_option_set(const coap_packet *packet, unsigned n);
void coap_set_option(coap_packet *packet, unsigned n);
int coap_set_token(coap_packet *packet, const uint8_t *token, size_t length);
int coap_set_payload(coap_packet *packet, const void *payload, size_t length);
int coap_get_payload(const coap_packet *packet, const uint8_t **payload);

int coap_get_header_content_format(const coap_packet *packet, unsigned *format);
int coap_get_header_observe(const coap_packet *packet, uint32_t *observe);
int coap_get_header_size2(const coap_packet *packet, uint32_t *size);
int coap_get_header_uri_path(const coap_packet *packet, const char **path);
int coap_get_header_uri_query(const coap_packet *packet, const char **query);
int coap_get_header_location_path(const coap_packet *packet, const char **path);
int coap_get_header_block1(const coap_packet *packet, uint32_t *num, uint8_t *more, uint16_t *size,
                           uint32_t *offset);
int coap_get_header_block2(const coap_packet *packet, uint32_t *num, uint8_t *more, uint16_t *size,
                           uint32_t *offset);

int coap_set_header_accept(coap_packet *packet, unsigned accept);
int coap_set_header_content_format(coap_packet *packet, unsigned format);
int coap_set_header_observe(coap_packet *packet, uint32_t observe);
int coap_set_header_size2(coap_packet *packet, uint32_t size);
int coap_set_header_uri_path(coap_packet *packet, const char *path);
int coap_set_header_uri_query(coap_packet *packet, const char *query);
int coap_set_header_location_path(coap_packet *packet, const char *path);
int coap_set_header_location_query(coap_packet *packet, const char *query);
// Sizes 16..2048, num up to 0xFFFFF; else 0.
int coap_set_header_block1(coap_packet *packet, uint32_t num, uint8_t more, uint16_t size);
int coap_set_header_block2(coap_packet *packet, uint32_t num, uint8_t more, uint16_t size);
