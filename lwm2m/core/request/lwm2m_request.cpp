#include "lwm2m/core/request/lwm2m_request.h"

#include <stdio.h>
#include <string.h>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/coap/lwm2m_util.h"
#include "lwm2m/core/model/client_links.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/persist/lwm2m_persist.h"
#include "lwm2m/core/request/lwm2m_acl.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "lwm2m/core/request/lwm2m_links.h"
#include "lwm2m/core/serdes/lwm2m_serdes.h"
#include "lwm2m/core/serdes/lwm2m_tree_builder.h"
#include "ovra/ovra_os.h"

namespace {

constexpr int kBootstrapWriting = 4;
constexpr int kBootstrapped = 5;

int short_server_id(Lwm2mCoreContext *core, const void *address) {
    return lwm2m_client_links()->short_server_id(core, address);
}

// Access of a management server; others pass.
int access(Lwm2mCoreContext *core, int requester, const void *address, int operation, int o, int i) {
    if (requester != Lwm2mRequester_Server) return 200;
    return Lwm2mAcl_CheckAccess(core, short_server_id(core, address), operation, o, i);
}

}  // namespace

int Lwm2mCore_ParseOIR(const char *path, int *count, int *o, int *i, int *r, bool *valid) {
    if (path == nullptr || count == nullptr || o == nullptr || i == nullptr || r == nullptr ||
        valid == nullptr) {
        LWM2M_ERROR("Bad parameters");
        return -2;
    }
    *o = *i = *r = -1;
    int n = sscanf(path, "/%5d/%5d/%5d", o, i, r);
    if (n < 0) n = 0;
    *count = n;
    switch (n) {
        case 0:
            *valid = strcmp(path, "/") == 0;
            break;
        case 1:
            *valid = *o >= 0 && *o < 65536;
            break;
        case 2:
            *valid = *o >= 0 && *o < 65536 && *i >= 0 && *i < 65535;
            break;
        case 3:
            *valid = *o >= 0 && *o < 65536 && *i >= 0 && *i < 65535 && *r >= 0 && *r < 65536;
            break;
        default:
            LWM2M_ERROR("Invalid oir matches %d", n);
            *valid = false;
    }
    return 0;
}

bool Lwm2mCore_ParseRequestPath(const char *path, int *count, int *o, int *i, int *r) {
    bool valid = false;
    Lwm2mCore_ParseOIR(path, count, o, i, r, &valid);
    if (!valid) LWM2M_ERROR("Received invalid OIR");
    return valid;
}

