#pragma once

// Address and time helpers shared by the core and the CoAP layers: comparing
// two peer addresses, printing one for logs, the time in milliseconds, and
// hex text into bytes. No state apart from the per-task address text.

#include <stdint.h>

// A peer address kept by value: BSD socket address layout (length byte,
// family byte 2 IPv4 / 10 IPv6, port in network order, then the address).
struct Lwm2mAddress {
    uint32_t length;
    uint8_t sa[28];
    uint8_t secure;
};

// 0 when family, address and port are equal; -1 for a missing record or an
// unknown family; otherwise non-zero.
int Lwm2mCore_CompareAddresses(const Lwm2mAddress *a, const Lwm2mAddress *b);
// "a.b.c.d:port" or "[v6]:port"; "Error" for NULL. Valid until this task's
// next call.
const char *Lwm2mCore_DebugPrintAddress(const Lwm2mAddress *address);
int Lwm2mCore_Compare16(uint16_t a, uint16_t b);
uint64_t Lwm2mCore_GetMsFromEpoch(void);
uint64_t Lwm2mCore_GetMsFromEpochUTC(void);
// Hex text into a fresh heap block at *bytes (length / 2 bytes): 0; -2 for a
// missing argument or a length 0 or odd; -1 when strlen(hex) != length; -102
// when no memory.
int hexstr_to_bytes(const char *hex, uint8_t **bytes, int length);
