#pragma once

// The GPIO handle record, shared by the GPIO family and its request-manager
// dispatchers (gpio_api.cpp, hw_rm_dispatch.cpp).

#include "ovra/ovra_gpio.h"

struct ovra_gpio_s {
    OVRA_GPIO_CFG cfg;
    OVRA_GPIO_INT_CFG int_cfg;
    void *app_cb;  // an application's own callback, delivered in its task
    void *app_arg;
};

// Copies a live handle's record; false for a handle not in the list.
bool hw_gpio_lookup(OVRA_GPIO_HANDLE h, ovra_gpio_s *copy);
// Stores the application's callback that ovra_gpio_rm_int_cb delivers; 0 or -1.
int32_t hw_gpio_set_app_cb(OVRA_GPIO_HANDLE h, void *app_cb, void *app_arg);