int Lwm2mCore_DeletePath(Lwm2mCoreContext *core, int requester, int o, int i, int r, int ri, int internal) {
    if (core == nullptr) return 404;
    bool server = requester == Lwm2mRequester_Server;
    if (server && r >= 0 && !internal) return 405;
    if (o < 0) {
        if (requester != Lwm2mRequester_Bootstrap) return 401;
        for (int id = Definition_GetNextObjectType(core->definitions, -1); id >= 0;
             id = Definition_GetNextObjectType(core->definitions, id))
            Lwm2mCore_DeletePath(core, requester, id, -1, -1, -1, internal);
        return 202;
    }
    ObjectDefinition *def = Definition_LookupObjectDefinition(core->definitions, o);
    if (i < 0) {
        if (server) return 405;
        if (requester == Lwm2mRequester_Local) {
            Lwm2mObjectTreeCursor c{o, -1, -1, -1};
            for (int id = Lwm2mObjectTree_GetNextObjectInstanceID(&core->object_tree, &c); id >= 0;
                 id = Lwm2mObjectTree_GetNextObjectInstanceID(&core->object_tree, &c)) {
                int rc = Lwm2mCore_DeletePath(core, requester, o, id, -1, -1, internal);
                if (rc != 202) {
                    LWM2M_ERROR("Delete error: objectID %d, objectInstanceID %d", o, id);
                    return rc;
                }
            }
            return 202;
        }
        // The bootstrap server deletes every instance in turn.
        if (def == nullptr) {
            LWM2M_ERROR("No definitions for object ID %d\n", o);
            return 404;
        }
        Lwm2mObjectTreeCursor c{o, -1, -1, -1};
        for (int id = Lwm2mObjectTree_GetNextObjectInstanceID(&core->object_tree, &c); id >= 0;
             id = Lwm2mObjectTree_GetNextObjectInstanceID(&core->object_tree, &c))
            Lwm2mCore_DeletePath(core, requester, o, id, -1, -1, internal);
        return 202;
    }
    if (def == nullptr) {
        LWM2M_ERROR("No definitions for object ID %d\n", o);
        return 404;
    }
    if (server && !internal && r < 0 && !Definition_IsMultiInstance(def) && def->minimum_instances > 0)
        return 405;
    if (o == 3 && requester != Lwm2mRequester_Local && r < 0) return 405;
    if (server && r < 0) {
        if (Lwm2mCore_GetObjectNumInstances(core, o) <= def->minimum_instances) return 405;
        if (o == 0 || o == 1) return 401;
    }
    if (!Lwm2mCore_Exists(core, o, i, r, ri)) return 404;
    bool deleted;
    if (def->handlers.Delete != nullptr) {
        deleted = def->handlers.Delete(core, o, i, r, ri) == 0;
    } else if (def->handler != nullptr) {
        if (ri >= 0) {
            deleted = true;  // instances of a handler's resource live with the handler
        } else {
            int op = r < 0 ? Lwm2mOperation_DeleteObjectInstance : Lwm2mOperation_DeleteResource;
            int rc = def->handler(core->client, op, o, i, r, -1, nullptr, nullptr, nullptr);
            deleted = rc == 202;
            if (!deleted) LWM2M_ERROR("Delete failed, handler returned %d (expected %d)\n", rc, 202);
        }
    } else {
        return 404;
    }
    if (!deleted) return 404;
    Lwm2mObjectTree_Delete(&core->object_tree, o, i, r, ri);
    const Lwm2mClientLinks *links = lwm2m_client_links();
    if (ri < 0) links->observers_drop(core, o, i, r);
    if (r < 0 && requester != Lwm2mRequester_Bootstrap) links->request_update(core, 4);
    return 202;
}

