/*
 * AT parser of the simulated modem, one per virtual serial device: echo, the
 * V.250 basics (E, V, Q, Z, &F, I, S3, S4, S5) and the 3GPP TS 27.007
 * identity, functionality, SIM-state and registration commands with their
 * set, read and test forms and +CME errors (+CMEE 0/1/2).
 *
 * The parser only turns received bytes into output bytes; the dial-up service
 * (modem_dun.cpp) feeds it from the device and writes the output back. Its
 * state changes (running, idle with the result) go to the state hook, which
 * the vendor AT service turns into indication 6. A line is at most
 * MODEM_AT_LINE_MAX characters: a longer one is discarded and answered ERROR
 * when its end arrives. Characters before "AT" are ignored, as V.250 says.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>

constexpr size_t MODEM_AT_LINE_MAX = 1024;
constexpr size_t MODEM_AT_LOG_MAX = 256;  // received lines kept for tests

/* Result of a command line as the state indication carries it: 0 OK, 1 ERROR,
 * 2 +CME ERROR (with its number). */
enum class modem_at_result : uint32_t { ok = 0, error = 1, cme = 2 };

struct modem_at_settings {
    bool echo = true;
    bool verbose = true;
    bool quiet = false;
    uint8_t s3 = 13;
    uint8_t s4 = 10;
    uint8_t s5 = 8;
    uint8_t s2 = 43;  /* escape character */
    uint8_t s12 = 50; /* escape guard time, 20 ms units */
    int cmee = 0;
    int creg = 0;
    int cereg = 0;
    int cops_format = 0;
};

class modem_at_port {
   public:
    using state_hook = std::function<void(uint32_t state, modem_at_result result, int cme)>;

    explicit modem_at_port(int device);
    int device() const { return _device; }

    /* Takes received bytes and appends what the modem answers to out. */
    void feed(const uint8_t *data, size_t len, std::string &out);
    void feed(std::string_view text, std::string &out) {
        feed(reinterpret_cast<const uint8_t *>(text.data()), text.size(), out);
    }

    /* Appends the registration URCs that this port's +CREG/+CEREG settings ask
     * for when the registration changed since the last report. */
    void registration_urcs(std::string &out);

    /* Parser state as indication 6 numbers it, and its change from outside
     * (message 6 of the vendor AT service). */
    uint32_t state() const { return _state; }
    void set_state(uint32_t state);
    void set_state_hook(state_hook hook) { _hook = std::move(hook); }

    const modem_at_settings &settings() const { return _set; }
    std::deque<std::string> received() const { return _log; }
    void clear_received() { _log.clear(); }

    struct cmd_ctx;  // one command's execution context (modem_at.cpp)

   private:
    friend struct modem_at_cmds;

    void _line(std::string_view line, std::string &out);
    void _info(std::string &out, std::string_view text) const;
    void _final(std::string &out, modem_at_result r, int cme) const;
    void _report(uint32_t state, modem_at_result r, int cme);

    int _device;
    modem_at_settings _set;
    std::string _buf;
    bool _overflow = false;
    uint32_t _state = 0;
    int _last_creg = -1;
    int _last_cereg = -1;
    state_hook _hook;
    std::deque<std::string> _log;
};

/* The +CME text of an error number ("unknown" for others). */
const char *modem_cme_text(int err);
