// libFuzzer target: plain text into every resource type and back out.
#include <cstddef>
#include <cstdint>

#include "lwm2m/core/serdes/lwm2m_plaintext.h"
#include "tests/fuzz/lwm2m_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    Lwm2mCoreContext *core = lwm2m_fuzz_core();
    // Gives 1 to 15, the resource IDs the shared core defines, where ID and type are the same
    // number; byte 20 picks resource 6.
    int resource = 1 + data[0] % 15;
    Lwm2mTreeNode *node = nullptr;
    if (Lwm2mPlainText_DeserialiseResource(nullptr, &node, core->definitions, 5000, 0, resource, data + 1,
                                           int(size - 1)) == 0) {
        // Fixed room, so a longer value tests the writer's bound.
        uint8_t out[128];
        Lwm2mPlainText_SerialiseResource(nullptr, node, 5000, 0, resource, out, sizeof out);
    }
    Lwm2mTreeNode_Delete(node);
    return 0;
}
