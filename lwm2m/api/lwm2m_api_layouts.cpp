// The client requests' records as this API posts them and as the agent reads
// them (lwm2m/agent/spine/client_requests.h) must stay the same.

#include <stddef.h>

#include "lwm2m/agent/spine/client_requests.h"
#include "lwm2m/api/lwm2m_api_internal.h"

namespace {

using namespace lwm2m_api;

#define SAME_FIELD(a, b, f) static_assert(offsetof(a, f) == offsetof(b, f) && sizeof(a::f) == sizeof(b::f))

static_assert(sizeof(injkeys_req) == sizeof(zavel_lwm2m_injkeys_req));
SAME_FIELD(injkeys_req, zavel_lwm2m_injkeys_req, agent);
SAME_FIELD(injkeys_req, zavel_lwm2m_injkeys_req, action);
SAME_FIELD(injkeys_req, zavel_lwm2m_injkeys_req, keys);
static_assert(sizeof(odis_req) == sizeof(zavel_lwm2m_odis_req));
SAME_FIELD(odis_req, zavel_lwm2m_odis_req, texts);
SAME_FIELD(odis_req, zavel_lwm2m_odis_req, instance);
static_assert(sizeof(value_req) == sizeof(zavel_lwm2m_value_req));
SAME_FIELD(value_req, zavel_lwm2m_value_req, value);
static_assert(sizeof(out_count_req) == sizeof(zavel_lwm2m_out_count_req));
SAME_FIELD(out_count_req, zavel_lwm2m_out_count_req, out);
SAME_FIELD(out_count_req, zavel_lwm2m_out_count_req, count);
static_assert(sizeof(copy_req) == sizeof(zavel_lwm2m_copy_req));
SAME_FIELD(copy_req, zavel_lwm2m_copy_req, copy);
static_assert(sizeof(server_list_copy) == sizeof(zavel_lwm2m_server_list_copy));
SAME_FIELD(server_list_copy, zavel_lwm2m_server_list_copy, agent);
SAME_FIELD(server_list_copy, zavel_lwm2m_server_list_copy, server_id);
SAME_FIELD(server_list_copy, zavel_lwm2m_server_list_copy, action);
static_assert(sizeof(copy_list_req) == sizeof(zavel_lwm2m_copy_list_req));
SAME_FIELD(copy_list_req, zavel_lwm2m_copy_list_req, copy);
SAME_FIELD(copy_list_req, zavel_lwm2m_copy_list_req, list);
SAME_FIELD(copy_list_req, zavel_lwm2m_copy_list_req, size);

#undef SAME_FIELD

}  // namespace
