// libFuzzer target: texts through the D01 layout and field checks, with the
// deliverer's comma count in the first byte. Links only net/sim/d01_parse.cpp.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/sim/d01_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    sim_remote_record rec;
    if (d01_split(data[0], text.c_str(), &rec) != d01_result::ok) return 0;
    for (auto &slot : rec.slot)
        if (slot[sizeof slot - 1] != '\0') __builtin_trap();  // every slot stays a text
    d01_values v{};
    if (d01_values_of(&rec, &v) == d01_result::ok &&
        (v.cid < 1 || v.cid > 6 || v.timeout > 3600 || v.profile > 1))
        __builtin_trap();
    return 0;
}
