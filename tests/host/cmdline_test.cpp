#include "host/host_cmdline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    bool ok;
    HostConfig cfg;
    std::string error;
};

Parsed parse(std::vector<std::string> args, bool tty = false) {
    std::vector<char *> argv;
    std::string prog = "firmware";
    argv.push_back(prog.data());
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Parsed p;
    p.ok = host_parse_args(static_cast<int>(argv.size() - 1), argv.data(), tty, &p.cfg, &p.error);
    return p;
}

TEST(HostCmdline, NoOptionsGiveTheDefaults) {
    Parsed p = parse({});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.cfg.root, "./firmware-root");
    EXPECT_EQ(p.cfg.log_path(), "./firmware-root/diag.log");
    EXPECT_FALSE(p.cfg.log_stderr);
    EXPECT_EQ(p.cfg.time_scale, 1.0);
    EXPECT_FALSE(p.cfg.no_restart);
    EXPECT_FALSE(p.cfg.help);
    for (const auto &ep : p.cfg.ports) EXPECT_EQ(ep.kind, EndpointKind::none);
    EXPECT_EQ(p.cfg.modem_ctl.kind, EndpointKind::none);
    EXPECT_TRUE(p.cfg.modem_file.empty());
}

TEST(HostCmdline, EveryOptionIsTaken) {
    Parsed p = parse({"--root", "/tmp/m1", "--uart1", "stdio", "--uart2", "tcp:5000", "--usb0", "pty",
                      "--usb1", "pty:/tmp/usb1", "--modem", "/dev/null", "--modem-ctl", "tcp:localhost:6000",
                      "--time-scale", "12.5", "--no-restart", "--log", "-"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.cfg.root, "/tmp/m1");
    EXPECT_EQ(p.cfg.ports[HOST_PORT_UART1].kind, EndpointKind::stdio);
    EXPECT_EQ(host_endpoint_text(p.cfg.ports[HOST_PORT_UART2]), "tcp:127.0.0.1:5000");
    EXPECT_EQ(host_endpoint_text(p.cfg.ports[HOST_PORT_USB0]), "pty");
    EXPECT_EQ(p.cfg.ports[HOST_PORT_USB1].kind, EndpointKind::pty);
    EXPECT_EQ(p.cfg.ports[HOST_PORT_USB1].link, "/tmp/usb1");
    EXPECT_EQ(p.cfg.modem_file, "/dev/null");
    EXPECT_EQ(p.cfg.modem_ctl.host, "localhost");
    EXPECT_EQ(p.cfg.modem_ctl.port, 6000);
    EXPECT_EQ(p.cfg.time_scale, 12.5);
    EXPECT_TRUE(p.cfg.no_restart);
    EXPECT_TRUE(p.cfg.log_stderr);
    EXPECT_EQ(p.cfg.log_path(), "/tmp/m1/diag.log");
}

TEST(HostCmdline, LogFileAndHelp) {
    Parsed p = parse({"--log", "/tmp/x.log", "--help"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.cfg.log_path(), "/tmp/x.log");
    EXPECT_FALSE(p.cfg.log_stderr);
    EXPECT_TRUE(p.cfg.help);
    std::string usage = host_usage();
    for (const char *opt : {"--root", "--uart1", "--uart2", "--usb0", "--usb1", "--modem", "--modem-ctl",
                            "--time-scale", "--no-restart", "--log", "--help"})
        EXPECT_NE(usage.find(opt), std::string::npos) << opt;
}

TEST(HostCmdline, Uart1DefaultsToStdioOnATerminalOnly) {
    EXPECT_EQ(parse({}, true).cfg.ports[HOST_PORT_UART1].kind, EndpointKind::stdio);
    EXPECT_EQ(parse({"--uart1", "none"}, true).cfg.ports[HOST_PORT_UART1].kind, EndpointKind::none);
    // The terminal is already taken by another endpoint.
    Parsed p = parse({"--usb0", "stdio"}, true);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.cfg.ports[HOST_PORT_UART1].kind, EndpointKind::none);
    EXPECT_EQ(p.cfg.ports[HOST_PORT_USB0].kind, EndpointKind::stdio);
}

TEST(HostCmdline, EndpointForms) {
    struct Case {
        const char *text;
        EndpointKind kind;
        const char *host;
        uint16_t port;
        const char *link;
    };
    const Case cases[] = {
        {"none", EndpointKind::none, "127.0.0.1", 0, ""},
        {"stdio", EndpointKind::stdio, "127.0.0.1", 0, ""},
        {"pty", EndpointKind::pty, "127.0.0.1", 0, ""},
        {"pty:./link", EndpointKind::pty, "127.0.0.1", 0, "./link"},
        {"tcp:1", EndpointKind::tcp, "127.0.0.1", 1, ""},
        {"tcp:65535", EndpointKind::tcp, "127.0.0.1", 65535, ""},
        {"tcp:0.0.0.0:7000", EndpointKind::tcp, "0.0.0.0", 7000, ""},
        {"tcp:[::1]:7000", EndpointKind::tcp, "::1", 7000, ""},
    };
    for (const Case &c : cases) {
        HostEndpoint ep;
        std::string error;
        ASSERT_TRUE(host_endpoint_parse(c.text, &ep, &error)) << c.text << ": " << error;
        EXPECT_EQ(ep.kind, c.kind) << c.text;
        EXPECT_EQ(ep.link, c.link) << c.text;
        if (c.kind == EndpointKind::tcp) {
            EXPECT_EQ(ep.host, c.host) << c.text;
            EXPECT_EQ(ep.port, c.port) << c.text;
        }
        // Written back, the text parses to the same endpoint.
        HostEndpoint again;
        ASSERT_TRUE(host_endpoint_parse(host_endpoint_text(ep), &again, &error)) << host_endpoint_text(ep);
        EXPECT_EQ(host_endpoint_text(again), host_endpoint_text(ep));
    }
}

TEST(HostCmdline, TimeScaleAndLogSizeTakeTheirWholeRange) {
    struct Case {
        std::vector<std::string> args;
        double scale;
        uint64_t log_bytes;
    };
    const std::vector<Case> cases = {
        {{}, 1, 4u << 20},
        {{"--time-scale", "0.01", "--log-size", "64K"}, 0.01, 64u << 10},
        {{"--time-scale", "1000", "--log-size", "1024M"}, 1000, 1u << 30},
        {{"--log-size", "65536"}, 1, 65536},
        {{"--log-size", "8m"}, 1, 8u << 20},
    };
    for (const auto &c : cases) {
        Parsed p = parse(c.args);
        ASSERT_TRUE(p.ok) << p.error;
        EXPECT_DOUBLE_EQ(p.cfg.time_scale, c.scale);
        EXPECT_EQ(p.cfg.log_max_bytes, c.log_bytes);
    }
}

TEST(HostCmdline, BadCommandLinesAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"stray"},
        {"-h"},
        {"--root"},
        {"--root", ""},
        {"--uart1"},
        {"--uart1", "serial"},
        {"--uart2", "tcp:"},
        {"--usb0", "tcp:0"},
        {"--usb0", "tcp:65536"},
        {"--usb1", "tcp:12ab"},
        {"--usb1", "tcp:host:"},
        {"--usb1", "tcp::5000"},
        {"--usb0", "pty:"},
        {"--usb0", "STDIO"},
        {"--uart1", "stdio", "--usb0", "stdio"},
        {"--uart1", "stdio", "--modem-ctl", "stdio"},
        {"--modem-ctl", "bogus"},
        {"--modem", "/nonexistent/scenario.ini"},
        {"--time-scale", "0"},
        {"--time-scale", "-2"},
        {"--time-scale", "abc"},
        {"--time-scale", "3x"},
        {"--time-scale", "inf"},
        {"--time-scale", "nan"},
        {"--time-scale", "1e999"},
        {"--time-scale", "1e9"},
        {"--time-scale", "1000.5"},
        {"--time-scale", "0.001"},
        {"--log-size", "1000"},
        {"--log-size", "2048M"},
        {"--log-size", "4G"},
        {"--log-size", "-1M"},
        {"--log-size", "M"},
        {"--log", ""},
        {"--log"},
    };
    for (const auto &args : cases) {
        Parsed p = parse(args);
        std::string shown;
        for (const auto &a : args) shown += a + " ";
        EXPECT_FALSE(p.ok) << shown;
        EXPECT_FALSE(p.error.empty()) << shown;
    }
}

}  // namespace
