#pragma once

// The small XML reader under the object-definition loader: a whole buffer
// into an array of nodes (elements, text, CDATA, comments, processing
// instructions). A document type declaration is skipped; only the five
// predefined entities and numeric character references expand, any other
// '&' stays as written. The reader keeps no state and allocates only through
// the standard containers, so it runs alone in its fuzz target.
//
// Owner: lwm2m/core/xml. Callers: lwm2m/core/xml/lwm2m_xml.cpp.

#include <stdint.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline constexpr uint32_t kXmlNodeMarker = 0x19770522;

enum class XmlKind { Father, SelfClosing, ProcessingInstruction, Comment, Cdata, DocType, Text };

// Reader result codes: 0 and the negative kinds below.
enum XmlError {
    XML_OK = 0,
    XML_MEMORY = -1,
    XML_UNEXPECTED_TAG_END = -2,
    XML_SYNTAX = -3,
    XML_UNEXPECTED_END_OF_FILE = -4,
    XML_TEXT_OUTSIDE_NODE = -5,
    XML_UNEXPECTED_NODE_END = -6,
};

struct XmlNode {
    uint32_t marker = kXmlNodeMarker;
    XmlKind kind = XmlKind::Text;
    std::string tag;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;           // the node's own text, entities expanded
    std::vector<int> children;  // indices into the document's node array
};

struct XmlDocument {
    uint32_t marker = 0;  // kXmlNodeMarker once initialised
    std::string file_name;
    std::vector<XmlNode> nodes;
    int root = -1;
};

// Where and why a parse stopped.
struct XmlParseResult {
    int code = XML_OK;
    int line = 1;
    bool cdata_unmatched = false;  // a CDATA section without its end
    std::string misplaced;         // a markup kind the reader cannot place
};

void xml_document_init(XmlDocument *doc);
// Parses text into doc (its nodes replaced); on error the nodes are dropped.
XmlParseResult xml_parse(XmlDocument *doc, std::string_view text);
// The reader's name of a code ("MEMORY", "SYNTAX"... "UNKNOWN").
const char *xml_error_name(int code);

// The text of a node: its own text, else its text and CDATA children joined.
std::string xml_node_text(const XmlDocument &doc, int node);
// Indices of the direct element children of node with the tag.
std::vector<int> xml_children_named(const XmlDocument &doc, int node, std::string_view tag);
// The attribute's value, or NULL.
const std::string *xml_attribute(const XmlNode &node, std::string_view name);
