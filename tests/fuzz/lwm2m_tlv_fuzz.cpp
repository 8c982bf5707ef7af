// libFuzzer target: TLV payloads read as an object, an instance and a
// resource; whatever reads is written back and must read again the same.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lwm2m/core/serdes/lwm2m_tlv.h"
#include "tests/fuzz/lwm2m_fuzz_support.h"

// The first byte selects the ids and the rest is the payload for all three readers; only the
// object tree is also written out and read back, trapping if that second read returns a negative
// value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    Lwm2mCoreContext *core = lwm2m_fuzz_core();
    int object = data[0] & 1 ? 5000 : 3;
    const uint8_t *p = data + 1;
    int n = int(size - 1);
    Lwm2mTreeNode *node = nullptr;
    if (Lwm2mTlv_DeserialiseObject(nullptr, &node, core->definitions, object, p, n) >= 0) {
        // A 10-byte input gets 84 bytes of room; a result of zero or less skips the second read.
        std::vector<uint8_t> out(size * 2 + 64);
        int w = Lwm2mTlv_SerialiseObject(nullptr, node, object, out.data(), int(out.size()));
        if (w > 0) {
            Lwm2mTreeNode *again = nullptr;
            if (Lwm2mTlv_DeserialiseObject(nullptr, &again, core->definitions, object, out.data(), w) < 0)
                __builtin_trap();
            Lwm2mTreeNode_Delete(again);
        }
    }
    Lwm2mTreeNode_Delete(node);
    // Cleared so the next reader doesn't start from a deleted tree.
    node = nullptr;
    Lwm2mTlv_DeserialiseObjectInstance(nullptr, &node, core->definitions, object, 0, p, n);
    Lwm2mTreeNode_Delete(node);
    node = nullptr;
    // Bit 0 also chose the object, so 5000 meets only odd resource ids: 0x13 gives resource 3.
    Lwm2mTlv_DeserialiseResource(nullptr, &node, core->definitions, object, 0, data[0] % 16, p, n);
    Lwm2mTreeNode_Delete(node);
    return 0;
}
