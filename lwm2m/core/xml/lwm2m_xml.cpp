#include "lwm2m/core/xml/lwm2m_xml.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/xml/xml_reader.h"
#include "ovra/ovra_os.h"
#include "platform/efs/efs.h"

struct ovra_lwm2m_xml_s {
    uint32_t zero;
    const void *caller;
    uint16_t zero16;
    const void *caller2;
    ovra_lwm2m_xml_s *self;
};

namespace {

constexpr size_t kPathMax = 256;
constexpr size_t kFileNameMax = 255;

constexpr std::pair<const char *, uint8_t> kTypes[] = {
    {"String", OVRA_LWM2M_XML_TYPE_STRING},   {"Integer", OVRA_LWM2M_XML_TYPE_INTEGER},
    {"Float", OVRA_LWM2M_XML_TYPE_FLOAT},     {"Boolean", OVRA_LWM2M_XML_TYPE_BOOLEAN},
    {"Opaque", OVRA_LWM2M_XML_TYPE_OPAQUE},   {"Time", OVRA_LWM2M_XML_TYPE_TIME},
    {"Objlnk", OVRA_LWM2M_XML_TYPE_OBJLNK},   {"Unsigned Integer", OVRA_LWM2M_XML_TYPE_UNSIGNED_INTEGER},
    {"Corelnk", OVRA_LWM2M_XML_TYPE_CORELNK}, {"", OVRA_LWM2M_XML_TYPE_NONE},
};

constexpr std::pair<const char *, uint8_t> kOperations[] = {
    {"R", OVRA_LWM2M_XML_OP_R}, {"W", OVRA_LWM2M_XML_OP_W},   {"RW", OVRA_LWM2M_XML_OP_RW},
    {"E", OVRA_LWM2M_XML_OP_E}, {"", OVRA_LWM2M_XML_OP_NONE},
};

OVRA_LIST_HANDLE s_handles = nullptr;

void free_resource(void *item) {
    auto *r = static_cast<OVRA_LWM2M_XML_RESOURCE_T *>(item);
    if (!r) return;
    ovra_os_free(r->name);
    ovra_os_free(r->range);
    ovra_os_free(r->units);
    ovra_os_free(r->description);
    ovra_os_free(r);
}

OVRA_LIST_CALLBACKS s_resource_callbacks = {nullptr, free_resource};

bool handle_listed(OVRA_LWM2M_XML_HANDLE h) {
    return h && s_handles && ovra_FindItemInList(s_handles, h) >= 0;
}

char *heap_text(const std::string &text) {
    char *out = static_cast<char *>(ovra_os_malloc(text.size() + 1));
    if (!out) {
        LWM2M_ERROR("Error memory allocation of cstr_text");
        return nullptr;
    }
    memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// A whole decimal number of 0..65535, digits only.
bool read_id(const std::string &text, uint16_t *out) {
    if (text.empty() || text.size() > 5) return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > 65535) return false;
    *out = uint16_t(v);
    return true;
}

// "major.minor" as "%d%c%d"; false when fewer than three fields read.
bool read_version(const std::string &text, int *major, int *minor) {
    char sep = 0;
    return sscanf(text.c_str(), "%d%c%d", major, &sep, minor) == 3;
}

int read_file(XmlDocument *doc, const char *path) {
    if (doc->marker != kXmlNodeMarker) return -1;
    int fd = efs_open(path, EFS_O_RDONLY, 0);
    if (fd < 0) return -1;
    doc->file_name.assign(path, strnlen(path, kFileNameMax));
    struct efs_stat st {};
    int rc = -1;
    if (efs_fstat(fd, &st) == 0 && st.st_size >= 0) {
        size_t size = size_t(st.st_size);
        char *buffer = static_cast<char *>(ovra_os_malloc(size ? size : 1));
        if (!buffer) {
            LWM2M_ERROR("Could not allocate %d bytes to parse %s", int(size), path);
        } else {
            size_t got = 0;
            while (got < size) {
                long n = efs_read(fd, buffer + got, size - got);
                if (n <= 0) break;  // a file that shrank or fails: no endless loop
                got += size_t(n);
            }
            if (got == size) {
                XmlParseResult r = xml_parse(doc, std::string_view(buffer, size));
                if (r.cdata_unmatched) LWM2M_ERROR("Could not match CDATA delimiters");
                if (!r.misplaced.empty()) LWM2M_ERROR("WE SHOULD NOT BE HERE! - [%s]", r.misplaced.c_str());
                if (r.code != XML_OK && !doc->file_name.empty())
                    LWM2M_ERROR("%s:%d: An error was found (%s(%d)), loading aborted...",
                                doc->file_name.c_str(), r.line, xml_error_name(r.code), r.code);
                else if (r.code != XML_OK)
                    LWM2M_ERROR("line %d: An error was found (%s(%d)), loading aborted...", r.line,
                                xml_error_name(r.code), r.code);
                rc = r.code == XML_OK ? 0 : r.code;
            }
            ovra_os_free(buffer);
        }
    }
    efs_close(fd);
    return rc;
}

class Filler {
   public:
    Filler(const XmlDocument &doc, OVRA_LWM2M_XML_OBJECT_T *obj) : doc_(doc), obj_(obj) {}
    int object(uint8_t max_major, uint8_t max_minor);

