// The CPU latency vote that the FTP client holds while any client handle
// exists (API and #FTP handles alike): taken when the first handle joins the
// list, released when the last one is about to leave it.
#include "ovra/ovra_ftpc.h"
#include "ovra/ovra_list.h"
#include "ovra/ovra_trace.h"
#include "platform/power/power.h"

namespace {

constexpr const char *_resource = "/core/cpu/latency";
npa_client_handle _npa = nullptr;

}  // namespace

void ovra_ftpc_DisableLPM(void *list) {
    auto l = static_cast<OVRA_LIST_HANDLE>(list);
    if (!l || ovra_list_item_count(l) != 1) {
        OVRA_TRACE(TC_FTPC, TL_ERROR, "[%s] disable LPM failed", __func__);
        return;
    }
    _npa = npa_create_sync_client(_resource, "FTPC_client", NPA_CLIENT_REQUIRED);
    npa_issue_scalar_request(_npa, 1);
}

void ovra_ftpc_EnableLPM(void *list) {
    auto l = static_cast<OVRA_LIST_HANDLE>(list);
    if (!l || ovra_list_item_count(l) != 1) {
        OVRA_TRACE(TC_FTPC, TL_ERROR, "[%s] enable LPM failed", __func__);
        return;
    }
    npa_complete_request(_npa);
    npa_destroy_client(_npa);
    _npa = nullptr;
}
