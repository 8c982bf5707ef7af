#pragma once

// Parameter checks, the LwM2M path parser and the value formats of the
// #LWM2M resource commands: text to the binary values the agent stores and
// back. Pure functions: no state, no allocation, no logging of values.
//
// Resource data types: 2 string, 3 integer, 4 float, 5 boolean, 6 opaque,
// 7 time, 8 object link; 9..15 are the multiple-instance forms of 2..8.
// AT value types (#LWM2MSET, #LWM2MGET): 0 integer (and boolean), 1 float,
// 2 string, 3 opaque, 4 object link, 5 time.
//
// Owner: lwm2m/commands. Callers: the #LWM2M command handlers, tests, the
// fuzz target.

#include <stddef.h>
#include <stdint.h>

#include "ovra/ovra_lwm2m.h"

// Non-NULL and not empty.
bool at_param_present(const char *text);
// The text after its leading '0' characters; the last character stays.
const char *at_strip_leading_zeros(const char *text);
// Character classes of at_param_check_format.
enum { AT_PARAM_NUMBER = 0, AT_PARAM_DIGITS = 1, AT_PARAM_HEX = 2 };
// Class 0 a decimal number with an optional leading '-' (no '+', not '-'
// alone), 1 decimal digits, 2 hexadecimal digits; non-empty; at most max
// characters once the leading zeros are gone.
bool at_param_check_format(const char *text, int cls, size_t max);

// Results of atlwm2m_parse_uri.
enum { ATLWM2M_URI_OK = 0, ATLWM2M_URI_GAP = 5, ATLWM2M_URI_BAD = 6 };
// Items 1..4 of a command's parameters (object, instance, resource,
// resource instance; item 0 is the agent). Strict: 5 or 6 items and all four
// levels. present[] tells which levels were given; path->kind is their
// number.
int atlwm2m_parse_uri(const char *const *items, int count, bool present[4], OVRA_LWM2M_URI *path,
                      bool strict);
// #LWM2MSET/GET form: exactly expected items, items 0..4 (type and the full
// path) decimal digits, the type one digit below 7; 1 when valid.
int atlwm2m_parse_typed_uri(int expected, const char *const *items, int count, OVRA_LWM2M_URI *path,
                            uint8_t *type);

// The single-instance form of a resource data type (9..15 give 2..8).
int atlwm2m_base_type(int type);
// Whether an AT value type may set or get a resource of this data type.
bool atlwm2m_check_type_compat(int at_type, int resource_type);
// The resource data type whose formats an AT value type uses.
int atlwm2m_type_of_at_type(int at_type);

// Integer and time texts: an optional sign (not alone), then digits. Float
// texts: an optional sign, digits around exactly one '.'. 1 valid, 0 not (or
// another type), -1 NULL text.
int atlwm2m_checkNumericFormat(int type, const char *text);
// Bytes the value of text takes for a write: strings and opaque texts of at
// most max characters, 8 for numbers and times, 1 for a one-character
// boolean, 4 for object links; -1 refused.
int atlwm2m_getDataSizeForType(int type, const char *text, size_t max);
// The value of text as the agent stores it, into out (size bytes): 1 done,
// -1 refused, 0 a type without a value form. The whole text is used.
int atlwm2m_convertDataForWrite(int type, const char *text, void *out, size_t size);

// The value output of #LWM2MR and #LWM2MGET for a resource data type: the
// characters written into out (cap bytes, terminated), -1 when the type or
// length has no form or out is too small.
int atlwm2m_format_value(int type, const uint8_t *data, size_t length, char *out, size_t cap);

// text without one pair of enclosing double quotes, into out (cap bytes,
// terminated), and its length into *length when given; false when it does
// not fit.
bool atlwm2m_unquote(const char *text, char *out, size_t cap, size_t *length = nullptr);
