#pragma once

// Shared by the request families of net/rm: reading a request's parameters
// and finding the handle the caller's own client holds under an id.

#include <cstdint>
#include <type_traits>

#include "ovra/ovra_rm.h"

// Parameter i of the request as T (0 when the caller gave fewer).
template <class T>
inline T net_rm_arg(const ovra_rm_request *r, unsigned i) {
    uintptr_t v = i < OVRA_RM_MAX_PARAMS && i < r->param_count ? r->params[i] : 0;
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(v);
    else
        return static_cast<T>(v);
}

// The firmware handle that the caller's client holds under the id in
// params[i]; NULL when the client holds none (another client's id included).
inline void *net_rm_handle(const ovra_rm_request *r, uint32_t family, unsigned i = 0) {
    return ovra_rm_client_find_handle(r->client, family, net_rm_arg<uintptr_t>(r, i));
}
