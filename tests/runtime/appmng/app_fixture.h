#pragma once

// The sample application module of the SDK, for tests that start
// applications: its host path and its bytes.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

inline std::string sample_app_path() {
#ifdef SAMPLE_APP_SO
    return SAMPLE_APP_SO;
#else
    return (std::filesystem::path(FIRMWARE_BIN).parent_path() / "sdk" / "sample_app.so").string();
#endif
}

// Empty when the module has not been built.
inline std::string sample_app_bytes() {
    std::ifstream in(sample_app_path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