   private:
    bool exactly_one(int parent, const char *tag, std::string *out);
    bool exactly_one_heap(int parent, const char *tag, char **out) {
        std::string text;
        return exactly_one(parent, tag, &text) && (*out = heap_text(text)) != nullptr;
    }
    void at_most_one(int parent, const char *tag, const char *fallback, std::string *out);
    bool versions(int object, uint8_t max_major, uint8_t max_minor);
    bool flags(int parent, const char *what, uint8_t *single, uint8_t *mandatory);
    bool resources(int object);
    bool item(int node, OVRA_LWM2M_XML_RESOURCE_T *r);

    const XmlDocument &doc_;
    OVRA_LWM2M_XML_OBJECT_T *obj_;
};

bool Filler::exactly_one(int parent, const char *tag, std::string *out) {
    std::vector<int> found = xml_children_named(doc_, parent, tag);
    if (found.empty()) {
        LWM2M_ERROR("Couldn't find node \"%s\"", tag);
        return false;
    }
    if (found.size() != 1) LWM2M_ERROR("There must be exactly one node \"%s\"", tag);
    *out = xml_node_text(doc_, found[0]);
    return true;
}

void Filler::at_most_one(int parent, const char *tag, const char *fallback, std::string *out) {
    std::vector<int> found = xml_children_named(doc_, parent, tag);
    if (found.size() > 1) LWM2M_ERROR("There must be at most one node \"%s\"", tag);
    *out = found.empty() ? std::string(fallback) : xml_node_text(doc_, found[0]);
}

bool Filler::versions(int object, uint8_t max_major, uint8_t max_minor) {
    std::string text;
    int major = 1, minor = 0;
    at_most_one(object, "LWM2MVersion", "1.0", &text);
    if (!text.empty() && !read_version(text, &major, &minor)) {
        LWM2M_WARN("Couldn't parse correctly node \"LWM2MVersion\" text");
        major = 1;
        minor = 0;
    }
    if (major > max_major || (major == max_major && minor > max_minor)) {
        LWM2M_ERROR("LwM2M version %d.%d is not supported by the caller", major, minor);
        return false;
    }
    if (major > 1 || (major == 1 && minor > 1) || major < 0 || minor < 0) {
        LWM2M_ERROR("LwM2M version %d.%d is not supported by the parser", major, minor);
        return false;
    }
    obj_->lwm2m_version[0] = uint8_t(major);
    obj_->lwm2m_version[1] = uint8_t(minor);

    at_most_one(object, "ObjectVersion", "0.0", &text);
    major = 1;
    minor = 0;
    if (!text.empty() &&
        (!read_version(text, &major, &minor) || major < 0 || major > 255 || minor < 0 || minor > 255)) {
        LWM2M_WARN("Couldn't parse correctly node \"ObjectVersion\" text");
        major = 0;
        minor = 0;
    }
    obj_->object_version[0] = uint8_t(major);
    obj_->object_version[1] = uint8_t(minor);
    return true;
}

// "MultipleInstances" and "Mandatory" of the object ("object instance") or
// of a resource ("this resource" / "resource instance").
bool Filler::flags(int parent, const char *what, uint8_t *single, uint8_t *mandatory) {
    bool of_object = strcmp(what, "object") == 0;
    std::string text;
    if (!exactly_one(parent, "MultipleInstances", &text)) return false;
    if (text != "Single" && text != "Multiple") {
        LWM2M_ERROR("Node \"MultipleInstances\" for %s has an invalid value (expected Single or Mutiple)",
                    of_object ? "object instance" : "this resource");
        return false;
    }
    *single = text == "Single";
    if (!exactly_one(parent, "Mandatory", &text)) return false;
    if (text != "Mandatory" && text != "Optional") {
        LWM2M_ERROR(
            "Node \"Mandatory\" for %s instance has an invalid value (expected Mandatory or Optional)",
            of_object ? "object" : "resource");
        return false;
    }
    *mandatory = text == "Mandatory";
    return true;
}

bool Filler::item(int node, OVRA_LWM2M_XML_RESOURCE_T *r) {
    const std::string *id = xml_attribute(doc_.nodes[size_t(node)], "ID");
    if (!id) {
        LWM2M_ERROR("Node \"Item\" does not contain the \"ID\" attribute");
        return false;
    }
    if (!read_id(*id, &r->resource_id)) {
        LWM2M_ERROR("Value of \"ID\" attribute is not correct");
        return false;
    }
    if (!exactly_one_heap(node, "Name", &r->name)) return false;
    std::string text;
    if (!exactly_one(node, "Operations", &text)) return false;
    r->operations = 0xFF;
    for (auto &[name, code] : kOperations)
        if (text == name) r->operations = code;
    if (r->operations == 0xFF) {
        r->operations = OVRA_LWM2M_XML_OP_NONE;
        LWM2M_ERROR("Couldn't recognize node \"Operations\" text");
        return false;
    }
    if (!flags(node, "resource", &r->single_instance, &r->mandatory)) return false;
    if (!exactly_one(node, "Type", &text)) return false;
    r->type = 0xFF;
    for (auto &[name, code] : kTypes)
        if (text == name) r->type = code;
    if (r->type == 0xFF) {
        r->type = OVRA_LWM2M_XML_TYPE_NONE;
        LWM2M_ERROR("Couldn't recognize node \"Type\" text");
    }
    bool v10 = obj_->lwm2m_version[0] == 1 && obj_->lwm2m_version[1] == 0;
    if (v10 && (r->type == OVRA_LWM2M_XML_TYPE_UNSIGNED_INTEGER || r->type == OVRA_LWM2M_XML_TYPE_CORELNK)) {
        LWM2M_ERROR(
            "Item ID %d: %s is supported from LWM2M ver. 1.1, but this object has Lwm2m version 1.0, or "
            "has no version",
            r->resource_id, r->type == OVRA_LWM2M_XML_TYPE_CORELNK ? "Corelnk" : "Unsigned Integer");
        return false;
    }
    return exactly_one_heap(node, "RangeEnumeration", &r->range) &&
           exactly_one_heap(node, "Units", &r->units) &&
           exactly_one_heap(node, "Description", &r->description);
}

bool Filler::resources(int object) {
    std::vector<int> found = xml_children_named(doc_, object, "Resources");
    if (found.empty()) {
        LWM2M_ERROR("Couldn't find node \"Resources\"");
        return false;
    }
    if (found.size() != 1) {
        LWM2M_ERROR("There must be exactly one node \"Resources\" for this object");
        return false;
    }
    if (ovra_list_item_count(obj_->resources) > 0 || obj_->resource_count) {
        LWM2M_ERROR("The object already contains resources");
        return false;
    }
    std::vector<int> items = xml_children_named(doc_, found[0], "Item");
    if (items.empty()) {
        LWM2M_ERROR("There must be at least one node \"Item\"");
        return false;
    }
    if (items.size() > 255) {  // the count is 8 bits wide
        LWM2M_ERROR("There must be at most 255 nodes \"Item\"");
        return false;
    }
    for (size_t k = 0; k < items.size(); k++) {
        auto *r = static_cast<OVRA_LWM2M_XML_RESOURCE_T *>(ovra_os_calloc(sizeof(OVRA_LWM2M_XML_RESOURCE_T)));
        bool ok = r != nullptr;
        if (!r) LWM2M_ERROR("Error allocating resource item");
        if (ok && !item(items[k], r)) {
            LWM2M_ERROR("Couldn't process occurrence %d of node \"Item\"", int(k));
            ok = false;
        }
        if (ok && ovra_AddItemIntoList(obj_->resources, r) < 0) {
            LWM2M_ERROR("Error inserting currentResource into list");
            ok = false;
        }
        if (!ok) {
            free_resource(r);
            while (ovra_list_item_count(obj_->resources) > 0) ovra_DeleteItemFromList(obj_->resources, 0);
            obj_->resource_count = 0;
            return false;
        }
        obj_->resource_count++;
    }
    return true;
}

int Filler::object(uint8_t max_major, uint8_t max_minor) {
    if (doc_.marker != kXmlNodeMarker || doc_.nodes.empty() || doc_.root < 0 ||
        size_t(doc_.root) >= doc_.nodes.size())
        return -1;
    const XmlNode &root = doc_.nodes[size_t(doc_.root)];
    if (root.kind != XmlKind::Father) {
        LWM2M_ERROR("Root node does not contain children");
        return 0;
    }
    if (root.tag != "LWM2M") LWM2M_ERROR("Root node must be \"LWM2M\"");
    std::vector<int> objects = xml_children_named(doc_, doc_.root, "Object");
    if (objects.empty()) {
        LWM2M_ERROR("Couldn't find %d occurrence(s) of node \"Object\"", 1);
        return 0;
    }
    if (objects.size() > 1) {
        LWM2M_ERROR("More than one object for each xml file is not supported");
        return 0;
    }
    int object = objects[0];
    const std::string *type = xml_attribute(doc_.nodes[size_t(object)], "ObjectType");
    if (!type) {
        LWM2M_ERROR("Node \"Object\" does not contain the \"ObjectType\" attribute");
        return 0;
    }
    if (*type != "MODefinition") {
        LWM2M_ERROR(
            "Attribute \"ObjectType\" of Node \"Object\"  is not recognized (Expected \"MODefinition\")");
        return 0;
    }
    std::string text;
    if (!exactly_one_heap(object, "Name", &obj_->name) ||
        !exactly_one_heap(object, "Description1", &obj_->description) ||
        !exactly_one(object, "ObjectID", &text))
        return 0;
    if (!read_id(text, &obj_->object_id)) {
        LWM2M_ERROR("Value of \"ObjectID\" node is not correct");
        return 0;
    }
    if (!versions(object, max_major, max_minor) || !exactly_one_heap(object, "ObjectURN", &obj_->urn) ||
        !flags(object, "object", &obj_->single_instance, &obj_->mandatory))
        return 0;
    if (!resources(object)) {
        LWM2M_ERROR("Couldn't process node \"Resources\"");
        return 0;
    }
    return exactly_one(object, "Description2", &text) ? 1 : 0;
}

void free_contents(OVRA_LWM2M_XML_OBJECT_T *obj) {
    ovra_os_free(obj->name);
    ovra_os_free(obj->description);
    ovra_os_free(obj->urn);
    obj->name = obj->description = obj->urn = nullptr;
    if (obj->resources && ovra_list_destroy(&obj->resources) != 0)
        LWM2M_ERROR("Error freeing memory of OVRA_LWM2M_XML_OBJECT_T* obj");
    obj->resources = nullptr;
    obj->resource_count = 0;
}

bool all_zero(const OVRA_LWM2M_XML_OBJECT_T *o) {
    return o->object_id == 0 && !o->name && !o->description && !o->urn && !o->lwm2m_version[0] &&
           !o->lwm2m_version[1] && !o->object_version[0] && !o->object_version[1] && !o->mandatory &&
           !o->single_instance && !o->resource_count && !o->resources;
}

}  // namespace

