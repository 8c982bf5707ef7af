#pragma once

// The core's value operations on one path (create an instance, create an
// optional resource, write, read, execute), through the definition's store
// handlers or its operation handler. Requests, the static API, bootstrap and
// persistence all go through them; each keeps the object tree in step and
// leaves its code in the last result.

#include <stdint.h>

struct Lwm2mCoreContext;

int Lwm2mCore_AddObjectInstance(Lwm2mCoreContext *core, int o, int i);
int Lwm2mCore_CreateOptionalResource(Lwm2mCoreContext *core, int o, int i, int r);
int Lwm2mCore_CreateOptionalResourceInstance(Lwm2mCoreContext *core, int o, int i, int r, int ri);
int Lwm2mCore_WriteResourceValue(Lwm2mCoreContext *core, int o, int i, int r, int ri, const uint8_t *value,
                                 int length);
int Lwm2mCore_ReadResourceValue(Lwm2mCoreContext *core, int o, int i, int r, int ri, const void **value,
                                int *length);
int Lwm2mCore_ExecuteResource(Lwm2mCoreContext *core, int o, int i, int r, const uint8_t *argument,
                              int length);
int Lwm2mCore_GetNextFreeInstanceID(Lwm2mCoreContext *core, int o, int start);

// Who writes the value a handler is handed on this thread: a server or the
// bootstrap server while their request's tree is written
// (Lwm2mRequesterKind), else the client itself (Lwm2mRequester_Local): the
// agent, the applications, the restore of stored values. Handlers refuse a
// (bootstrap) server's write of a resource it may only read, not the
// client's own.
int Lwm2mCore_CurrentWriter(void);
// Sets the writer for a scope; the previous one comes back at its end.
class Lwm2mCore_WriterScope {
   public:
    explicit Lwm2mCore_WriterScope(int requester);
    ~Lwm2mCore_WriterScope();
    Lwm2mCore_WriterScope(const Lwm2mCore_WriterScope &) = delete;
    Lwm2mCore_WriterScope &operator=(const Lwm2mCore_WriterScope &) = delete;

   private:
    int previous_;
};
