#pragma once

// Endpoints of the host program: what each physical AT port (and the modem's
// control channel) is bound to, as the command line names it:
//     stdio | pty[:LINK] | tcp:[HOST:]PORT | none
// This module only parses and checks the text into a HostEndpoint record; the
// serial layer opens the records of HostConfig::ports when it brings the ports
// up (and prints one line per bound port then). Called by the command line.

#include <stdint.h>

#include <string>
#include <string_view>

enum class EndpointKind { none, stdio, pty, tcp };

struct HostEndpoint {
    EndpointKind kind = EndpointKind::none;
    std::string link;                // pty: symlink to create, empty for none
    std::string host = "127.0.0.1";  // tcp: listening address, loopback by default
    uint16_t port = 0;               // tcp: 1..65535
};

// Port order of HostConfig::ports and their option names ("uart1" ...).
enum HostPort { HOST_PORT_UART1 = 0, HOST_PORT_UART2, HOST_PORT_USB0, HOST_PORT_USB1, HOST_PORT_COUNT };
const char *host_port_name(int port);

// true with *out filled; false with a one-line reason in *error.
bool host_endpoint_parse(std::string_view text, HostEndpoint *out, std::string *error);
// The endpoint written back in command-line form.
std::string host_endpoint_text(const HostEndpoint &ep);
