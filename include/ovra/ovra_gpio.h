/*
 * GPIO API: pins of the module configured as inputs or outputs, read and
 * driven through a handle, with an interrupt callback on input changes.
 *
 * One handle per pin. Interrupt callbacks run on the thread that saw the
 * change (driver context): keep them short. Customer applications reach this
 * API through the request manager, which runs their callbacks in their own
 * task instead. Failures give -1 (traced with class TC_GENERIC).
 * Implemented in runtime/hw/ over the board's pin controller (platform/devinfo).
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ovra_gpio_s *OVRA_GPIO_HANDLE;
#define OVRA_GPIO_INVALID_HANDLE ((OVRA_GPIO_HANDLE)(intptr_t)-1)

enum { OVRA_GPIO_INPUT = 0, OVRA_GPIO_OUTPUT = 1 };
enum { OVRA_GPIO_NO_PULL = 0, OVRA_GPIO_PULL_DOWN = 1, OVRA_GPIO_KEEPER = 2, OVRA_GPIO_PULL_UP = 3 };

/* Pin configuration, e.g. {76, 0, OVRA_GPIO_OUTPUT, OVRA_GPIO_NO_PULL, 0}. */
typedef struct {
    uint32_t pin;
    uint32_t func; /* 0: plain GPIO */
    uint32_t dir;  /* OVRA_GPIO_INPUT or OVRA_GPIO_OUTPUT */
    uint32_t pull;
    uint32_t drive; /* drive strength code */
} OVRA_GPIO_CFG;

enum {
    OVRA_GPIO_TRIGGER_RISING = 0,
    OVRA_GPIO_TRIGGER_FALLING = 1,
    OVRA_GPIO_TRIGGER_BOTH = 2,
    OVRA_GPIO_TRIGGER_HIGH = 3,
    OVRA_GPIO_TRIGGER_LOW = 4,
};
typedef void (*ovra_gpio_int_cb)(OVRA_GPIO_HANDLE gpio, void *user_data);
typedef struct {
    uint32_t trigger;
    ovra_gpio_int_cb callback; /* NULL removes the interrupt */
    void *user_data;
} OVRA_GPIO_INT_CFG;

/* Control requests of ovra_gpio_ioctl. */
enum {
    OVRA_GPIO_IOCTL_INT_CB = 10, /* arg: const OVRA_GPIO_INT_CFG*; input pins only */
};

/* 0 with a new handle in *gpio; -1 for a NULL argument, an unknown pin, a pin
 * that another handle holds or no memory. */
int32_t ovra_gpio_init(OVRA_GPIO_HANDLE *gpio, const OVRA_GPIO_CFG *cfg);
/* 0 when released (its interrupt removed first); -1 for an unknown handle. */
int32_t ovra_gpio_deinit(OVRA_GPIO_HANDLE gpio);
/* 0 with the level (1 high, 0 low); -1 for an unknown handle, a NULL out
 * pointer, a pin not configured as an input or a failed read. */
int32_t ovra_gpio_read_value(OVRA_GPIO_HANDLE gpio, uint32_t *value);
/* 0 when driven (1 high, anything else low); -1 for an unknown handle, a pin
 * not configured as an output or a failed write. */
int32_t ovra_gpio_write_value(OVRA_GPIO_HANDLE gpio, uint32_t value);
/* 0 on success, -1 for an unknown handle or request or a bad argument. */
int32_t ovra_gpio_ioctl(OVRA_GPIO_HANDLE gpio, uint32_t request, void *arg);

/* The interrupt callback that the request manager's GPIO families install for
 * an application (user data: the application's client handle): queues the
 * event to the application's task. */
void ovra_gpio_rm_int_cb(OVRA_GPIO_HANDLE gpio, void *user_data);

#ifdef __cplusplus
}
#endif
