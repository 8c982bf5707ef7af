// Board state: pins, buses, converters, UART line table, information items.
#include "platform/devinfo/devinfo.h"

#include <string.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/devinfo/devinfo_board.h"
#include "platform/diag/diag.h"

namespace {

// The board's own 32-character identifier until a test sets another.
constexpr const char *_default_alt_id = "5A4D3100000000000000000000000001";

// Sizes of the device-information items by id.
constexpr std::array<uint32_t, DEVINFO_ITEM_COUNT> _item_sizes = {2, 1, 4, 8,  2, 2,  17, 25, 32,
                                                                  2, 4, 8, 32, 2, 32, 3,  1};

struct _pin {
    devinfo::PinState st;
    std::vector<uint32_t> history;
    devinfo_gpio_isr isr = nullptr;
    void *isr_user = nullptr;
    uint32_t trigger = 0;
    int in_flight = 0;
    std::thread::id isr_thread;
};

struct _i2c_dev_t {
    std::array<uint8_t, 256> regs{};
    bool stalled = false;
};

struct _spi_dev {
    bool present = false;
    std::deque<uint8_t> response;
    std::vector<uint8_t> received;
};

struct _board {
    std::mutex m;
    std::condition_variable isr_done;
    std::array<_pin, DEVINFO_GPIO_PIN_COUNT> pins;
    std::map<uint64_t, _i2c_dev_t> i2c;  // key: sda, scl, addr
    std::array<_spi_dev, DEVINFO_SPI_BUS_COUNT> spi;
    std::array<uint32_t, DEVINFO_ADC_CHANNEL_COUNT + 1> adc{};
    std::vector<devinfo::UartLines> uarts;
    std::array<std::array<uint8_t, 32>, DEVINFO_ITEM_COUNT> items{};
    std::string alt_id;

    _board() { defaults(); }
    void defaults() {
        pins = {};
        i2c.clear();
        spi = {};
        adc = {};
        // UART1 carries the two lines of the functionality query; UART2 none.
        uarts = {{6, 7}, {-1, -1}};
        items = {};
        alt_id = _default_alt_id;
    }
};

_board &_b() {
    static _board b;
    return b;
}

bool _pin_ok(uint32_t pin) {
    return pin < DEVINFO_GPIO_PIN_COUNT;
}

bool _bus_ok(uint32_t sda, uint32_t scl) {
    return _pin_ok(sda) && _pin_ok(scl) && sda != scl;
}

uint64_t _i2c_key(uint32_t sda, uint32_t scl, uint32_t addr) {
    return (uint64_t(sda) << 32) | (uint64_t(scl) << 16) | addr;
}

bool _fires(uint32_t trigger, uint32_t before, uint32_t after) {
    if (before == after) return false;
    switch (trigger) {
        case DEVINFO_GPIO_TRIGGER_RISING:
        case DEVINFO_GPIO_TRIGGER_HIGH:
            return after != 0;
        case DEVINFO_GPIO_TRIGGER_FALLING:
        case DEVINFO_GPIO_TRIGGER_LOW:
            return after == 0;
        case DEVINFO_GPIO_TRIGGER_BOTH:
            return true;
        default:
            return false;
    }
}

// Checks an I2C transfer and finds its device; the board lock is held.
int _i2c_dev(uint32_t sda, uint32_t scl, uint32_t addr, uint32_t reg, const void *buf, size_t len,
             _i2c_dev_t **dev) {
    if (!_bus_ok(sda, scl) || addr > 0x7F || reg > 0xFF || !buf || len == 0 || len > DEVINFO_I2C_MAX_LEN)
        return DEVINFO_ERR_ARGS;
    auto it = _b().i2c.find(_i2c_key(sda, scl, addr));
    if (it == _b().i2c.end()) return DEVINFO_ERR_NO_DEVICE;
    if (it->second.stalled) return DEVINFO_ERR_TIMEOUT;
    *dev = &it->second;
    return DEVINFO_OK;
}

}  // namespace

