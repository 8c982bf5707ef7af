#include "host/host_endpoints.h"

#include <array>
#include <charconv>

namespace {

constexpr std::array<const char *, HOST_PORT_COUNT> _port_names = {"uart1", "uart2", "usb0", "usb1"};

bool _fail(std::string *error, std::string_view text, const char *why) {
    if (error != nullptr) *error = "invalid endpoint '" + std::string(text) + "': " + why;
    return false;
}

bool _parse_port(std::string_view digits, uint16_t *port) {
    if (digits.empty() || digits.size() > 5) return false;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    if (value == 0 || value > 65535) return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

const char *host_port_name(int port) {
    return port >= 0 && port < HOST_PORT_COUNT ? _port_names[static_cast<size_t>(port)] : "?";
}

bool host_endpoint_parse(std::string_view text, HostEndpoint *out, std::string *error) {
    HostEndpoint ep;
    if (text == "none") {
        ep.kind = EndpointKind::none;
    } else if (text == "stdio") {
        ep.kind = EndpointKind::stdio;
    } else if (text == "pty") {
        ep.kind = EndpointKind::pty;
    } else if (text.starts_with("pty:")) {
        ep.kind = EndpointKind::pty;
        ep.link = std::string(text.substr(4));
        if (ep.link.empty()) return _fail(error, text, "empty link name");
    } else if (text.starts_with("tcp:")) {
        ep.kind = EndpointKind::tcp;
        std::string_view rest = text.substr(4);
        size_t colon = rest.rfind(':');
        if (colon != std::string_view::npos) {
            std::string_view host = rest.substr(0, colon);
            // "[::1]:PORT" names an IPv6 address.
            if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            if (host.empty()) return _fail(error, text, "empty host");
            ep.host = std::string(host);
            rest = rest.substr(colon + 1);
        }
        if (!_parse_port(rest, &ep.port)) return _fail(error, text, "port must be 1..65535");
    } else {
        return _fail(error, text, "expected stdio, pty[:LINK], tcp:[HOST:]PORT or none");
    }
    if (out != nullptr) *out = std::move(ep);
    return true;
}

std::string host_endpoint_text(const HostEndpoint &ep) {
    switch (ep.kind) {
        case EndpointKind::none:
            return "none";
        case EndpointKind::stdio:
            return "stdio";
        case EndpointKind::pty:
            return ep.link.empty() ? "pty" : "pty:" + ep.link;
        case EndpointKind::tcp: {
            bool v6 = ep.host.find(':') != std::string::npos;
            return "tcp:" + (v6 ? "[" + ep.host + "]" : ep.host) + ":" + std::to_string(ep.port);
        }
    }
    return "none";
}
