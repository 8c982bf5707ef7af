#pragma once

// The service handle a reader uses: the task's own from its context, or a
// temporary one opened for the call and closed when it goes. Only
// lwm2m/agent/info includes this.

#include "lwm2m/agent/context/task_context.h"
#include "ovra/ovra_info.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"

namespace lwm2m_info {

// A service handle of kind `Kind`: the task's own, or one opened by `Open`
// (1 on success) and closed by `Close` when the holder goes.
template <class H, int Kind, int (*Open)(H *), int (*Close)(H)>
class TaskHandle {
   public:
    // `init_failed`: the line logged when a temporary handle cannot be opened.
    explicit TaskHandle(ovra_os_task task, const char *init_failed = nullptr);
    ~TaskHandle() {
        if (temporary_) closed(Close(handle_));
    }
    TaskHandle(const TaskHandle &) = delete;
    TaskHandle &operator=(const TaskHandle &) = delete;
    explicit operator bool() const { return handle_ != nullptr; }
    H get() const { return handle_; }

   private:
    static void closed(int result);
    H handle_ = nullptr;
    bool temporary_ = false;
};

int open_info(OVRA_INFO_HANDLE *out);
int open_pdp(OVRA_PDP_HANDLE *out);
using InfoHandle = TaskHandle<OVRA_INFO_HANDLE, LWM2M_HANDLE_INFO, open_info, ovra_info_deinit>;
using PdpHandle = TaskHandle<OVRA_PDP_HANDLE, LWM2M_HANDLE_PDP, open_pdp, ovra_pdp_deinit>;

}  // namespace lwm2m_info