namespace {

struct Response {
    int16_t *content_type;
    uint8_t *buffer;
    int *length;
    int *code;
    int capacity;
};

void get(Lwm2mCoreContext *core, int requester, const void *address, const char *path, int accept,
         Response &out, bool cancel);

void handle_get(Lwm2mCoreContext *core, int requester, const void *address, const char *path, int accept,
                Response &out, bool cancel) {
    get(core, requester, address, path, accept, out, cancel);
    if (*out.code != 200 && *out.code != 205 && *out.content_type == -1) *out.content_type = int16_t(accept);
}

void get(Lwm2mCoreContext *core, int requester, const void *address, const char *path, int accept,
         Response &out, bool cancel) {
    *out.content_type = -1;
    int count, o, i, r;
    if (!Lwm2mCore_ParseRequestPath(path, &count, &o, &i, &r)) {
        *out.code = 400;
        *out.length = 0;
        return;
    }
    if (cancel && count == 0) {
        *out.code = 404;
        *out.length = 0;
        return;
    }
    int state = core->bootstrap_state;
    if (count == 0 && !(requester == Lwm2mRequester_Bootstrap && state == kBootstrapWriting)) {
        *out.code = 400;
        *out.length = 0;
        return;
    }
    int acl = access(core, requester, address, AclRight_Read, o, i);
    if (accept == ContentType_LinkFormat && !cancel) {
        *out.content_type = ContentType_LinkFormat;
        *out.length = 0;
        char *text = nullptr;
        int length = 0;
        int rc;
        int agent = lwm2m_client_links()->agent_index(core);
        if (state == kBootstrapWriting) {
            if (requester != Lwm2mRequester_Bootstrap || agent != 2)
                rc = 405;
            else if (count == 0)
                rc = Lwm2mCore_BootstrapDiscoverAll(core, &text, &length, "lwm2m=\"1.0\"");
            else if (count == 1)
                rc = Lwm2mCore_BootstrapDiscoverObject(core, o, &text, &length, "lwm2m=\"1.0\"");
            else
                rc = 400;
        } else if (state == kBootstrapped) {
            int ssid = short_server_id(core, address);
            if (agent != 0 && agent != 2)
                rc = 405;
            else if (requester != Lwm2mRequester_Server || ssid < 0)
                rc = 405;
            else if (count == 0)
                rc = 400;
            else if (count == 1)
                rc = Lwm2mCore_DiscoverObject(core, ssid, o, &text, &length);
            else if (acl != 200)
                rc = acl;
            else if (count == 2)
                rc = Lwm2mCore_DiscoverObjectInstance(core, ssid, o, i, &text, &length);
            else
                rc = Lwm2mCore_DiscoverResource(core, ssid, o, i, r, &text, &length);
        } else {
            rc = 405;
        }
        if (rc == 200) {
            if (out.capacity >= length) {
                memcpy(out.buffer, text, size_t(length));
                *out.length = length;
                rc = 205;
            } else {
                rc = 500;
            }
        }
        ovra_os_free(text);
        *out.code = rc;
        return;
    }
    if (acl != 200) {
        *out.code = acl;
        *out.length = 0;
        *out.content_type = int16_t(accept);
        return;
    }
    if (cancel) lwm2m_client_links()->observers_drop(core, o, i, r);
    const int oir[3] = {o, i, r};
    Lwm2mTreeNode *tree = nullptr;
    int rc = Lwm2mTreeBuilder_Build(&tree, core, requester == Lwm2mRequester_Local ? 0 : 1, oir, count,
                                    TreeBuilderFilter_Readable);
    if (rc != 200) {
        Lwm2mTreeNode_Delete(tree);
        *out.code = rc;
        *out.length = 0;
        *out.content_type = int16_t(accept);
        return;
    }
    serdesContext *context = nullptr;
    if (Lwm2mSerdes_CreateContext(&context) != 0) LWM2M_ERROR("Failed to init serdesContext");
    Lwm2mSerdes_SetBaseTime(context, Lwm2mCore_GetMsFromEpochUTC());
    int n =
        Lwm2mCore_Serialise(tree, accept, oir, count, out.content_type, out.buffer, out.capacity, context);
    if (context && Lwm2mSerdes_FreeContext(context) != 0) LWM2M_ERROR("Failed to deinit serdesContext");
    Lwm2mTreeNode_Delete(tree);
    if (n < 0) {
        *out.code = 400;
        *out.length = 0;
    } else {
        *out.code = 205;
        *out.length = n;
    }
}

// The value tree of a request's payload at its path; false (logged, nothing
// kept) when it does not read. A path above the object levels carries none.
bool read_payload(Lwm2mCoreContext *core, int content_type, int o, int i, int r, int count,
                  const uint8_t *payload, int length, Lwm2mTreeNode **tree) {
    if (count < 1) return false;
    const int oir[3] = {o, i, r};
    if (Lwm2mCore_Deserialise(tree, content_type, core, oir, count, payload, length) >= 0) return true;
    LWM2M_ERROR("Failed to deserialise content type %d, len %d\n", content_type, length);
    Lwm2mTreeNode_Delete(*tree);
    *tree = nullptr;
    return false;
}

void handle_put(Lwm2mCoreContext *core, int requester, const void *address, const char *path,
                int content_type, const uint8_t *payload, int length, Response &out) {
    *out.length = 0;
    int count, o, i, r;
    if (!Lwm2mCore_ParseRequestPath(path, &count, &o, &i, &r)) {
        *out.code = 400;
        return;
    }
    bool bootstrap_write = requester == Lwm2mRequester_Bootstrap;
    if (bootstrap_write && core->bootstrap_state != kBootstrapWriting) {
        *out.code = 400;
        return;
    }
    int acl = access(core, requester, address, AclRight_Write, o, i);
    if (acl != 200) {
        *out.code = acl;
        return;
    }
    // PUT on a whole object is refused below, once its payload is read.
    Lwm2mTreeNode *tree = nullptr;
    if (!read_payload(core, content_type, o, i, r, count, payload, length, &tree)) {
        *out.code = 400;
        return;
    }
    int code;
    switch (Lwm2mTreeNode_GetType(tree)) {
        case Lwm2mTreeNodeType_Resource:
            code = Lwm2mCore_CheckResourceTree(core, requester, tree, o, i, false);
            if (code == 200 && !Lwm2mCore_Exists(core, o, i, r, -1) && !bootstrap_write) code = 404;
            if (code == 200) code = Lwm2mCore_WriteResourceTree(core, requester, tree, o, i, true);
            if (code == 204) {
                int stored = Lwm2mCore_SaveObjectInstance(core, o, i);
                if (stored != 0 && stored != -3) code = 500;
            }
            break;
        case Lwm2mTreeNodeType_ObjectInstance: {
            if (tree->id < 0) tree->id = i;
            code = Lwm2mCore_CheckInstanceTree(core, requester, tree, o, bootstrap_write);
            if (code == 200 && !bootstrap_write && !Lwm2mCore_Exists(core, o, i, -1, -1)) code = 404;
            int id;
            if (code == 200)
                code = Lwm2mCore_WriteInstanceTree(core, requester, tree, o, bootstrap_write, true, &id);
            break;
        }
        case Lwm2mTreeNodeType_Object:
            if (!bootstrap_write) {
                LWM2M_ERROR("Cannot replace a whole object using PUT\n");
                code = 405;
                break;
            }
            code = 200;
            for (Lwm2mTreeNode *in = Lwm2mTreeNode_GetFirstChild(tree); in && code == 200;
                 in = Lwm2mTreeNode_GetNextChild(tree, in))
                code = Lwm2mCore_CheckInstanceTree(core, requester, in, o, true);
            for (Lwm2mTreeNode *in = Lwm2mTreeNode_GetFirstChild(tree); in && code == 200;
                 in = Lwm2mTreeNode_GetNextChild(tree, in)) {
                int id;
                int rc = Lwm2mCore_WriteInstanceTree(core, requester, in, o, true, true, &id);
                if (rc != 204 && rc != 201) code = rc;
            }
            if (code == 200) code = 204;
            break;
        default:
            LWM2M_ERROR("Internal Error\n");
            code = 500;
    }
    Lwm2mTreeNode_Delete(tree);
    *out.code = code == 201 ? 204 : code;
}

void handle_post(Lwm2mCoreContext *core, int requester, const void *address, const char *path,
                 int content_type, const uint8_t *payload, int length, Response &out) {
    int count, o, i, r;
    if (!Lwm2mCore_ParseRequestPath(path, &count, &o, &i, &r)) {
        *out.code = 400;
        *out.length = 0;
        return;
    }
    if (requester == Lwm2mRequester_Bootstrap && core->bootstrap_state != kBootstrapWriting) return;
    *out.length = 0;
    if (count == 3 && Definition_IsResourceExecutable(core->definitions, o, r) > 0) {
        int acl = access(core, requester, address, AclRight_Execute, o, i);
        if (acl != 200) {
            *out.code = acl;
            return;
        }
        if (!Lwm2mCore_Exists(core, o, i, r, -1)) {
            *out.code = 404;
            return;
        }
        *out.code = Lwm2mCore_ExecuteResource(core, o, i, r, payload, length) >= 0 ? 204 : 405;
        return;
    }
    Lwm2mTreeNode *tree = nullptr;
    if (!read_payload(core, content_type, o, i, r, count, payload, length, &tree)) {
        *out.code = 400;
        return;
    }
    bool creating = count == 1;
    if (creating) {
        Lwm2mTreeNode *first = Lwm2mTreeNode_GetFirstChild(tree);
        if (first != nullptr && first->id < 0) first->id = Lwm2mCore_GetNextFreeInstanceID(core, o, -1);
    }
    int acl = access(core, requester, address, creating ? AclRight_Create : AclRight_Write, o, i);
    if (acl != 200) {
        Lwm2mTreeNode_Delete(tree);
        *out.code = acl;
        return;
    }
    int code = 400;
    int created = -1;
    switch (Lwm2mTreeNode_GetType(tree)) {
        case Lwm2mTreeNodeType_Resource:
            code = Lwm2mCore_CheckResourceTree(core, requester, tree, o, i, false);
            if (code == 200 && !Lwm2mCore_Exists(core, o, i, -1, -1)) code = 404;
            if (code == 200) code = Lwm2mCore_WriteResourceTree(core, requester, tree, o, i, false);
            if (code == 204) {
                int stored = Lwm2mCore_SaveObjectInstance(core, o, i);
                if (stored != 0 && stored != -3) code = 500;
            }
            break;
        case Lwm2mTreeNodeType_ObjectInstance:
            code = Lwm2mCore_CheckInstanceTree(core, requester, tree, o, false);
            if (code == 200 && !Lwm2mCore_Exists(core, o, i, -1, -1)) code = 404;
            if (code == 200)
                code = Lwm2mCore_WriteInstanceTree(core, requester, tree, o, false, false, &created);
            created = -1;
            break;
        case Lwm2mTreeNodeType_Object: {
            Lwm2mTreeNode *in = Lwm2mTreeNode_GetFirstChild(tree);
            if (in == nullptr) break;
            code = Lwm2mCore_CheckInstanceTree(core, requester, in, o, true);
            if (code == 200 && Lwm2mCore_Exists(core, o, in->id, -1, -1)) {
                LWM2M_ERROR("Cannot create object instance /%d/%d: Already exists\n", o, in->id);
                code = 400;
            }
            if (code == 200)
                code = Lwm2mCore_WriteInstanceTree(core, requester, in, o, true, false, &created);
            break;
        }
        default:
            code = 400;
    }
    Lwm2mTreeNode_Delete(tree);
    *out.code = code;
    if (created >= 0 && code >= 200 && code < 300) {
        if (requester == Lwm2mRequester_Server)
            Lwm2mAcl_CreateInstanceFor(core, o, created, short_server_id(core, address));
        int n = snprintf(reinterpret_cast<char *>(out.buffer), size_t(out.capacity), "/%d/%d", o, created);
        *out.length = n >= 0 && n < out.capacity ? n : 0;
        lwm2m_client_links()->request_update(core, 4);
    }
}

void handle_delete(Lwm2mCoreContext *core, int requester, const void *address, const char *path,
                   Response &out) {
    *out.code = 400;
    *out.length = 0;
    int count, o, i, r;
    if (!Lwm2mCore_ParseRequestPath(path, &count, &o, &i, &r)) {
        return;
    }
    int state = core->bootstrap_state;
    if (requester == Lwm2mRequester_Bootstrap && state != kBootstrapWriting) return;
    int acl = access(core, requester, address, AclRight_Delete, o, i);
    if (acl != 200) {
        *out.code = acl;
        return;
    }
    int code = Lwm2mCore_DeletePath(core, requester, o, i, r, -1, 0);
    if (state == 1 || state == kBootstrapWriting) code = (code == 202 || code == 404) ? 202 : 400;
    *out.code = code;
    if (code == 202 && count == 2) {
        if (core->object_list_mode != 0 && core->working_folder[0] != '\0' &&
            Lwm2mCore_RemoveObjectInstanceFiles(core, o, i) != 0)
            LWM2M_ERROR("Failed to remove files for object instance /%d/%d", o, i);
        if (requester == Lwm2mRequester_Server &&
            Lwm2mAcl_GetOwnerOf(core, o, i) == short_server_id(core, address)) {
            Lwm2mAcl_DeleteInstanceFor(core, o, i);
            lwm2m_client_links()->request_update(core, 4);
        }
    }
}

}  // namespace

