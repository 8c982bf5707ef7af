/*
 * Works on peer addresses as raw socket address bytes, with the family at byte 1, the port at 2,
 * an IPv4 address at 4 and an IPv6 address at 8. Alongside stand two clock readings, which turn a
 * failure into 0, and a hex decoder that replaces the caller's heap block. Printing shares one
 * buffer per thread, so a second call overwrites the text of the first.
 */
#include "lwm2m/core/coap/lwm2m_util.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "ovra/ovra_os.h"

namespace {
// Room for "[" + the longest IPv6 text + "]:65535".
thread_local char _address_text[64];

constexpr int kFamilyV4 = 2;
constexpr int kFamilyV6 = 10;
}  // namespace

int Lwm2mCore_Compare16(uint16_t a, uint16_t b) {
    return a == b ? 0 : (a > b ? 1 : -1);
}

int Lwm2mCore_CompareAddresses(const Lwm2mAddress *a, const Lwm2mAddress *b) {
    if (a == nullptr || b == nullptr) {
        LWM2M_ERROR("Lwm2mCore_CompareAddresses fails. INVALID ARGS");
        return -1;
    }
    uint16_t pa, pb;
    memcpy(&pa, a->sa + 2, 2);
    memcpy(&pb, b->sa + 2, 2);
    int family = a->sa[1];
    int diff;
    if (family == kFamilyV4) {
        diff = memcmp(a->sa + 4, b->sa + 4, 4);
    } else if (family == kFamilyV6) {
        diff = memcmp(a->sa + 8, b->sa + 8, 16);
    } else {
        LWM2M_ERROR("Unsupported address family %u", unsigned(family));
        return -1;
    }
    // So far only the family of a chose the bytes to compare; when b has another family, that
    // difference means nothing and 1 overrides it.
    if (b->sa[1] != family) return 1;
    // Ports are compared as stored, in network order, so a non-zero result says they differ but
    // its sign need not follow their numeric order.
    return diff != 0 ? diff : Lwm2mCore_Compare16(pa, pb);
}

const char *Lwm2mCore_DebugPrintAddress(const Lwm2mAddress *address) {
    if (address == nullptr) return "Error";
    char text[INET6_ADDRSTRLEN];
    uint16_t port;
    memcpy(&port, address->sa + 2, 2);
    int family = address->sa[1];
    if (family == kFamilyV4) {
        if (inet_ntop(AF_INET, address->sa + 4, text, sizeof text) != nullptr)
            snprintf(_address_text, sizeof _address_text, "%s:%d", text, ntohs(port));
    } else if (family == kFamilyV6) {
        if (inet_ntop(AF_INET6, address->sa + 8, text, sizeof text) != nullptr)
            snprintf(_address_text, sizeof _address_text, "[%s]:%d", text, ntohs(port));
    } else {
        LWM2M_ERROR("Unsupported address family: %d\n", family);
    }
    return _address_text;
}

uint64_t Lwm2mCore_GetMsFromEpoch(void) {
    uint64_t ms = 0;
    if (lwm2m_agent_services()->timestamp_ms(&ms) != 0) {
        LWM2M_ERROR("Lwm2mCore_GetMsFromEpoch FAILED");
        return 0;
    }
    return ms;
}

uint64_t Lwm2mCore_GetMsFromEpochUTC(void) {
    uint64_t s = 0;
    if (lwm2m_agent_services()->rtc_seconds(&s) != 0) {
        LWM2M_ERROR("Lwm2mCore_GetMsFromEpochUTC FAILED");
        return 0;
    }
    return s * 1000u;
}

int hexstr_to_bytes(const char *hex, uint8_t **bytes, int length) {
    int rc = 0;
    if (hex == nullptr || bytes == nullptr || length <= 0 || length % 2 != 0) {
        rc = -2;
    } else if (strnlen(hex, size_t(length) + 1) != size_t(length)) {
        // The count stops one past length, enough to tell a longer text.
        rc = -1;
    } else {
        // The old block goes first, so *bytes must be null or a heap block on entry; when the
        // allocation fails it ends up null.
        ovra_os_free(*bytes);
        *bytes = static_cast<uint8_t *>(ovra_os_calloc(size_t(length / 2)));
        if (*bytes == nullptr) {
            rc = -102;
        } else {
            for (int k = 0; k < length; k += 2) {
                uint8_t b = 0;
                // The text "1aff" with length 4 gives the pairs "1a" and "ff", stored at bytes 0
                // and 1.
                char pair[3] = {hex[k], hex[k + 1], 0};
                if (sscanf(pair, "%2hhx", &b) == 1) (*bytes)[k / 2] = b;
            }
        }
    }
    if (rc != 0) LWM2M_ERROR("hexstr to bytes failed. RES %d", rc);
    return rc;
}
