#pragma once

// Core request handling: a server's GET, PUT, POST, DELETE and observe cancel
// on a path become operations on the object tree, the definitions and the
// objects' handlers, answered with a CoAP code (class x 100 + detail), a
// content type and a payload. Requester kinds: 0 local, 1 management server,
// 2 bootstrap server (from the client links).

#include <stdint.h>

struct Lwm2mCoreContext;
struct Lwm2mTreeNode;

enum Lwm2mRequestKind {
    Lwm2mRequest_Get = 0,
    Lwm2mRequest_Put = 1,
    Lwm2mRequest_Post = 2,
    Lwm2mRequest_Delete = 3,
    Lwm2mRequest_Observe = 4,
    Lwm2mRequest_CancelObserve = 5,
};

// Path "/%5d/%5d/%5d": 0 and the ids (-1 absent), count and validity; -2 for
// a missing argument.
int Lwm2mCore_ParseOIR(const char *path, int *count, int *o, int *i, int *r, bool *valid);
// The same for the path of a server's request: false, logged, when invalid.
bool Lwm2mCore_ParseRequestPath(const char *path, int *count, int *o, int *i, int *r);

int Lwm2mCore_HandleRequest(int kind, Lwm2mCoreContext *core, const void *address, const char *path,
                            const char *query, int content_type, const uint8_t *payload, int payload_length,
                            int accept, int16_t *response_content_type, uint8_t *response,
                            int *response_length, int *response_code);

// CoAP code: 202 deleted, 401, 404, 405.
int Lwm2mCore_DeletePath(Lwm2mCoreContext *core, int requester, int o, int i, int r, int ri, int internal);

// Whether a requester may write the value tree of a resource or an object
// instance (create: it is being made): 200, else the CoAP code that refuses
// it (400, 401, 404, 405) or 500 for a missing argument.
int Lwm2mCore_CheckResourceTree(Lwm2mCoreContext *core, int requester, Lwm2mTreeNode *node, int o, int i,
                                bool create);
int Lwm2mCore_CheckInstanceTree(Lwm2mCoreContext *core, int requester, Lwm2mTreeNode *node, int o,
                                bool create);

// Writes a value tree rooted at an object instance or a resource. replace:
// what the tree lacks goes; a failing replace restores the previous values.
int Lwm2mCore_WriteInstanceTree(Lwm2mCoreContext *core, int requester, Lwm2mTreeNode *instance, int o,
                                bool create, bool replace, int *new_instance_id);
int Lwm2mCore_WriteResourceTree(Lwm2mCoreContext *core, int requester, Lwm2mTreeNode *resource, int o, int i,
                                bool replace);

// A path's value tree (levels 1..3) as LwM2M JSON with line feeds into
// buffer, terminated; 0 and *code 200, else -1 and *code 500, 401 (objects
// 0, 1, 2 and 5 are not handed out) or 404.
int Lwm2mCore_GetObjectContent(Lwm2mCoreContext *core, int o, int i, int r, int levels, char *buffer,
                               int size, uint16_t *code);
