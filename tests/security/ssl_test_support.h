#pragma once

// Shared by the SSL tests: certificates made by the test with openssl, an
// `openssl s_server` peer on a free loopback port (stdin through a pipe, its
// output in a file), and a TCP socket of the firmware bound to cid 1.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../net/net_test_support.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_socket.h"
#include "ovra/ovra_ssl.h"
#include "bench/spawn.h"

namespace ssl_test {

inline std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool run(const std::string &cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

// A CA, a server certificate it signed (CN server.test), a second server
// certificate (CN other.test), a client certificate the CA signed, another CA.
struct Pki {
    std::string dir;
    explicit Pki(const std::string &where) : dir(where + "/pki") {
        run("mkdir -p " + dir);
        auto key = [&](const std::string &n) {
            run("openssl ecparam -name prime256v1 -genkey -noout -out " + dir + "/" + n + ".key");
        };
        auto ca = [&](const std::string &n) {
            key(n);
            run("openssl req -x509 -new -key " + dir + "/" + n + ".key -subj /CN=" + n + " -days 2 -out " +
                dir + "/" + n + ".pem");
            run("openssl x509 -in " + dir + "/" + n + ".pem -outform DER -out " + dir + "/" + n + ".der");
        };
        ca("ca");
        ca("otherca");
        leaf("server", "server.test", "DNS:server.test");
        leaf("other", "other.test", "DNS:other.test");
        leaf("client", "client.test", "DNS:client.test");
    }
    // A key and certificate n.key, n.pem with the common name and (unless
    // empty) the subjectAltName value, signed by the CA of that name.
    bool leaf(const std::string &n, const std::string &cn, const std::string &san,
              const std::string &ca = "ca") const {
        bool ok = run("openssl ecparam -name prime256v1 -genkey -noout -out " + dir + "/" + n + ".key") &&
                  run("openssl req -new -key " + dir + "/" + n + ".key -subj /CN=" + cn + " -out " + dir +
                      "/" + n + ".csr");
        std::string ext;
        if (!san.empty()) {
            std::ofstream(dir + "/" + n + ".ext") << "subjectAltName=" << san << "\n";
            ext = " -extfile " + dir + "/" + n + ".ext";
        }
        return ok &&
               run("openssl x509 -req -in " + dir + "/" + n + ".csr -CA " + dir + "/" + ca + ".pem -CAkey " +
                   dir + "/" + ca + ".key -CAcreateserial -days 2" + ext + " -out " + dir + "/" + n + ".pem");
    }
    std::string path(const std::string &n) const { return dir + "/" + n; }
    std::string bytes(const std::string &n) const { return read_file(path(n)); }
};

// openssl s_server with the given arguments on a free port; ready once it
// printed "ACCEPT". `cwd`: its working folder (what -WWW serves), ours if empty.
class SServer {
   public:
    SServer(const std::string &work, std::vector<std::string> args, bool udp = false,
            const std::string &cwd = "") {
        port_ = net_test::free_port(udp ? SOCK_DGRAM : SOCK_STREAM);
        log_ = work + "/s_server." + std::to_string(port_) + ".log";
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        std::vector<std::string> argv = {"openssl", "s_server", "-accept",
                                         "127.0.0.1:" + std::to_string(port_)};
        argv.insert(argv.end(), args.begin(), args.end());
        SpawnIo io = SpawnIo::to_file(log_, 0600);
        io.stdin_fd = in[0];
        io.cwd = cwd;
        pid_ = spawn_program(argv, io);
        close(in[0]);
        stdin_ = in[1];
    }
    ~SServer() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    SServer(const SServer &) = delete;
    SServer &operator=(const SServer &) = delete;

    uint16_t port() const { return port_; }
    std::string log() const { return read_file(log_); }
    bool wait_log(const std::string &text, std::chrono::milliseconds t = std::chrono::seconds(20)) const {
        auto end = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < end) {
            if (log().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool ready() const { return wait_log("ACCEPT"); }
    void type(const std::string &text) const {
        if (write(stdin_, text.data(), text.size()) < 0) return;
    }

   private:
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    int stdin_ = -1;
    std::string log_;
};

inline ovra_sockaddr_in loop4(uint16_t port) {
    ovra_sockaddr_in a{};
    a.sin_family = OVRA_AF_INET;
    a.sin_port = htons(port);
    a.sin_addr[0] = 127;
    a.sin_addr[3] = 1;
    return a;
}

// PDP context 1 up for the test's sockets.
struct Context {
    OVRA_PDP_HANDLE pdp = nullptr;
    net_test::PdpEvents ev;
    bool up() {
        if (ovra_pdp_init(&pdp, net_test::PdpEvents::cb, &ev) != 1) return false;
        if (ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4) != 1) return false;
        return ev.wait(OVRA_PDP_EV_ACTIVE, 1);
    }
    ~Context() {
        if (pdp) ovra_pdp_deinit(pdp);
    }
};

// A TCP socket bound to cid 1 and connected to the port, with a receive
// time-out; -1 on failure.
inline int tcp_to(uint16_t port, int timeout_s = 10) {
    int s = ovra_socket_bsd_socket(OVRA_AF_INET, OVRA_SOCK_STREAM, 0);
    if (s < 0) return -1;
    ovra_socket_set_cid(s, 1);
    ovra_timeval tv{timeout_s, 0};
    ovra_socket_bsd_set_sock_opt(s, OVRA_SOL_SOCKET, OVRA_SO_RCVTIMEO, &tv, 8);
    auto a = loop4(port);
    if (ovra_socket_bsd_connect(s, reinterpret_cast<const ovra_sockaddr *>(&a), 16) != 0) {
        ovra_socket_bsd_close(s);
        return -1;
    }
    return s;
}

inline OVRA_SSL_CERT_DATA ca_data(const std::vector<const OVRA_SSL_CERT_DESC *> &certs) {
    OVRA_SSL_CERT_DATA d{};
    d.u.ca.count = uint32_t(certs.size());
    for (size_t i = 0; i < certs.size() && i < OVRA_SSL_CA_MAX; i++) d.u.ca.certs[i] = certs[i];
    return d;
}

}  // namespace ssl_test
