#pragma once

// The +CME ERROR texts of 3GPP TS 27.007 (codes 0-48 and 100-150), in code
// order: one table for both ends of the AT line, the firmware's result writer
// and the simulated modem. Each adds the codes of its own.

#include <cstddef>
#include <cstdint>

struct cme_text_row {
    int32_t code;
    const char *text;
};

inline constexpr cme_text_row cme_3gpp_rows[] = {
    {0, "phone failure"},
    {1, "no connection to phone"},
    {2, "phone-adaptor link reserved"},
    {3, "operation not allowed"},
    {4, "operation not supported"},
    {5, "PH-SIM PIN required"},
    {6, "PH-FSIM PIN required"},
    {10, "SIM not inserted"},
    {11, "SIM PIN required"},
    {12, "SIM PUK required"},
    {13, "SIM failure"},
    {14, "SIM busy"},
    {15, "SIM wrong"},
    {16, "incorrect password"},
    {17, "SIM PIN2 required"},
    {18, "SIM PUK2 required"},
    {20, "memory full"},
    {21, "invalid index"},
    {22, "not found"},
    {23, "memory failure"},
    {24, "text string too long"},
    {25, "invalid characters in text string"},
    {26, "dial string too long"},
    {27, "invalid characters in dial string"},
    {30, "no network service"},
    {31, "network timeout"},
    {32, "network not allowed - emergency calls only"},
    {35, "text parameter instead of numeric parameter"},
    {36, "numeric parameter out of bounds"},
    {40, "network personalisation PIN required"},
    {41, "network personalisation PUK required"},
    {42, "network subset personalisation PIN required"},
    {43, "network subset personalisation PUK required"},
    {44, "service provider personalisation PIN required"},
    {45, "service provider personalisation PUK required"},
    {46, "corporate personalisation PIN required"},
    {47, "corporate personalisation PUK required"},
    {48, "hidden key required"},
    {100, "unknown"},
    {103, "Illegal MS (#3)"},
    {106, "Illegal ME(#6)"},
    {107, "GPRS services not allowed (#7)"},
    {111, "PLMN not allowed (#11)"},
    {112, "Location area not allowed (#12)"},
    {113, "Roaming not allowed in this location area (#13)"},
    {132, "service option not supported(#32)"},
    {133, "requested service option not subscribed (#33)"},
    {134, "service option temporarily out of order (#34)"},
    {148, "unspecified GPRS error"},
    {149, "PDP authentication failure"},
    {150, "invalid mobile class"},
};
inline constexpr size_t cme_3gpp_row_count = sizeof(cme_3gpp_rows) / sizeof(cme_3gpp_rows[0]);

// The text of a 27.007 code, nullptr when the table has none.
const char *cme_3gpp_text(int code);
