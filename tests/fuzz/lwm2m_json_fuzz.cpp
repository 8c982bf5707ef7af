// libFuzzer target: LwM2M JSON read at every level; a tree that reads is
// written back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lwm2m/core/serdes/lwm2m_json.h"
#include "lwm2m/core/serdes/lwm2m_serdes.h"
#include "tests/fuzz/lwm2m_fuzz_support.h"

// Reads the same bytes four times, as a whole tree, an object, an instance and a resource, against
// the shared core's definitions. A successful read below the root goes to the writer of the same
// level.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Lwm2mCoreContext *core = lwm2m_fuzz_core();
    const int levels[4][3] = {{-1, -1, -1}, {5000, -1, -1}, {5000, 0, -1}, {5000, 0, 3}};
    for (const auto &l : levels) {
        Lwm2mTreeNode *node = nullptr;
        int rc = Lwm2mJson_Deserialise(&node, core->definitions, l[0], l[1], l[2], data, int(size));
        if (rc == 0 && l[0] >= 0) {
            std::vector<uint8_t> out(size * 4 + 256);
            serdesContext *c = nullptr;
            Lwm2mSerdes_CreateContext(&c);
            // The parity of the input size picks the line-feed setting, so both are reached
            // without spending an input byte.
            Lwm2mSerdes_SetLineFeeds(c, size & 1);
            if (l[1] < 0)
                Lwm2mJson_SerialiseObject(&c, node, l[0], out.data(), int(out.size()));
            else if (l[2] < 0)
                Lwm2mJson_SerialiseObjectInstance(&c, node, l[0], l[1], out.data(), int(out.size()));
            else
                Lwm2mJson_SerialiseResource(&c, node, l[0], l[1], l[2], out.data(), int(out.size()));
            // Writer state left in the context after serialising counts as a failure.
            if (Lwm2mSerdes_GetWriterState(c) != nullptr) __builtin_trap();
            Lwm2mSerdes_FreeContext(c);
        }
        // Runs after failed reads too, so a partly built tree is released.
        Lwm2mTreeNode_Delete(node);
    }
    return 0;
}
