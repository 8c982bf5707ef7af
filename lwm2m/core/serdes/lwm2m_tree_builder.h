#pragma once

// The tree builder: reads the value tree of a path out of the object tree
// and the objects' handlers, for a Read, a notification or persistence.
// Results are the core's codes (200, 400, 404, 405, 500); the tree goes to
// the caller, who deletes it also after a failure.

struct Lwm2mTreeNode;
struct Lwm2mCoreContext;

enum Lwm2mTreeBuilderFilter {
    TreeBuilderFilter_Readable = 1,
    TreeBuilderFilter_Writable = 2,
    TreeBuilderFilter_ReadWrite = 3,
    TreeBuilderFilter_All = 5,
};

int Lwm2mTreeBuilder_Build(Lwm2mTreeNode **out, Lwm2mCoreContext *core, int origin, const int *oir,
                           int length, int filter);
int Lwm2mTreeBuilder_BuildAll(Lwm2mTreeNode **out, Lwm2mCoreContext *core, int origin, const int *oir,
                              int length);
int Lwm2mTreeBuilder_BuildObject(Lwm2mTreeNode **out, Lwm2mCoreContext *core, int origin, int o, int filter);
// An instance read leaves out the resources that cannot be read (404, 405)
// and fails only on another error or when none is left. The whole form
// fails on any resource, for a copy that must hold every value.
int Lwm2mTreeBuilder_BuildObjectInstance(Lwm2mTreeNode **out, Lwm2mCoreContext *core, int origin, int o,
                                         int i, int filter);
int Lwm2mTreeBuilder_BuildWholeObjectInstance(Lwm2mTreeNode **out, Lwm2mCoreContext *core, int origin, int o,
                                              int i, int filter);
int Lwm2mTreeBuilder_BuildResource(Lwm2mTreeNode **out, Lwm2mCoreContext *core, int origin, int o, int i,
                                   int r, int filter);
int Lwm2mTreeBuilder_BuildResourceInstance(Lwm2mTreeNode **out, Lwm2mCoreContext *core, int o, int i, int r,
                                           int ri, int filter);
