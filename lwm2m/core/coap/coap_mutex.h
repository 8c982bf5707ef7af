#pragma once

// The one core mutex of the CoAP layers (recursive): the engine's service and
// observer lists, the request records and the address cache, all shared by
// the agent tasks. Created on first use.
//
// Owner: lwm2m/core/coap. Callers: coap_engine, coap_instance, the network layer.

#include "ovra/ovra_os.h"

ovra_os_mtx lwm2m_coap_mutex(void);
