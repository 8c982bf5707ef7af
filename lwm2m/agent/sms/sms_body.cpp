#include "lwm2m/agent/sms/sms_body.h"

#include <string.h>

#include "lwm2m/agent/sms/secured_sms.h"

SmsBodyCheck sms_body_split(const char *body, int fields, std::string_view *out) {
    std::string_view rest(body, strnlen(body, SMS_SECURED_BODY + 1));
    size_t used = 0;
    for (int k = 0; k < fields; k++) {
        size_t comma = rest.find(',');
        out[k] = rest.substr(0, comma);
        used += out[k].size() + 1;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    out[fields] = {};
    if (used > SMS_SECURED_BODY) return SmsBodyCheck::too_long;
    if (used == SMS_SECURED_BODY) return SmsBodyCheck::ok;
    if (rest.empty()) return SmsBodyCheck::no_padding;
    out[fields] = rest.substr(0, rest.find(','));
    if (used + out[fields].size() != SMS_SECURED_BODY) return SmsBodyCheck::bad_length;
    if (out[fields].find_first_not_of('0') != std::string_view::npos) return SmsBodyCheck::bad_padding;
    return SmsBodyCheck::ok;
}

int sms_body_separators(const char *body) {
    int n = 0;
    for (const char *p = body; *p; p++) n += *p == ',';
    return n;
}
