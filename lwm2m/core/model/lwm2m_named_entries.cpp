/*
 * Defines the name table, zero-initialised so that every entry starts free.
 */
#include "lwm2m/core/model/lwm2m_named_entries.h"

lwm2m_named_entry lwm2m_named_entry_table[LWM2M_NAMED_ENTRIES] = {};
