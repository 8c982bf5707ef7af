// The test LwM2M server as a program: binds 127.0.0.1, prints
// "port N other M", then reads control commands (lwm2m_server_control.cpp)
// from standard input until it ends.
//
//   lwm2m_server [--port N] [--psk-identity ID --psk-key HEX]
#include <stdio.h>
#include <string.h>

#include <iostream>
#include <string>

#include "e2e/peers/lwm2m_server/lwm2m_server.h"

int main(int argc, char **argv) {
    lwm2m_peer::Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--port") == 0) {
            options.port = uint16_t(atoi(argv[i + 1]));
        } else if (strcmp(argv[i], "--psk-identity") == 0) {
            options.dtls = true;
            options.psk_identity = argv[i + 1];
        } else if (strcmp(argv[i], "--psk-key") == 0) {
            options.psk_key = lwm2m_peer::from_hex(argv[i + 1]);
        } else {
            fprintf(stderr, "usage: lwm2m_server [--port N] [--psk-identity ID --psk-key HEX]\n");
            return 2;
        }
    }
    if (options.dtls && options.psk_key.empty()) {
        fprintf(stderr, "lwm2m_server: --psk-key needs hex digits\n");
        return 2;
    }
    lwm2m_peer::Server server(options);
    if (!server.start()) {
        fprintf(stderr, "lwm2m_server: cannot bind 127.0.0.1\n");
        return 1;
    }
    std::cout << "port " << server.port() << " other " << server.other_port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        std::cout << lwm2m_peer::control_line(server, line) << std::flush;
    }
    return 0;
}
