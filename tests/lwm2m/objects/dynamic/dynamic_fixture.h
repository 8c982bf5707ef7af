#pragma once

// What the dynamic-object tests share: XML definition files as the agent's
// start reads them, and a server request with a plain-text payload.

#include <chrono>
#include <string>

#include "e2e/peers/lwm2m_server/lwm2m_server.h"

namespace dynamic_test {

inline std::string item(int id, const char *ops, const char *multiple, const char *type) {
    return "<Item ID=\"" + std::to_string(id) + "\"><Name>R" + std::to_string(id) + "</Name><Operations>" +
           ops + "</Operations><MultipleInstances>" + multiple +
           "</MultipleInstances><Mandatory>Optional</Mandatory><Type>" + type +
           "</Type><RangeEnumeration/><Units/><Description/></Item>";
}

// A multiple-instance, optional object of the given LwM2M version.
inline std::string object_xml(int id, const std::string &version, const std::string &items) {
    return "<?xml version=\"1.0\"?>\n<LWM2M><Object ObjectType=\"MODefinition\"><Name>Meter</Name>"
           "<Description1>d</Description1><ObjectID>" +
           std::to_string(id) + "</ObjectID><ObjectURN>urn:x</ObjectURN><LWM2MVersion>" + version +
           "</LWM2MVersion><ObjectVersion>1.0</ObjectVersion><MultipleInstances>Multiple</MultipleInstances>"
           "<Mandatory>Optional</Mandatory><Resources>" +
           items + "</Resources><Description2/></Object></LWM2M>\n";
}

// A read (asking for plain text) or a request carrying text, answered within 5 s.
inline lwm2m_peer::Response send_text(lwm2m_peer::Server &server, uint8_t method, const std::string &path,
                                      const std::string &text = "") {
    lwm2m_peer::Request r{};
    r.method = method;
    r.path = path;
    r.accept = method == 1 ? 0 : -1;
    r.content_format = text.empty() ? -1 : 0;
    r.payload = lwm2m_peer::to_bytes(text);
    return server.request(r, std::chrono::seconds(5));
}

}  // namespace dynamic_test
