#pragma once

// Core persistence: object instances as text files under the working folder
// of the client's agent ("DEF/", "BST/", "CUR/" with their "object_list"),
// one "<object>_<instance>" file each, one "<r>_<ri>=<value>" line per
// resource instance. Files are replaced whole (written to "<name>.tmp" and
// renamed over the old one), so a cut leaves the previous file. Credentials
// of the Security object (resources 3, 5 and 8) go through the agent's
// stored-value cipher; without one they are stored empty.

#include <stdint.h>

#include <string>

struct Lwm2mCoreContext;

enum Lwm2mDirKind { DirKind_Default = 0, DirKind_Bootstrap = 10, DirKind_Current = 20, DirKind_None = 100 };

// The most advanced directory of a working folder that exists.
int Lwm2mCore_SelectDirKind(const char *working_folder);
const char *Lwm2mCore_DirName(int kind);

int Lwm2mCore_StoreObjectInstance(const char *working_folder, Lwm2mCoreContext *core, int o, int i);
// The same into a chosen directory kind.
int Lwm2mCore_StoreObjectInstanceIn(const char *working_folder, int kind, Lwm2mCoreContext *core, int o,
                                    int i);
int Lwm2mCore_LoadObjectInstance(Lwm2mCoreContext *core, const char *path, uint16_t *short_server_id);
int Lwm2mCore_LoadPersistedObjects(Lwm2mCoreContext *core, const char *working_folder);
int Lwm2mCore_UpdateObjectList(const char *working_folder, int o, int i, int remove);
int Lwm2mCore_UpdateObjectListIn(const char *working_folder, int kind, int o, int i, int remove);
// After a change through the core: 0 stored, -3 persistence is off for
// this client (object-list mode 0), other values failures. While a bootstrap
// server writes (bootstrap state 4) the instance only enters the bootstrap
// memory.
int Lwm2mCore_SaveObjectInstance(Lwm2mCoreContext *core, int o, int i);
// After a deletion: the instance file and its object-list line go.
int Lwm2mCore_RemoveObjectInstanceFiles(Lwm2mCoreContext *core, int o, int i);
// Fills target ("CUR/", "BST/") from the directory below it.
int Lwm2mCore_CopyDirectory(const char *working_folder, const char *target);

// The text of an instance file: what the writer produces, what the loader
// reads (the file loaders go through these).
int Lwm2mCore_ObjectInstanceText(Lwm2mCoreContext *core, int o, int i, char **text, int *length);
int Lwm2mCore_LoadObjectInstanceText(Lwm2mCoreContext *core, int o, int i, const char *text, int length,
                                     uint16_t *short_server_id);

// A credential as an instance file stores it: enciphered, as hex text;
// empty when no cipher is installed (it is then not stored).
std::string Lwm2mCore_SealedValueText(const uint8_t *value, size_t length);

// The whole content of a file through the agent's file service; false when
// it cannot be read.
bool Lwm2mCore_ReadFileText(const std::string &path, std::string &out);

// Bounds of the loader.
#define LWM2M_PERSIST_LINE_MAX 2063
#define LWM2M_PERSIST_VALUE_MAX 6145
#define LWM2M_PERSIST_LIST_LINE_MAX 96

// Bootstrap memory: the instances a bootstrap server wrote, at most 10 (Access
// Control: its minimum number of instances plus 10), each once. Add: 0, -2 bad
// ids, -1 a limit or no memory. Commit stores each into "BST/" (a new "BST/"
// from "DEF/"; the "CUR/" it supersedes goes): 0, -1 when one failed (the rest
// are still stored), -2 no context. Reset empties it: 0, -2.
int Lwm2mCore_AddBootstrapInstance(Lwm2mCoreContext *core, int o, int i);
int Lwm2mCore_CommitBootstrapInstances(Lwm2mCoreContext *core);
int Lwm2mCore_ResetBootstrapInstances(Lwm2mCoreContext *core);
// 0 and *flag: whether an instance of the object is in the bootstrap memory.
int Lwm2mCore_IsInBootstrapMemory(Lwm2mCoreContext *core, int o, int *flag);
// Removes "BST/", "CUR/" and "CUR_DM/" of a working folder: 0, -1 when one
// stays.
int Lwm2mCore_ResetPersistency(const char *working_folder);