int Lwm2mCore_HandleRequest(int kind, Lwm2mCoreContext *core, const void *address, const char *path,
                            const char *query, int content_type, const uint8_t *payload, int payload_length,
                            int accept, int16_t *response_content_type, uint8_t *response,
                            int *response_length, int *response_code) {
    if (response_code == nullptr) return -1;
    if (core == nullptr || path == nullptr || response == nullptr || response_length == nullptr ||
        response_content_type == nullptr) {
        *response_code = 500;
        return -1;
    }
    const Lwm2mClientLinks *links = lwm2m_client_links();
    int requester = links->requester_kind(core, address);
    if (links->agent_index(core) != 0 && accept == ContentType_Json) accept = ContentType_None;
    Response out{response_content_type, response, response_length, response_code, *response_length};
    switch (kind) {
        case Lwm2mRequest_Get:
        case Lwm2mRequest_Observe:
            handle_get(core, requester, address, path, accept, out, false);
            break;
        case Lwm2mRequest_CancelObserve:
            handle_get(core, requester, address, path, accept, out, true);
            break;
        case Lwm2mRequest_Put:
            if ((payload == nullptr || payload_length == 0) && query != nullptr && *query != '\0') {
                Lwm2mCore_HandleWriteAttributes(core, address, path, query, response_length, response_code);
            } else {
                handle_put(core, requester, address, path, content_type, payload, payload_length, out);
            }
            break;
        case Lwm2mRequest_Post:
            handle_post(core, requester, address, path, content_type, payload, payload_length, out);
            break;
        case Lwm2mRequest_Delete:
            handle_delete(core, requester, address, path, out);
            break;
        default:
            LWM2M_ERROR("Handle request failed. WRONG ID %d", kind);
            *response_content_type = -1;
            *response_length = 0;
            *response_code = 405;
            return 0;
    }
    if (requester == Lwm2mRequester_Server) {
        int ssid = short_server_id(core, address);
        uint64_t now = Lwm2mCore_GetMsFromEpoch();
        uint64_t last = links->server_last_activity(core, ssid);
        if (ssid >= 0 && now > last && now - last > 1000 &&
            links->server_set_last_activity(core, ssid, now) != 0)
            LWM2M_ERROR("Lwm2mServer_SetLastActivity for server %d failed.", ssid);
    }
    return 0;
}

