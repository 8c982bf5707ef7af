#include "lwm2m/core/request/lwm2m_links.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/model/client_links.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/request/lwm2m_acl.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "lwm2m/core/request/lwm2m_request.h"
#include "ovra/ovra_os.h"

namespace {

constexpr Lwm2mAttributeCharacteristics kAttributes[] = {
    {AttributePmin, "Minimum Period", "pmin", ResourceTypeEnum_TypeInteger},
    {AttributePmax, "Maximum Period", "pmax", ResourceTypeEnum_TypeInteger},
    {AttributeGt, "Greater Than", "gt", ResourceTypeEnum_TypeFloat},
    {AttributeLt, "Less Than", "lt", ResourceTypeEnum_TypeFloat},
    {AttributeSt, "Step", "st", ResourceTypeEnum_TypeFloat},
};

// A heap copy of a text for the caller; 999 when memory is short.
int hand_out(const std::string &s, char **text, int *length) {
    *text = static_cast<char *>(ovra_os_malloc(s.size() + 1));
    if (*text == nullptr) return 999;
    memcpy(*text, s.c_str(), s.size() + 1);
    if (length) *length = int(s.size());
    return 200;
}

bool bad_out(char **text) {
    return text == nullptr || *text != nullptr;
}

std::string float_text(double v) {
    char b[64];
    snprintf(b, sizeof b, "%f", v);
    std::string s = b;
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

// The link of one path with its attributes, into s; 200 or an error code.
int link_of(Lwm2mCoreContext *core, int ssid, int o, int i, int r, bool inherit, std::string &s) {
    if (core == nullptr || core->definitions == nullptr || ssid < 0) return 400;
    if (!Lwm2mCore_Exists(core, o, -1, -1, -1)) return 404;
    Lwm2mAttributeEntry acc{};
    char b[64];
    if (i < 0) {
        Lwm2mCore_MergeAttributes(&acc, Lwm2mCore_GetPathEntry(core, ssid, o, -1, -1));
        snprintf(b, sizeof b, "</%d>", o);
    } else if (r < 0) {
        if (inherit) Lwm2mCore_MergeAttributes(&acc, Lwm2mCore_GetPathEntry(core, ssid, o, -1, -1));
        Lwm2mCore_MergeAttributes(&acc, Lwm2mCore_GetPathEntry(core, ssid, o, i, -1));
        snprintf(b, sizeof b, "</%d/%d>", o, i);
    } else {
        if (inherit) {
            Lwm2mCore_MergeAttributes(&acc, Lwm2mCore_GetPathEntry(core, ssid, o, -1, -1));
            Lwm2mCore_MergeAttributes(&acc, Lwm2mCore_GetPathEntry(core, ssid, o, i, -1));
        }
        Lwm2mCore_MergeAttributes(&acc, Lwm2mCore_GetPathEntry(core, ssid, o, i, r));
        ResourceDefinition *def = Definition_LookupResourceDefinition(core->definitions, o, r);
        if (def == nullptr) return 404;
        snprintf(b, sizeof b, "</%d/%d/%d>", o, i, r);
        s += b;
        if (Definition_IsMultiValued(def)) {
            snprintf(b, sizeof b, ";dim=%d", Lwm2mCore_GetNumResourceInstances(core, o, i, r));
            s += b;
        }
        b[0] = '\0';
    }
    s += b;
    for (int t = 0; t < AttributeCount; t++) {
        if (!acc.set[t]) continue;
        const Lwm2mAttributeCharacteristics *c = Lwm2mAttribute_FindByType(t);
        if (c->value_kind == ResourceTypeEnum_TypeInteger) {
            snprintf(b, sizeof b, ";%s=%d", c->short_name, t == AttributePmin ? acc.pmin : acc.pmax);
            s += b;
        } else {
            double v = t == AttributeGt ? acc.gt : t == AttributeLt ? acc.lt : acc.st;
            s += ";" + std::string(c->short_name) + "=" + float_text(v);
        }
    }
    return 200;
}

// The agent keeps what a server wrote, for the observations a restarted
// client takes up again.
void store_attributes(Lwm2mCoreContext *core, const Lwm2mAttributeRecord &rec) {
    Lwm2mAttributeInfo info{rec.short_server_id,
                            {rec.object_id, rec.instance_id, rec.resource_id, rec.resource_instance_id},
                            uint32_t(rec.pmin),
                            uint32_t(rec.pmax),
                            rec.gt,
                            rec.lt,
                            rec.st,
                            {}};
    memcpy(info.set, rec.set, sizeof info.set);
    int rc = lwm2m_agent_services()->store_attributes(lwm2m_client_links()->agent_index(core), &info);
    if (rc != 0 && rc != -3) LWM2M_ERROR("Attributes persistency failed. RES %d", rc);
}

bool ids_ok(int o, int i, int r) {
    return o >= 0 && o < 65535 && i < 65535 && r < 65535;
}

}  // namespace

const Lwm2mAttributeCharacteristics *Lwm2mAttribute_FindByName(const char *short_name) {
    if (short_name == nullptr) return nullptr;
    for (const auto &a : kAttributes)
        if (strcmp(a.short_name, short_name) == 0) return &a;
    return nullptr;
}

const Lwm2mAttributeCharacteristics *Lwm2mAttribute_FindByType(int type) {
    for (const auto &a : kAttributes)
        if (a.type == type) return &a;
    return nullptr;
}

Lwm2mAttributeList *Lwm2mAttributeList_New(void) {
    auto *l = static_cast<Lwm2mAttributeList *>(ovra_os_malloc(sizeof(Lwm2mAttributeList)));
    if (l) Lwm2mList_Init(&l->entries);
    return l;
}

void Lwm2mAttributeList_Delete(Lwm2mAttributeList *list) {
    if (list == nullptr) return;
    while (!Lwm2mList_IsEmpty(&list->entries)) {
        Lwm2mList *p = list->entries.next;
        Lwm2mList_Remove(p);
        ovra_os_free(p);
    }
    ovra_os_free(list);
}

Lwm2mAttributeEntry *Lwm2mCore_FindOrAddPathEntry(Lwm2mAttributeList *list, int ssid, int o, int i, int r) {
    if (list == nullptr) return nullptr;
    for (Lwm2mList *p = list->entries.next; p != &list->entries; p = p->next) {
        auto *e = Lwm2mList_As<Lwm2mAttributeEntry>(p);
        if (e->short_server_id == ssid && e->object_id == o && e->instance_id == i && e->resource_id == r)
            return e;
    }
    auto *e = static_cast<Lwm2mAttributeEntry *>(ovra_os_calloc(sizeof(Lwm2mAttributeEntry)));
    if (e == nullptr) return nullptr;
    e->short_server_id = ssid;
    e->object_id = o;
    e->instance_id = i;
    e->resource_id = r;
    Lwm2mList_Append(&list->entries, &e->link);
    return e;
}

Lwm2mAttributeEntry *Lwm2mCore_GetPathEntry(Lwm2mCoreContext *core, int ssid, int o, int i, int r) {
    return core ? Lwm2mCore_FindOrAddPathEntry(core->attributes, ssid, o, i, r) : nullptr;
}

bool Lwm2mCore_IsFlagSet(int type, const Lwm2mAttributeEntry *entry) {
    return entry != nullptr && type >= 0 && type < AttributeCount && entry->set[type] != 0;
}

const Lwm2mAttributeEntry *Lwm2mAttributes_FirstSet(int type, const Lwm2mAttributeEntry *resource,
                                                    const Lwm2mAttributeEntry *instance,
                                                    const Lwm2mAttributeEntry *object) {
    for (const Lwm2mAttributeEntry *e : {resource, instance, object})
        if (Lwm2mCore_IsFlagSet(type, e)) return e;
    return nullptr;
}

int Lwm2mCore_MergeAttributes(Lwm2mAttributeEntry *acc, const Lwm2mAttributeEntry *entry) {
    if (acc == nullptr) return 400;
    if (entry == nullptr) return 200;
    for (int t = 0; t < AttributeCount; t++) {
        if (!entry->set[t]) continue;
        acc->set[t] = 1;
        switch (t) {
            case AttributePmin:
                acc->pmin = entry->pmin;
                break;
            case AttributePmax:
                acc->pmax = entry->pmax;
                break;
            case AttributeGt:
                acc->gt = entry->gt;
                break;
            case AttributeLt:
                acc->lt = entry->lt;
                break;
            default:
                acc->st = entry->st;
                break;
        }
    }
    return 200;
}

int Lwm2mCore_UpdateAttributes(Lwm2mCoreContext *core, const Lwm2mAttributeRecord *rec) {
    if (core == nullptr || rec == nullptr) {
        LWM2M_ERROR("Update attribute failed. BAD ARGS");
        return -2;
    }
    auto id = [](uint16_t v) { return v == 65535 ? -1 : int(v); };
    Lwm2mAttributeEntry *entry = Lwm2mCore_GetPathEntry(core, rec->short_server_id, id(rec->object_id),
                                                        id(rec->instance_id), id(rec->resource_id));
    if (entry == nullptr) {
        LWM2M_ERROR("Update attribute failed. DATA NOT FOUND");
        return -1;
    }
    Lwm2mAttributeEntry copy = *entry;
    copy.pmin = rec->pmin;
    copy.pmax = rec->pmax;
    copy.gt = float(rec->gt);
    copy.lt = float(rec->lt);
    copy.st = float(rec->st);
    memcpy(copy.set, rec->set, sizeof copy.set);
    int dmin = 0, dmax = 60;
    if (lwm2m_client_links()->server_default_periods(core, rec->short_server_id, &dmin, &dmax) != 0) {
        dmin = 0;
        dmax = 60;
    }
    int lo = copy.set[AttributePmin] ? copy.pmin : dmin;
    int hi = copy.set[AttributePmax] ? copy.pmax : dmax;
    if (hi != 0 && hi != -1 && lo > hi) {
        LWM2M_ERROR("Attempt to set maximum period to less than minimum period");
        return -101;
    }
    if (copy.set[AttributeGt] && copy.set[AttributeLt] && !(copy.lt < copy.gt)) {
        LWM2M_ERROR("The difference between minimum and maximum threshold is invalid");
        return -101;
    }
    if (copy.set[AttributeGt] && copy.set[AttributeLt] && copy.set[AttributeSt] &&
        !(double(copy.lt) + 2 * double(copy.st) < double(copy.gt))) {
        LWM2M_ERROR("The difference between LT and GT threshold is less than twice the STP attribute");
        return -101;
    }
    copy.link = entry->link;
    *entry = copy;
    return 0;
}

void Lwm2mCore_HandleWriteAttributes(Lwm2mCoreContext *core, const void *address, const char *path,
                                     const char *query, int *response_length, int *response_code) {
    if (response_code == nullptr) return;
    if (response_length) *response_length = 0;
    if (core == nullptr || path == nullptr || query == nullptr || response_length == nullptr) {
        *response_code = 400;
        return;
    }
    int count, o, i, r;
    if (!Lwm2mCore_ParseRequestPath(path, &count, &o, &i, &r)) {
        *response_code = 400;
        return;
    }
    const Lwm2mClientLinks *links = lwm2m_client_links();
    int requester = links->requester_kind(core, address);
    int ssid = links->short_server_id(core, address);
    if (requester == Lwm2mRequester_Server) {
        int acl = Lwm2mAcl_CheckAccess(core, ssid, AclRight_Read, o, i);
        if (acl != 200) {
            *response_code = acl;
            return;
        }
    }
    Lwm2mAttributeRecord rec{};
    rec.short_server_id = ssid >= 0 && ssid <= 65535 ? uint16_t(ssid) : 65535;
    rec.object_id = uint16_t(o < 0 ? 65535 : o);
    rec.instance_id = uint16_t(i < 0 ? 65535 : i);
    rec.resource_id = uint16_t(r < 0 ? 65535 : r);
    rec.resource_instance_id = 65535;
    const uint16_t uri[4] = {rec.object_id, rec.instance_id, rec.resource_id, 65535};
    // The bootstrap server has no short server id of its own: refused.
    if (ssid < 1 || ssid > 65535) LWM2M_WARN("Received an invalid server identifier: %u", unsigned(ssid));
    if (!zavel_lwm2m_utils_uri_is_valid(uri) || count == 0 || ssid < 1 || ssid > 65535) {
        LWM2M_ERROR("Write attributes cannot be set. Invalid URI %s", path);
        *response_code = 400;
        return;
    }
    if (count == 3) {
        ResourceDefinition *def = Definition_LookupResourceDefinition(core->definitions, o, r);
        if (def && (def->operations & Operations_E)) {
            LWM2M_ERROR("Write attributes cannot be set on an executable resource: %s", path);
            *response_code = 405;
            return;
        }
        if (def && (def->operations & Operations_W) && !(def->operations & Operations_R)) {
            LWM2M_ERROR("Write attributes cannot be set on a write only resource: %s", path);
            *response_code = 405;
            return;
        }
    }
    Lwm2mAttributeEntry *entry =
        Lwm2mCore_Exists(core, o, i, r, -1) ? Lwm2mCore_GetPathEntry(core, ssid, o, i, r) : nullptr;
    if (entry == nullptr) {
        *response_code = 404;
        return;
    }
    int n = 0;
    Lwm2mQueryPair *pairs = Lwm2mCore_SplitUpQuery(query, &n);
    if (pairs == nullptr) {
        *response_code = 400;
        return;
    }
    rec.pmin = entry->pmin;
    rec.pmax = entry->pmax;
    rec.gt = entry->gt;
    rec.lt = entry->lt;
    rec.st = entry->st;
    memcpy(rec.set, entry->set, sizeof rec.set);
    int code = 204;
    for (int k = 0; k < n && code == 204; k++) {
        if (pairs[k].key == nullptr || pairs[k].key[0] == '\0') continue;
        const Lwm2mAttributeCharacteristics *c = Lwm2mAttribute_FindByName(pairs[k].key);
        if (c == nullptr) {
            LWM2M_ERROR("No write attribute matches query key: %s", pairs[k].key);
            code = 400;
            break;
        }
        const char *value = pairs[k].value;
        if (value == nullptr) {
            rec.set[c->type] = 0;
            if (c->type == AttributePmin) rec.pmin = 0;
            if (c->type == AttributePmax) rec.pmax = 0;
            continue;
        }
        if (c->value_kind == ResourceTypeEnum_TypeInteger) {
            int v;
            if (sscanf(value, "%24d", &v) != 1 || v < 0) {
                LWM2M_ERROR("Failed to parse integer value %s for write attribute: %s", value, pairs[k].key);
                code = 400;
                break;
            }
            (c->type == AttributePmin ? rec.pmin : rec.pmax) = v;
        } else {
            float v;
            if (sscanf(value, "%24f", &v) != 1) {
                LWM2M_ERROR("Failed to parse float value %s for write attribute: %s", value, pairs[k].key);
                code = 400;
                break;
            }
            (c->type == AttributeGt ? rec.gt : c->type == AttributeLt ? rec.lt : rec.st) = v;
        }
        rec.set[c->type] = 1;
    }
    Lwm2mCore_FreeQuery(pairs, n);
    if (code == 204) {
        int rc = Lwm2mCore_UpdateAttributes(core, &rec);
        if (rc != 0) {
            LWM2M_ERROR("Failed update attributes info for /%d/%d/%d (%d). ERR %d", o, i, r, ssid, rc);
            code = rc == -101 ? 400 : 500;
        } else {
            store_attributes(core, rec);
        }
    }
    *response_code = code;
}

int Lwm2mCore_GetCoreLinkWithAttributes(Lwm2mCoreContext *core, int ssid, int o, int i, int r, char **text,
                                        int *length, bool inherit) {
    if (bad_out(text) || !ids_ok(o, i, r)) return 400;
    std::string s;
    int rc = link_of(core, ssid, o, i, r, inherit, s);
    return rc == 200 ? hand_out(s, text, length) : rc;
}

int Lwm2mCore_DiscoverObject(Lwm2mCoreContext *core, int ssid, int o, char **text, int *length) {
    if (bad_out(text) || !ids_ok(o, -1, -1)) return 400;
    if (o == 0) return 401;
    std::string s;
    int rc = link_of(core, ssid, o, -1, -1, false, s);
    if (rc != 200) return rc;
    Lwm2mObjectTreeCursor c{o, -1, -1, -1};
    for (int i = Lwm2mObjectTree_GetNextObjectInstanceID(&core->object_tree, &c); i >= 0;
         i = Lwm2mObjectTree_GetNextObjectInstanceID(&core->object_tree, &c)) {
        s += ",</" + std::to_string(o) + "/" + std::to_string(i) + ">";
        Lwm2mObjectTreeCursor rc2{o, i, -1, -1};
        for (int r = Lwm2mObjectTree_GetNextResourceID(&core->object_tree, &rc2); r >= 0;
             r = Lwm2mObjectTree_GetNextResourceID(&core->object_tree, &rc2))
            s += ",</" + std::to_string(o) + "/" + std::to_string(i) + "/" + std::to_string(r) + ">";
    }
    return hand_out(s, text, length);
}

int Lwm2mCore_DiscoverObjectInstance(Lwm2mCoreContext *core, int ssid, int o, int i, char **text,
                                     int *length) {
    if (bad_out(text) || !ids_ok(o, i, -1) || i < 0) return 400;
    if (o == 0) return 401;
    if (!Lwm2mCore_Exists(core, o, i, -1, -1)) return 404;
    std::string s;
    int rc = link_of(core, ssid, o, i, -1, false, s);
    if (rc != 200) return rc;
    Lwm2mObjectTreeCursor c{o, i, -1, -1};
    for (int r = Lwm2mObjectTree_GetNextResourceID(&core->object_tree, &c); r >= 0;
         r = Lwm2mObjectTree_GetNextResourceID(&core->object_tree, &c)) {
        s += ",";
        rc = link_of(core, ssid, o, i, r, false, s);
        if (rc != 200) return rc;
    }
    return hand_out(s, text, length);
}

int Lwm2mCore_DiscoverResource(Lwm2mCoreContext *core, int ssid, int o, int i, int r, char **text,
                               int *length) {
    if (bad_out(text) || !ids_ok(o, i, r) || i < 0 || r < 0) return 400;
    if (o == 0) return 401;
    if (!Lwm2mCore_Exists(core, o, i, r, -1)) return 404;
    std::string s;
    int rc = link_of(core, ssid, o, i, r, true, s);
    return rc == 200 ? hand_out(s, text, length) : rc;
}

namespace {
int bootstrap_object(Lwm2mCoreContext *core, int o, std::string &s) {
    if (!Lwm2mCore_Exists(core, o, -1, -1, -1)) return 400;
    Lwm2mObjectTreeCursor c{o, -1, -1, -1};
    int i = Lwm2mObjectTree_GetNextObjectInstanceID(&core->object_tree, &c);
    if (i < 0) {
        s += (s.empty() ? "" : ",") + ("</" + std::to_string(o) + ">");
        return 200;
    }
    for (; i >= 0; i = Lwm2mObjectTree_GetNextObjectInstanceID(&core->object_tree, &c)) {
        if (!s.empty()) s += ",";
        s += "</" + std::to_string(o) + "/" + std::to_string(i) + ">";
        // Security and Server instances of a management server name it.
        int ssid = -1;
        if (o == 1 || o == 0) {
            int rid = o == 1 ? 0 : 10;
            const void *v = nullptr;
            int len = 0;
            bool bootstrap = false;
            if (o == 0 && Lwm2mCore_ReadResourceValue(core, 0, i, 1, 0, &v, &len) > 0)
                bootstrap = static_cast<const uint8_t *>(v)[0] != 0;
            // Store-kept integers have 8 bytes, the client's records 4.
            int n = bootstrap ? 0 : Lwm2mCore_ReadResourceValue(core, o, i, rid, 0, &v, &len);
            if (n == 8) {
                int64_t x;
                memcpy(&x, v, 8);
                ssid = int(x);
            } else if (n == 4) {
                int32_t x;
                memcpy(&x, v, 4);
                ssid = x;
            }
        }
        if (ssid >= 1 && ssid <= 65534) s += ";ssid=" + std::to_string(ssid);
    }
    return 200;
}
}  // namespace

int Lwm2mCore_BootstrapDiscoverObject(Lwm2mCoreContext *core, int o, char **text, int *length,
                                      const char *lead) {
    if (bad_out(text) || core == nullptr || !ids_ok(o, -1, -1)) return 400;
    std::string s = lead ? lead : "";
    int rc = bootstrap_object(core, o, s);
    return rc == 200 ? hand_out(s, text, length) : rc;
}

int Lwm2mCore_BootstrapDiscoverAll(Lwm2mCoreContext *core, char **text, int *length, const char *lead) {
    if (bad_out(text) || core == nullptr) return 400;
    std::string s = lead ? lead : "";
    for (int o = Definition_GetNextObjectType(core->definitions, -1); o >= 0;
         o = Definition_GetNextObjectType(core->definitions, o)) {
        if (!Lwm2mCore_Exists(core, o, -1, -1, -1)) {
            s += (s.empty() ? "" : ",") + ("</" + std::to_string(o) + ">");
            continue;
        }
        int rc = bootstrap_object(core, o, s);
        if (rc != 200) return rc;
    }
    return hand_out(s, text, length);
}
