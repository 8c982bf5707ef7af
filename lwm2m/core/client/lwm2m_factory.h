#pragma once

// Factory start-up data of a client's working folder: the bootstrap server
// of the "DEF/" Security files, the stored pre-shared key of "BST/0_1", the
// "0_0_STS" status file, and the DM connection set-up text ("URI,flag")
// that rewrites "0_0_STS". Every value is read into a bounded buffer; a
// value that does not fit is refused, never cut. Keys are never logged.
//
// Owner: lwm2m/core/client. Callers: the static client's start-up, tests.

#include <stddef.h>

struct Lwm2mCoreContext;

struct Lwm2mStsRecord {
    char uri[256];
    int bootstrap;
};

// The URI of the one factory bootstrap server: 0 (found 1 or 0), -1 no
// "DEF/object_list", -3 more than one bootstrap server, -4 a URI too long
// for uri (size at most 256).
int Lwm2mCore_GetFactoryBootstrapServer(char *uri, size_t size, int *found, const char *working_folder);
// The "5_0=" text of "BST/0_1" into out: 0, -1 missing or as long as out.
int Lwm2mCore_ReadBootstrapPsk(char *out, size_t size, const char *working_folder);
// "0_0_STS" of the client's working folder: 0, -1 missing or malformed.
int Lwm2m_parseStsObjInitFile(Lwm2mCoreContext *core, Lwm2mStsRecord *out);
// "URI,flag": 0 and "0_0_STS" rewritten; -1 malformed, a URI longer than
// max_uri or not a usable server URI; -2 missing arguments. An accepted
// text also removes the agent's custom directory and every agent's stored
// connection data.
int Lwm2mCore_DMConnectSetup(Lwm2mCoreContext *core, const char *text, size_t max_uri);