int Lwm2mCore_GetObjectContent(Lwm2mCoreContext *core, int o, int i, int r, int levels, char *buffer,
                               int size, uint16_t *code) {
    if (code == nullptr) return -1;
    *code = 500;
    int rc = -1;
    if (core == nullptr || buffer == nullptr || size <= 0 || o < 0 || o > 65535 || i < 0 || i > 65534 ||
        r < 0 || r > 65535 || levels < 1 || levels > 3) {
        LWM2M_ERROR("Failed to retrieve object content. Res %d", rc);
        return -1;
    }
    if (zavel_lwm2m_utils_obs_queue_is_queued_type(uint16_t(o))) {
        *code = 401;
        LWM2M_ERROR("Failed to retrieve object content. Res %d", rc);
        return -1;
    }
    const int oir[3] = {o, i, r};
    Lwm2mTreeNode *tree = nullptr;
    if (Lwm2mTreeBuilder_BuildAll(&tree, core, 0, oir, levels) != 200) {
        *code = 404;
    } else {
        serdesContext *context = nullptr;
        if (Lwm2mSerdes_CreateContext(&context) != 0) LWM2M_WARN("Failed to init serdesContext");
        Lwm2mSerdes_SetLineFeeds(context, 1);
        int16_t used = ContentType_Json;
        int n = Lwm2mCore_Serialise(tree, ContentType_Json, oir, levels, &used,
                                    reinterpret_cast<uint8_t *>(buffer), size, context);
        if (n < 0 || n >= size || used != ContentType_Json) {
            LWM2M_ERROR("Serialization failed");
        } else {
            buffer[n] = '\0';
            *code = 200;
            rc = 0;
        }
        if (context != nullptr && Lwm2mSerdes_FreeContext(context) != 0)
            LWM2M_WARN("Failed to deinit serdesContext");
    }
    Lwm2mTreeNode_Delete(tree);
    if (rc != 0) LWM2M_ERROR("Failed to retrieve object content. Res %d", rc);
    return rc;
}