extern "C" {

int devinfo_gpio_config(uint32_t pin, uint32_t func, uint32_t dir, uint32_t pull, uint32_t drive) {
    if (!_pin_ok(pin) || dir > DEVINFO_GPIO_OUTPUT) return DEVINFO_ERR_ARGS;
    std::lock_guard g(_b().m);
    auto &p = _b().pins[pin].st;
    bool to_output = dir == DEVINFO_GPIO_OUTPUT && (!p.configured || p.dir != DEVINFO_GPIO_OUTPUT);
    p.configured = true;
    p.func = func;
    p.dir = dir;
    p.pull = pull;
    p.drive = drive;
    if (to_output) p.level = 0;  // an output starts driving low
    return DEVINFO_OK;
}

int devinfo_gpio_read(uint32_t pin, uint32_t *level) {
    if (!_pin_ok(pin) || !level) return DEVINFO_ERR_ARGS;
    std::lock_guard g(_b().m);
    *level = _b().pins[pin].st.level;
    return DEVINFO_OK;
}

int devinfo_gpio_write(uint32_t pin, uint32_t level) {
    if (!_pin_ok(pin)) return DEVINFO_ERR_ARGS;
    std::lock_guard g(_b().m);
    auto &p = _b().pins[pin];
    if (!p.st.configured || p.st.dir != DEVINFO_GPIO_OUTPUT) return DEVINFO_ERR_DIRECTION;
    p.st.level = level ? 1 : 0;
    p.history.push_back(p.st.level);
    return DEVINFO_OK;
}

int devinfo_gpio_int_register(uint32_t pin, uint32_t trigger, devinfo_gpio_isr isr, void *user) {
    if (!_pin_ok(pin) || !isr || trigger > DEVINFO_GPIO_TRIGGER_LOW) return DEVINFO_ERR_ARGS;
    std::lock_guard g(_b().m);
    auto &p = _b().pins[pin];
    p.isr = isr;
    p.isr_user = user;
    p.trigger = trigger;
    return DEVINFO_OK;
}

int devinfo_gpio_int_deregister(uint32_t pin) {
    if (!_pin_ok(pin)) return DEVINFO_ERR_ARGS;
    std::unique_lock lk(_b().m);
    auto &p = _b().pins[pin];
    p.isr = nullptr;
    p.isr_user = nullptr;
    if (p.isr_thread != std::this_thread::get_id()) _b().isr_done.wait(lk, [&] { return p.in_flight == 0; });
    return DEVINFO_OK;
}

int devinfo_i2c_write(uint32_t sda, uint32_t scl, uint32_t addr, uint32_t reg, const uint8_t *data,
                      size_t len) {
    std::lock_guard g(_b().m);
    _i2c_dev_t *dev = nullptr;
    int rc = _i2c_dev(sda, scl, addr, reg, data, len, &dev);
    if (rc != DEVINFO_OK) return rc;
    for (size_t i = 0; i < len; i++) dev->regs[(reg + i) & 0xFF] = data[i];
    return DEVINFO_OK;
}

int devinfo_i2c_read(uint32_t sda, uint32_t scl, uint32_t addr, uint32_t reg, uint8_t *out, size_t len) {
    std::lock_guard g(_b().m);
    _i2c_dev_t *dev = nullptr;
    int rc = _i2c_dev(sda, scl, addr, reg, out, len, &dev);
    if (rc != DEVINFO_OK) return rc;
    for (size_t i = 0; i < len; i++) out[i] = dev->regs[(reg + i) & 0xFF];
    return DEVINFO_OK;
}

int devinfo_spi_transfer(uint32_t bus, const uint8_t *tx, uint8_t *rx, size_t len) {
    if (bus >= DEVINFO_SPI_BUS_COUNT || len == 0 || (!tx && !rx)) return DEVINFO_ERR_ARGS;
    std::lock_guard g(_b().m);
    auto &d = _b().spi[bus];
    if (!d.present) return DEVINFO_ERR_NO_DEVICE;
    for (size_t i = 0; i < len; i++) {
        d.received.push_back(tx ? tx[i] : 0xFF);
        uint8_t in = 0xFF;
        if (!d.response.empty()) {
            in = d.response.front();
            d.response.pop_front();
        }
        if (rx) rx[i] = in;
    }
    return DEVINFO_OK;
}

int devinfo_adc_read(uint32_t channel, uint32_t *millivolts) {
    if (channel < 1 || channel > DEVINFO_ADC_CHANNEL_COUNT || !millivolts) return DEVINFO_ERR_ARGS;
    std::lock_guard g(_b().m);
    *millivolts = _b().adc[channel];
    return DEVINFO_OK;
}

int devinfo_uart_count(void) {
    std::lock_guard g(_b().m);
    return static_cast<int>(_b().uarts.size());
}

int devinfo_uart_line(int index, int selector) {
    std::lock_guard g(_b().m);
    if (index < 0 || static_cast<size_t>(index) >= _b().uarts.size()) return -1;
    const auto &u = _b().uarts[static_cast<size_t>(index)];
    if (selector == 0) return u.selector0_pin;
    if (selector == 5) return u.selector5_pin;
    return -1;
}

uint32_t devinfo_item_size(uint32_t item) {
    return item < DEVINFO_ITEM_COUNT ? _item_sizes[item] : 0;
}

int devinfo_item_read(uint32_t item, void *out, size_t size) {
    if (item >= DEVINFO_ITEM_COUNT || (!out && size)) return DEVINFO_ERR_ARGS;
    std::lock_guard g(_b().m);
    size_t n = std::min<size_t>(size, _item_sizes[item]);
    memcpy(out, _b().items[item].data(), n);
    return static_cast<int>(n);
}

int devinfo_alt_id_read(char *out, size_t size) {
    if (!out || size < DEVINFO_ALT_ID_LEN + 1) return DEVINFO_ERR_ARGS;
    std::lock_guard g(_b().m);
    memset(out, 0, DEVINFO_ALT_ID_LEN + 1);
    memcpy(out, _b().alt_id.data(), std::min<size_t>(_b().alt_id.size(), DEVINFO_ALT_ID_LEN));
    return DEVINFO_ALT_ID_LEN;
}

}  // extern "C"

