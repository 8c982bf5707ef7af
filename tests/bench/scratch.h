#pragma once

// Scratch folders of benchmarks: made under $TMPDIR (else /tmp) with a unique
// name, so that two programs can run at once, and removed when the program
// exits (atexit), or earlier by scratch_remove_all() in one that ends with _exit.

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace scratch_detail {
// Never destroyed: removal runs from atexit, after other statics may be gone.
inline std::mutex &lock() {
    static auto *m = new std::mutex;
    return *m;
}
inline std::vector<std::string> &dirs() {
    static auto *v = new std::vector<std::string>;
    return *v;
}
}  // namespace scratch_detail

inline void scratch_remove_all() {
    std::lock_guard<std::mutex> g(scratch_detail::lock());
    for (const auto &d : scratch_detail::dirs()) {
        std::error_code ec;
        std::filesystem::remove_all(d, ec);
    }
    scratch_detail::dirs().clear();
}

// A new folder "<TMPDIR>/<prefix>-XXXXXX"; "" when it cannot be made.
inline std::string scratch_dir(const char *prefix) {
    const char *tmp = getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(path.data()) == nullptr) return "";
    std::lock_guard<std::mutex> g(scratch_detail::lock());
    static bool registered = false;
    if (!registered) {
        registered = true;
        atexit(scratch_remove_all);
    }
    scratch_detail::dirs().push_back(path);
    return path;
}
