#include "lwm2m/core/xml/xml_reader.h"

#include <new>

namespace {

constexpr const char *kErrorNames[] = {"MEMORY",
                                       "UNEXPECTED_TAG_END",
                                       "SYNTAX",
                                       "UNEXPECTED_END_OF_FILE",
                                       "TEXT_OUTSIDE_NODE",
                                       "UNEXPECTED_NODE_END"};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_name_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == ':' || c == '-' || c == '.';
}

void append_utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// A numeric reference body ("#65", "#x41"): the code point, or -1.
long numeric_reference(std::string_view body) {
    if (body.size() < 2 || body[0] != '#') return -1;
    int base = 10;
    size_t k = 1;
    if (body[1] == 'x' || body[1] == 'X') {
        base = 16;
        k = 2;
    }
    if (k >= body.size()) return -1;
    long value = 0;
    for (; k < body.size(); k++) {
        char c = body[k];
        int d = (c >= '0' && c <= '9')                 ? c - '0'
                : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                       : -1;
        if (d < 0) return -1;
        value = value * base + d;
        if (value > 0x10FFFF) return -1;
    }
    return value == 0 ? -1 : value;
}

// Expands the five predefined entities and numeric references.
std::string expand(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    size_t k = 0;
    while (k < raw.size()) {
        size_t amp = raw.find('&', k);
        if (amp == std::string_view::npos) {
            out.append(raw.substr(k));
            break;
        }
        out.append(raw.substr(k, amp - k));
        size_t semi = raw.find(';', amp + 1);
        std::string_view body =
            semi == std::string_view::npos ? std::string_view() : raw.substr(amp + 1, semi - amp - 1);
        static constexpr std::pair<std::string_view, char> kNamed[] = {
            {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
        bool done = false;
        for (auto &[name, c] : kNamed)
            if (body == name) {
                out += c;
                done = true;
            }
        if (!done) {
            long cp = numeric_reference(body);
            if (cp > 0) {
                append_utf8(out, uint32_t(cp));
                done = true;
            }
        }
        if (done) {
            k = semi + 1;
        } else {
            out += '&';
            k = amp + 1;
        }
    }
    return out;
}

class Parser {
   public:
    Parser(XmlDocument *doc, std::string_view text) : doc_(doc), in_(text) {}
    XmlParseResult run();

   private:
    int add(XmlKind kind) {
        doc_->nodes.emplace_back();
        doc_->nodes.back().kind = kind;
        int index = int(doc_->nodes.size() - 1);
        if (!open_.empty()) {
            XmlNode &parent = doc_->nodes[size_t(open_.back())];
            parent.children.push_back(index);
            parent.kind = XmlKind::Father;
        }
        return index;
    }
    bool starts(std::string_view s) const { return in_.substr(pos_, s.size()) == s; }
    // Moves past the next occurrence of end; false at the end of input.
    bool skip_past(std::string_view end, std::string_view *body) {
        size_t at = in_.find(end, pos_);
        if (at == std::string_view::npos) return false;
        if (body) *body = in_.substr(pos_, at - pos_);
        count_lines(at + end.size());
        return true;
    }
    void count_lines(size_t to) {
        for (size_t k = pos_; k < to; k++)
            if (in_[k] == '\n') result_.line++;
        pos_ = to;
    }
    void skip_spaces() {
        size_t k = pos_;
        while (k < in_.size() && is_space(in_[k])) k++;
        count_lines(k);
    }
    std::string_view name() {
        size_t start = pos_;
        while (pos_ < in_.size() && is_name_char(in_[pos_])) pos_++;
        return in_.substr(start, pos_ - start);
    }
    int text();
    int markup();
    int doctype();
    int element_start();
    int element_end();

    XmlDocument *doc_;
    std::string_view in_;
    size_t pos_ = 0;
    std::vector<int> open_;
    XmlParseResult result_;
};

int Parser::text() {
    size_t lt = in_.find('<', pos_);
    if (lt == std::string_view::npos) lt = in_.size();
    std::string_view raw = in_.substr(pos_, lt - pos_);
    bool blank = true;
    for (char c : raw) blank = blank && is_space(c);
    if (open_.empty()) {
        if (!blank) return XML_TEXT_OUTSIDE_NODE;
        count_lines(lt);
        return XML_OK;
    }
    count_lines(lt);
    if (blank) {
        // Layout between elements; kept only as the text of an element
        // that turns out to hold nothing else.
        doc_->nodes[size_t(open_.back())].text.append(raw);
        return XML_OK;
    }
    int node = add(XmlKind::Text);
    doc_->nodes[size_t(node)].text = expand(raw);
    return XML_OK;
}

int Parser::doctype() {
    // Skipped whole, with an internal subset in brackets.
    int depth = 0;
    size_t k = pos_;
    for (; k < in_.size(); k++) {
        char c = in_[k];
        if (c == '[') depth++;
        if (c == ']') depth--;
        if (c == '"' || c == '\'') {
            size_t q = in_.find(c, k + 1);
            if (q == std::string_view::npos) break;
            k = q;
        }
        if (c == '>' && depth <= 0) {
            count_lines(k + 1);
            return XML_OK;
        }
    }
    count_lines(in_.size());
    return XML_UNEXPECTED_END_OF_FILE;
}

int Parser::markup() {
    std::string_view body;
    if (starts("<!--")) {
        pos_ += 4;
        if (!skip_past("-->", &body)) return XML_UNEXPECTED_END_OF_FILE;
        if (!open_.empty()) doc_->nodes[size_t(add(XmlKind::Comment))].text = body;
        return XML_OK;
    }
    if (starts("<![CDATA[")) {
        if (open_.empty()) return XML_TEXT_OUTSIDE_NODE;
        pos_ += 9;
        if (!skip_past("]]>", &body)) {
            result_.cdata_unmatched = true;
            return XML_UNEXPECTED_END_OF_FILE;
        }
        doc_->nodes[size_t(add(XmlKind::Cdata))].text = body;
        return XML_OK;
    }
    if (starts("<!DOCTYPE")) {
        if (!open_.empty() || doc_->root >= 0) return XML_SYNTAX;
        return doctype();
    }
    if (starts("<?")) {
        pos_ += 2;
        if (!skip_past("?>", &body)) return XML_UNEXPECTED_END_OF_FILE;
        if (!open_.empty()) doc_->nodes[size_t(add(XmlKind::ProcessingInstruction))].text = body;
        return XML_OK;
    }
    if (starts("</")) return element_end();
    if (starts("<!")) {
        size_t end = in_.find_first_of(" \t\r\n>", pos_);
        result_.misplaced = std::string(in_.substr(pos_, end == std::string_view::npos ? 16 : end - pos_));
        if (result_.misplaced.size() > 32) result_.misplaced.resize(32);
        return XML_SYNTAX;
    }
    return element_start();
}

int Parser::element_start() {
    if (open_.empty() && doc_->root >= 0) return XML_SYNTAX;  // a second root
    pos_++;
    std::string_view tag = name();
    if (tag.empty()) return XML_SYNTAX;
    int node = add(XmlKind::Father);
    doc_->nodes[size_t(node)].tag = tag;
    for (;;) {
        skip_spaces();
        if (pos_ >= in_.size()) return XML_UNEXPECTED_END_OF_FILE;
        if (in_[pos_] == '>') {
            pos_++;
            break;
        }
        if (starts("/>")) {
            pos_ += 2;
            doc_->nodes[size_t(node)].kind = XmlKind::SelfClosing;
            if (open_.empty()) doc_->root = node;
            return XML_OK;
        }
        std::string_view attr = name();
        if (attr.empty()) return XML_SYNTAX;
        skip_spaces();
        if (pos_ >= in_.size()) return XML_UNEXPECTED_END_OF_FILE;
        if (in_[pos_] != '=') return XML_SYNTAX;
        pos_++;
        skip_spaces();
        if (pos_ >= in_.size()) return XML_UNEXPECTED_END_OF_FILE;
        char quote = in_[pos_];
        if (quote != '"' && quote != '\'') return XML_SYNTAX;
        pos_++;
        std::string_view value;
        if (!skip_past(std::string_view(&quote, 1), &value)) return XML_UNEXPECTED_END_OF_FILE;
        if (value.find('<') != std::string_view::npos) return XML_SYNTAX;
        doc_->nodes[size_t(node)].attributes.emplace_back(std::string(attr), expand(value));
    }
    XmlNode &n = doc_->nodes[size_t(node)];
    n.kind = XmlKind::SelfClosing;  // a father once it gets a child
    if (open_.empty()) doc_->root = node;
    open_.push_back(node);
    return XML_OK;
}

int Parser::element_end() {
    pos_ += 2;
    std::string_view tag = name();
    skip_spaces();
    if (pos_ >= in_.size()) return XML_UNEXPECTED_END_OF_FILE;
    if (in_[pos_] != '>') return XML_SYNTAX;
    pos_++;
    if (open_.empty()) return XML_UNEXPECTED_TAG_END;
    XmlNode &n = doc_->nodes[size_t(open_.back())];
    if (n.tag != tag) return XML_UNEXPECTED_NODE_END;
    if (n.kind == XmlKind::Father) {
        bool only_text = true;
        for (int c : n.children) only_text = only_text && doc_->nodes[size_t(c)].kind == XmlKind::Text;
        if (only_text && n.children.size() == 1) {
            // Plain content: the element holds its text itself.
            n.text = doc_->nodes[size_t(n.children[0])].text;
            n.children.clear();
            n.kind = XmlKind::SelfClosing;
        } else {
            n.text.clear();
        }
    } else {
        n.text = expand(n.text);  // layout only: kept as written
    }
    open_.pop_back();
    return XML_OK;
}

XmlParseResult Parser::run() {
    while (pos_ < in_.size()) {
        int rc = in_[pos_] == '<' ? markup() : text();
        if (rc != XML_OK) {
            result_.code = rc;
            return result_;
        }
    }
    if (!open_.empty() || doc_->root < 0) result_.code = XML_UNEXPECTED_END_OF_FILE;
    return result_;
}

}  // namespace

void xml_document_init(XmlDocument *doc) {
    doc->marker = kXmlNodeMarker;
    doc->nodes.clear();
    doc->root = -1;
}

XmlParseResult xml_parse(XmlDocument *doc, std::string_view text) {
    XmlParseResult result;
    doc->nodes.clear();
    doc->root = -1;
    try {
        result = Parser(doc, text).run();
    } catch (const std::bad_alloc &) {
        result.code = XML_MEMORY;
    }
    if (result.code != XML_OK) {
        doc->nodes.clear();
        doc->nodes.shrink_to_fit();
        doc->root = -1;
    }
    return result;
}

const char *xml_error_name(int code) {
    if (code < 0 && code >= -6) return kErrorNames[-code - 1];
    return "UNKNOWN";
}

std::string xml_node_text(const XmlDocument &doc, int node) {
    const XmlNode &n = doc.nodes[size_t(node)];
    if (n.children.empty()) return n.text;
    std::string out;
    for (int c : n.children) {
        const XmlNode &child = doc.nodes[size_t(c)];
        if (child.kind == XmlKind::Text || child.kind == XmlKind::Cdata) out += child.text;
    }
    return out;
}

std::vector<int> xml_children_named(const XmlDocument &doc, int node, std::string_view tag) {
    std::vector<int> out;
    for (int c : doc.nodes[size_t(node)].children) {
        const XmlNode &child = doc.nodes[size_t(c)];
        if ((child.kind == XmlKind::Father || child.kind == XmlKind::SelfClosing) && child.tag == tag)
            out.push_back(c);
    }
    return out;
}

const std::string *xml_attribute(const XmlNode &node, std::string_view name) {
    for (auto &[n, v] : node.attributes)
        if (n == name) return &v;
    return nullptr;
}
