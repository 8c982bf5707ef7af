#pragma once

// Holds an OS mutex for a scope: taken (waiting for ever) when the guard is
// made, given back when it goes. A NULL mutex is neither taken nor given.

#include "ovra/ovra_os.h"

class ovra_os_mtx_guard {
   public:
    explicit ovra_os_mtx_guard(ovra_os_mtx mtx) : mtx_(mtx) {
        if (mtx_) ovra_os_mtx_get(mtx_, OVRA_OS_WAIT_FOREVER);
    }
    ~ovra_os_mtx_guard() {
        if (mtx_) ovra_os_mtx_put(mtx_);
    }
    ovra_os_mtx_guard(const ovra_os_mtx_guard &) = delete;
    ovra_os_mtx_guard &operator=(const ovra_os_mtx_guard &) = delete;

   private:
    ovra_os_mtx mtx_;
};
