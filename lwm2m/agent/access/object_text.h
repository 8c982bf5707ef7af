#pragma once

// The object text of OBJSET and OBJGET (#LWM2MOBJSET, #LWM2MOBJGET): one
// line "<resource>_<resource instance>=<value>" per resource instance of an
// object instance, lines ended by CR LF (LF alone is read too); the text of a
// whole object leads each line with its instance ("<instance>_<resource>_
// <resource instance>=<value>"). Values as
// text: strings as they are, opaque as upper-case hex, integers and times in
// decimal, floats as "%.17g", booleans 0 or 1, object links "<o>:<i>".
// Every value goes through the access rules, so secrets and closed objects
// never appear in a text nor take one.
//
// Owner: lwm2m/agent/access. Callers: the dispatcher's data part, tests.

#include <stdint.h>

#include "lwm2m/agent/access/uri_rules.h"

struct StaticClient;

// The text of a whole object (path without instance), of an instance or of
// one resource, with its terminator, into out: 0 and *length (without it);
// -1 no such object or instance, or NULL arguments; -2 the text does not fit.
int zavel_lwm2m_object_text_get(StaticClient *client, const Lwm2mPath *path, char *out, uint32_t size,
                                uint32_t *length);
// Writes each line's value: 0 when every line was written; -1 NULL, a
// malformed text or a resource that is not writable (nothing written), else
// the first failed write's result.
int zavel_lwm2m_object_text_set(StaticClient *client, uint16_t object, uint16_t instance, const char *text,
                                uint32_t length);
