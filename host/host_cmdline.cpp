#include "host/host_cmdline.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace {

constexpr const char *_usage =
    "usage: firmware [--root DIR] [--uart1 EP] [--uart2 EP] [--usb0 EP] [--usb1 EP]\n"
    "                [--modem FILE] [--modem-ctl EP] [--time-scale N] [--no-restart] [--log FILE]\n"
    "                [--log-size BYTES]\n"
    "\n"
    "  --root DIR       state of the module (default ./firmware-root): DIR/efs, DIR/partitions,\n"
    "                   DIR/modem, DIR/diag.log; a new directory is a factory-fresh module\n"
    "  --uart1 EP       endpoint of UART1 (default stdio when stdin is a terminal, else none)\n"
    "  --uart2 EP       endpoint of UART2 (default none)\n"
    "  --usb0 EP        endpoint of the first USB modem port (default none)\n"
    "  --usb1 EP        endpoint of the second USB modem port (default none)\n"
    "  --modem FILE     scenario of the simulated modem (INI); default: the built-in one\n"
    "  --modem-ctl EP   text control channel of the simulated modem (default none)\n"
    "  --time-scale N   run kernel time N times faster (0.01 to 1000, default 1)\n"
    "  --no-restart     exit with status 3 on a reboot instead of restarting\n"
    "  --log FILE       diagnostic log (default DIR/diag.log); '-' also copies it to stderr\n"
    "  --log-size BYTES the log moves to FILE.1 (one old file kept) at this size; K and M\n"
    "                   suffixes, 64K to 1024M (default 4M)\n"
    "  --help           show this text\n"
    "\n"
    "  EP = stdio | pty[:LINK] | tcp:[HOST:]PORT | none\n"
    "       stdio on a terminal is raw: Ctrl-C goes to the firmware, Ctrl-] then q quits.\n"
    "       tcp serves one client at a time: a second one gets a \"busy\" line and is\n"
    "       closed; output for a client that left is dropped, not kept for the next.\n"
    "\n"
    "One program per DIR: a second one on the same DIR exits with status 1.\n"
    "SIGTERM or SIGINT stops the module in order (status 0); SIGHUP resets it.\n"
    "Exit status: 0 stopped, 1 start-up failed, 2 bad command line, 3 reboot with --no-restart, 4 halt.\n";

bool _fail(std::string *error, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
}

bool _parse_scale(const char *text, double *out) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char *end = nullptr;
    double v = strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v)) return false;
    if (v < HOST_TIME_SCALE_MIN || v > HOST_TIME_SCALE_MAX) return false;
    *out = v;
    return true;
}

// BYTES, BYTESK or BYTESM within the rotation bounds.
bool _parse_size(const char *text, uint64_t *out) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || end == text) return false;
    uint64_t unit = 1;
    if (*end == 'K' || *end == 'k') unit = 1u << 10;
    if (*end == 'M' || *end == 'm') unit = 1u << 20;
    if (unit != 1) end++;
    if (*end != '\0' || v > HOST_LOG_SIZE_MAX / unit) return false;
    uint64_t bytes = v * unit;
    if (bytes < HOST_LOG_SIZE_MIN) return false;
    *out = bytes;
    return true;
}

}  // namespace

const char *host_usage(void) {
    return _usage;
}

bool host_parse_args(int argc, char **argv, bool stdin_is_tty, HostConfig *cfg, std::string *error) {
    HostConfig c;
    std::array<bool, HOST_PORT_COUNT> given{};
    for (int i = 1; i < argc; i++) {
        std::string_view opt = argv[i] != nullptr ? argv[i] : "";
        if (opt == "--help") {
            c.help = true;
            continue;
        }
        if (opt == "--no-restart") {
            c.no_restart = true;
            continue;
        }
        bool known = opt == "--root" || opt == "--modem" || opt == "--modem-ctl" || opt == "--time-scale" ||
                     opt == "--log" || opt == "--log-size";
        int port = -1;
        for (int p = 0; p < HOST_PORT_COUNT; p++)
            if (opt.size() > 2 && opt.substr(2) == host_port_name(p)) port = p;
        if (!known && port < 0) return _fail(error, "unknown option '" + std::string(opt) + "'");
        if (i + 1 >= argc || argv[i + 1] == nullptr) return _fail(error, std::string(opt) + " needs a value");
        const char *value = argv[++i];
        std::string why;
        if (port >= 0) {
            if (!host_endpoint_parse(value, &c.ports[static_cast<size_t>(port)], &why))
                return _fail(error, std::string(opt) + ": " + why);
            given[static_cast<size_t>(port)] = true;
        } else if (opt == "--modem-ctl") {
            if (!host_endpoint_parse(value, &c.modem_ctl, &why)) return _fail(error, "--modem-ctl: " + why);
        } else if (opt == "--root") {
            if (*value == '\0') return _fail(error, "--root needs a directory");
            c.root = value;
        } else if (opt == "--modem") {
            if (*value == '\0') return _fail(error, "--modem needs a file");
            if (access(value, R_OK) != 0)
                return _fail(error, "--modem: cannot read '" + std::string(value) + "'");
            c.modem_file = value;
        } else if (opt == "--time-scale") {
            if (!_parse_scale(value, &c.time_scale))
                return _fail(error,
                             "--time-scale: '" + std::string(value) + "' is not a number from 0.01 to 1000");
        } else if (opt == "--log-size") {
            if (!_parse_size(value, &c.log_max_bytes))
                return _fail(error,
                             "--log-size: '" + std::string(value) + "' is not a size from 64K to 1024M");
        } else if (opt == "--log") {
            if (*value == '\0') return _fail(error, "--log needs a file or '-'");
            if (std::string_view(value) == "-") {
                c.log_stderr = true;
                c.log_file.clear();
            } else {
                c.log_stderr = false;
                c.log_file = value;
            }
        }
    }

    // One terminal can serve one endpoint only.
    int stdio_users = c.modem_ctl.kind == EndpointKind::stdio ? 1 : 0;
    for (const auto &ep : c.ports) stdio_users += ep.kind == EndpointKind::stdio ? 1 : 0;
    if (stdio_users > 1) return _fail(error, "only one endpoint can be stdio");
    if (!given[HOST_PORT_UART1] && stdin_is_tty && stdio_users == 0)
        c.ports[HOST_PORT_UART1].kind = EndpointKind::stdio;

    if (cfg != nullptr) *cfg = std::move(c);
    return true;
}