int ovra_lwm2m_xml_init(OVRA_LWM2M_XML_HANDLE *handle, const void *caller, const void *caller2) {
    if (!handle || !caller) return -1;
    auto *h = static_cast<ovra_lwm2m_xml_s *>(ovra_os_calloc(sizeof(ovra_lwm2m_xml_s)));
    *handle = nullptr;
    if (!h) return 0;
    h->caller = caller;
    h->caller2 = caller2;
    h->self = h;
    if (ovra_AddHandleIntoList(&s_handles, nullptr, h) != 1) {
        ovra_os_free(h);
        return 0;
    }
    *handle = h;
    return 1;
}

int ovra_lwm2m_xml_deinit(OVRA_LWM2M_XML_HANDLE handle) {
    if (!handle) return -1;
    if (!s_handles) return 0;
    ovra_list_lock(s_handles);
    int index = ovra_FindItemInList(s_handles, handle);
    int rc = 0;
    if (index >= 0 && ovra_DeleteItemFromList(s_handles, index) >= 0) rc = 1;
    ovra_list_unlock(s_handles);
    return rc;
}

int ovra_lwm2m_xml_load(OVRA_LWM2M_XML_HANDLE handle, OVRA_LWM2M_XML_OBJECT_T *obj, const char *path,
                        uint8_t max_major, uint8_t max_minor) {
    if (!obj || !path || !*path || strnlen(path, kPathMax + 1) > kPathMax) return 0;
    if (!all_zero(obj)) return -1;
    if (!strchr(path, '/')) return 0;
    if (!handle_listed(handle)) return -1;
    XmlDocument doc;
    xml_document_init(&doc);
    if (ovra_CreateHandleList(&obj->resources, OVRA_LIST_OWNS_ITEMS, &s_resource_callbacks) != 1) return 0;
    int rc = 0;
    if (read_file(&doc, path) != 0)
        LWM2M_ERROR("Error while loading %s", path);
    else
        rc = Filler(doc, obj).object(max_major, max_minor) == 1 ? 1 : 0;
    if (rc != 1) free_contents(obj);
    return rc;
}

int ovra_lwm2m_xml_free_object(OVRA_LWM2M_XML_HANDLE handle, OVRA_LWM2M_XML_OBJECT_T *obj) {
    if (!handle) return -1;
    if (!obj) return 0;
    free_contents(obj);
    return 1;
}
