// libFuzzer target: #LWM2M parameter texts through the path parsers, and
// value texts of every type into the stored form and back out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lwm2m/commands/atlwm2m_values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int type = data[0] % 17;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.substr(0, strnlen(text.c_str(), text.size()));

    // The text split at commas, as the AT engine hands items over.
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t comma; (comma = text.find(',', from)) != std::string::npos; from = comma + 1)
        parts.push_back(text.substr(from, comma - from));
    parts.push_back(text.substr(from));
    std::vector<const char *> items;
    for (const auto &p : parts) items.push_back(p.c_str());
    bool present[4];
    OVRA_LWM2M_URI path;
    uint8_t at_type = 0;
    atlwm2m_parse_uri(items.data(), int(items.size()), present, &path, type & 1);
    atlwm2m_parse_typed_uri(int(items.size()), items.data(), int(items.size()), &path, &at_type);
    at_param_check_format(text.c_str(), type % 3, 5);

    // The value as the commands pass it on: without its enclosing quotes.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    const char *unquoted = text.c_str();
    atlwm2m_checkNumericFormat(type, unquoted);
    uint8_t value[1024];
    int n = atlwm2m_getDataSizeForType(type, unquoted, type == 2 || type == 9 ? 255 : 2048);
    if (n < 0 || atlwm2m_convertDataForWrite(type, unquoted, value, sizeof value) != 1) return 0;
    char out[6145];
    // Every accepted value but an empty opaque one has an output form.
    if (atlwm2m_format_value(type, value, size_t(n), out, sizeof out) < 0 && n > 0) __builtin_trap();
    return 0;
}
