// libFuzzer target: instance-file texts through the loader, into a Security
// instance and an instance of the typed object; what loads is written back.
#include <cstddef>
#include <cstdint>

#include "lwm2m/core/persist/lwm2m_persist.h"
#include "lwm2m/core/request/lwm2m_request.h"
#include "ovra/ovra_os.h"
#include "tests/fuzz/lwm2m_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    Lwm2mCoreContext *core = lwm2m_fuzz_core();
    const int objects[3] = {0, 3, 5000};
    int object = objects[data[0] % 3];
    uint16_t ssid = 0;
    Lwm2mCore_LoadObjectInstanceText(core, object, 0, reinterpret_cast<const char *>(data + 1), int(size - 1),
                                     &ssid);
    char *text = nullptr;
    int length = 0;
    if (Lwm2mCore_ObjectInstanceText(core, object, 0, &text, &length) == 0) ovra_os_free(text);
    Lwm2mCore_DeletePath(core, 0, object, 0, -1, -1, 1);
    return 0;
}