namespace devinfo {

void reset() {
    std::lock_guard g(_b().m);
    _b().defaults();
}

std::optional<PinState> pin(uint32_t p) {
    if (!_pin_ok(p)) return std::nullopt;
    std::lock_guard g(_b().m);
    return _b().pins[p].st;
}

bool set_input(uint32_t p, uint32_t level) {
    if (!_pin_ok(p)) return false;
    devinfo_gpio_isr isr = nullptr;
    void *user = nullptr;
    {
        std::lock_guard g(_b().m);
        auto &pin = _b().pins[p];
        if (pin.st.configured && pin.st.dir == DEVINFO_GPIO_OUTPUT) {
            diag_printf("devinfo: input level set on output pin %u ignored", p);
            return false;
        }
        uint32_t before = pin.st.level;
        pin.st.level = level ? 1 : 0;
        if (pin.isr && _fires(pin.trigger, before, pin.st.level)) {
            isr = pin.isr;
            user = pin.isr_user;
            pin.in_flight++;
            pin.isr_thread = std::this_thread::get_id();
        }
    }
    if (!isr) return true;
    isr(p, user);
    {
        std::lock_guard g(_b().m);
        auto &pin = _b().pins[p];
        if (--pin.in_flight == 0) pin.isr_thread = {};
    }
    _b().isr_done.notify_all();
    return true;
}

std::vector<uint32_t> output_history(uint32_t p) {
    if (!_pin_ok(p)) return {};
    std::lock_guard g(_b().m);
    return _b().pins[p].history;
}

bool i2c_attach(uint32_t sda, uint32_t scl, uint32_t addr) {
    if (!_bus_ok(sda, scl) || addr > 0x7F) return false;
    std::lock_guard g(_b().m);
    _b().i2c[_i2c_key(sda, scl, addr)] = {};
    return true;
}

bool i2c_detach(uint32_t sda, uint32_t scl, uint32_t addr) {
    std::lock_guard g(_b().m);
    return _b().i2c.erase(_i2c_key(sda, scl, addr)) == 1;
}

bool i2c_set_register(uint32_t sda, uint32_t scl, uint32_t addr, uint8_t reg, uint8_t value) {
    std::lock_guard g(_b().m);
    auto it = _b().i2c.find(_i2c_key(sda, scl, addr));
    if (it == _b().i2c.end()) return false;
    it->second.regs[reg] = value;
    return true;
}

std::optional<uint8_t> i2c_register(uint32_t sda, uint32_t scl, uint32_t addr, uint8_t reg) {
    std::lock_guard g(_b().m);
    auto it = _b().i2c.find(_i2c_key(sda, scl, addr));
    if (it == _b().i2c.end()) return std::nullopt;
    return it->second.regs[reg];
}

bool i2c_set_stalled(uint32_t sda, uint32_t scl, uint32_t addr, bool stalled) {
    std::lock_guard g(_b().m);
    auto it = _b().i2c.find(_i2c_key(sda, scl, addr));
    if (it == _b().i2c.end()) return false;
    it->second.stalled = stalled;
    return true;
}

bool spi_attach(uint32_t bus) {
    if (bus >= DEVINFO_SPI_BUS_COUNT) return false;
    std::lock_guard g(_b().m);
    _b().spi[bus] = {};
    _b().spi[bus].present = true;
    return true;
}

bool spi_detach(uint32_t bus) {
    if (bus >= DEVINFO_SPI_BUS_COUNT) return false;
    std::lock_guard g(_b().m);
    _b().spi[bus] = {};
    return true;
}

bool spi_queue_response(uint32_t bus, std::span<const uint8_t> bytes) {
    if (bus >= DEVINFO_SPI_BUS_COUNT) return false;
    std::lock_guard g(_b().m);
    if (!_b().spi[bus].present) return false;
    _b().spi[bus].response.insert(_b().spi[bus].response.end(), bytes.begin(), bytes.end());
    return true;
}

std::vector<uint8_t> spi_received(uint32_t bus) {
    if (bus >= DEVINFO_SPI_BUS_COUNT) return {};
    std::lock_guard g(_b().m);
    return _b().spi[bus].received;
}

bool adc_set(uint32_t channel, uint32_t millivolts) {
    if (channel < 1 || channel > DEVINFO_ADC_CHANNEL_COUNT) return false;
    std::lock_guard g(_b().m);
    _b().adc[channel] = millivolts;
    return true;
}

void set_uart_devices(std::vector<UartLines> devices) {
    std::lock_guard g(_b().m);
    _b().uarts = std::move(devices);
}

bool alt_id_set(std::string_view id) {
    if (id.size() != DEVINFO_ALT_ID_LEN) return false;
    std::lock_guard g(_b().m);
    _b().alt_id = id;
    return true;
}

bool item_set(uint32_t item, std::span<const uint8_t> bytes) {
    if (item >= DEVINFO_ITEM_COUNT) return false;
    std::lock_guard g(_b().m);
    auto &it = _b().items[item];
    it = {};
    memcpy(it.data(), bytes.data(), std::min<size_t>(bytes.size(), _item_sizes[item]));
    return true;
}

}  // namespace devinfo
