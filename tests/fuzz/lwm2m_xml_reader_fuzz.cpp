// libFuzzer target: any bytes through the object-definition XML reader, then
// every node's text and children walked. Links only lwm2m/core/xml/xml_reader.cpp.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lwm2m/core/xml/xml_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    XmlDocument doc;
    xml_document_init(&doc);
    XmlParseResult r = xml_parse(&doc, std::string_view(reinterpret_cast<const char *>(data), size));
    if (r.code != XML_OK) {
        if (!doc.nodes.empty() || doc.root != -1 || r.line < 1) __builtin_trap();
        return 0;
    }
    if (doc.root < 0 || size_t(doc.root) >= doc.nodes.size()) __builtin_trap();
    for (size_t k = 0; k < doc.nodes.size(); k++) {
        for (int c : doc.nodes[k].children)
            if (c <= int(k) || size_t(c) >= doc.nodes.size())
                __builtin_trap();  // children follow their parent
        (void)xml_node_text(doc, int(k));
        (void)xml_children_named(doc, int(k), "Item");
    }
    return 0;
}
