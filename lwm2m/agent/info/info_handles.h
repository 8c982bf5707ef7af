#pragma once

// The service handle a reader uses: the task's own from its context, or a
// temporary one opened for the call and closed when it goes. Only
// lwm2m/agent/info includes this.

#include "ovra/ovra_info.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"

namespace lwm2m_info {

class InfoHandle {
   public:
    // `init_failed`: the line logged when a temporary handle cannot be opened.
    explicit InfoHandle(ovra_os_task task, const char *init_failed = nullptr);
    ~InfoHandle();
    InfoHandle(const InfoHandle &) = delete;
    InfoHandle &operator=(const InfoHandle &) = delete;
    explicit operator bool() const { return handle_ != nullptr; }
    OVRA_INFO_HANDLE get() const { return handle_; }

   private:
    OVRA_INFO_HANDLE handle_ = nullptr;
    bool temporary_ = false;
};

class PdpHandle {
   public:
    explicit PdpHandle(ovra_os_task task);
    ~PdpHandle();
    PdpHandle(const PdpHandle &) = delete;
    PdpHandle &operator=(const PdpHandle &) = delete;
    explicit operator bool() const { return handle_ != nullptr; }
    OVRA_PDP_HANDLE get() const { return handle_; }

   private:
    OVRA_PDP_HANDLE handle_ = nullptr;
    bool temporary_ = false;
};

}  // namespace lwm2m_info
