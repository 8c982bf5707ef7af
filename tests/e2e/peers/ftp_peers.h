/*
 * Gives FTP client tests a server to talk to, either a real one in a child process or a scripted
 * one on a thread. The wrappers for real servers pick a port, start a Process and block in
 * wait_greeting, so a test checks ready() before it goes on. TempDir and make_cert supply the
 * files these servers read, and must come first. FakeFtp listens from construction but answers
 * only after start(); it serves one control connection at a time, records each command, tries the
 * scripted replies and then falls back to built-in ones. Test and server thread share its state
 * through one mutex.
 */
#pragma once

// FTP peers for the client's tests, all on loopback and free ports, ended by
// the test itself:
// - PyFtpd: pyftpdlib (plain or explicit TLS) run by /usr/bin/python3 from
//   ftp_pyftpd.py, user "user"/"secret" and anonymous on a temporary home;
// - Vsftpd: vsftpd from a generated configuration, anonymous with uploads,
//   TLS allowed;
// - FakeFtp: a small scripted server in the test process for what real
//   servers do not do on demand (long and multi-line replies, silence, 426,
//   private PASV addresses, data cut short, foreign data connections).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include "bench/spawn.h"

namespace ftp_peers {

inline uint16_t free_port(bool v6 = false) {
    // The address is zeroed, so the bind below asks for port 0 and the kernel picks a free one,
    // which getsockname reads back. The socket is closed without listening, and the caller gets
    // just the number, in host byte order.
    int s = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    sockaddr_storage ss{};
    socklen_t l;
    if (v6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        l = sizeof *a;
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        l = sizeof *a;
    }
    bind(s, reinterpret_cast<sockaddr *>(&ss), l);
    getsockname(s, reinterpret_cast<sockaddr *>(&ss), &l);
    close(s);
    return ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                    : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
}

// Waits until something answers on host:port with an FTP greeting line.
inline bool wait_greeting(const std::string &host, uint16_t port,
                          std::chrono::milliseconds t = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + t;
    bool v6 = host.find(':') != std::string::npos;
    while (std::chrono::steady_clock::now() < end) {
        int s = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        sockaddr_storage ss{};
        socklen_t l;
        if (v6) {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port);
            inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
            l = sizeof *a;
        } else {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(port);
            inet_pton(AF_INET, host.c_str(), &a->sin_addr);
            l = sizeof *a;
        }
        // Bounds the wait on a listener that accepts but stays silent. The deadline is tested only
        // between attempts, so the last attempt can run past it by about these two seconds.
        timeval tv{2, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        bool ok = false;
        if (connect(s, reinterpret_cast<sockaddr *>(&ss), l) == 0) {
            char b[64];
            // A successful connect is not enough: the server counts as up once it has sent at
            // least one byte. The content of the greeting is not examined.
            ok = recv(s, b, sizeof b, 0) > 0;
        }
        close(s);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A temporary directory, removed with its content.
class TempDir {
   public:
    TempDir() {
        // mkdtemp replaces the six X characters in place, so the template has to be a writable
        // array and not a string literal.
        char t[] = "/tmp/ftpc_test_XXXXXX";
        path_ = mkdtemp(t);
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path_ + "'";
        // The result is tested but a failed removal changes nothing: cleanup does not fail the
        // test.
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void put(const std::string &name, const std::string &content) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement; a
        // server started next reads the whole file.
        std::ofstream(file(name), std::ios::binary) << content;
    }
    std::string get(const std::string &name) const {
        // A missing file reads as an empty string, the same as an empty one; use exists() to tell
        // them apart.
        std::ifstream f(file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    bool exists(const std::string &name) const {
        struct stat st;
        return ::stat(file(name).c_str(), &st) == 0;
    }

   private:
    std::string path_;
};

// A program run for the test, ended by its pid.
class Process {
   public:
    explicit Process(std::vector<std::string> argv, const std::string &log = "/dev/null") {
        SpawnIo io = SpawnIo::to_file(log);
        // Both callers in this header pass an absolute program path as the first argument.
        io.search_path = false;
        pid_ = spawn_program(argv, io);
    }
    ~Process() {
        // The guard matters: kill() with -1 would signal every process the user may signal, and -1
        // is the value pid_ starts with.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Reaps the child and blocks until it has ended. A TempDir declared before the server
            // is destroyed after it, so the directory goes away only once the server has stopped
            // using it.
            waitpid(pid_, nullptr, 0);
        }
    }
    // Each object owns its pid; a copy would signal and wait for the same child twice.
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

   private:
    pid_t pid_ = -1;
};

// A self-signed certificate and key in one PEM file (and apart).
inline bool make_cert(const TempDir &dir) {
    // Writes key.pem and cert.pem, then joins them into both.pem, key first. The && chain makes
    // the result true only if both steps worked. With -nodes the key has no passphrase, so a
    // server can load it without a prompt.
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" +
                      dir.file("key.pem") + "' -out '" + dir.file("cert.pem") + "' >/dev/null 2>&1 && cat '" +
                      dir.file("key.pem") + "' '" + dir.file("cert.pem") + "' > '" + dir.file("both.pem") +
                      "'";
    return std::system(cmd.c_str()) == 0;
}

// Construction blocks until the server greets or wait_greeting gives up after 15 seconds; it does
// not throw on a time-out, so ready() has to be checked. The child lives as long as this object.
class PyFtpd {
   public:
    // host "127.0.0.1" or "::1"; with tls the server offers AUTH TLS.
    PyFtpd(const std::string &host, const std::string &home, const std::string &cert = "")
        : host_(host), port_(free_port(host == "::1")) {
        // The script takes its arguments by position: host, port, home and, only when TLS is
        // wanted, the certificate file.
        std::vector<std::string> argv{"/usr/bin/python3",
                                      std::string(SOURCE_ROOT) + "/tests/e2e/peers/ftp_pyftpd.py", host,
                                      std::to_string(port_), home};
        if (!cert.empty()) argv.push_back(cert);
        // The log lands beside the home directory, not in it, so it does not show up in the
        // listings a test compares. The parent of home must therefore be writable.
        proc_ = std::make_unique<Process>(argv, home + "/../pyftpd.log");
        ready_ = wait_greeting(host, port_);
    }
    bool ready() const { return ready_; }
    uint16_t port() const { return port_; }
    std::string address() const { return (host_ == "::1" ? "[::1]" : host_) + ":" + std::to_string(port_); }

   private:
    std::string host_;
    uint16_t port_;
    std::unique_ptr<Process> proc_;
    bool ready_ = false;
};

// Serves anonymous users from home and keeps its configuration, log and empty directory in dir.
// Run make_cert on the same dir first, since the configuration always names both.pem there. As
// with PyFtpd, the constructor waits for the greeting and ready() gives the outcome.
class Vsftpd {
   public:
    Vsftpd(const std::string &host, const TempDir &dir, const std::string &home) : host_(host) {
        bool v6 = host == "::1";
        port_ = free_port(v6);
        // Becomes secure_chroot_dir in the configuration below.
        mkdir(dir.file("empty").c_str(), 0755);
        // background=NO keeps vsftpd in the foreground, so the pid that Process holds is the
        // listening server. require_ssl_reuse=NO accepts data connections that do not resume the
        // control connection's TLS session, and the two force_anon settings leave plain sessions
        // possible beside TLS ones.
        std::string conf = std::string(v6 ? "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n"
                                          : "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n") +
                           "listen_port=" + std::to_string(port_) +
                           "\nbackground=NO\nrun_as_launching_user=YES\nseccomp_sandbox=NO\n"
                           "anonymous_enable=YES\nanon_root=" +
                           home +
                           "\nlocal_enable=NO\nwrite_enable=YES\nanon_upload_enable=YES\n"
                           "anon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n"
                           "anon_world_readable_only=NO\nanon_umask=022\nsecure_chroot_dir=" +
                           dir.file("empty") +
                           "\nconnect_from_port_20=NO\nxferlog_enable=NO\npasv_enable=YES\nport_enable=YES\n"
                           "ssl_enable=YES\nallow_anon_ssl=YES\nrequire_ssl_reuse=NO\n"
                           "force_anon_logins_ssl=NO\nforce_anon_data_ssl=NO\nrsa_cert_file=" +
                           dir.file("both.pem") + "\n";
        std::ofstream(dir.file("vsftpd.conf")) << conf;
        proc_ = std::make_unique<Process>(
            std::vector<std::string>{"/usr/sbin/vsftpd", dir.file("vsftpd.conf")}, dir.file("vsftpd.log"));
        ready_ = wait_greeting(host, port_);
    }
    bool ready() const { return ready_; }
    std::string address() const { return (host_ == "::1" ? "[::1]" : host_) + ":" + std::to_string(port_); }

   private:
    std::string host_;
    uint16_t port_;
    std::unique_ptr<Process> proc_;
    bool ready_ = false;
};

// ---- the scripted server ----

class FakeFtp {
   public:
    // What the server does; changed through set() (the server thread reads
    // a copy per command).
    struct Knobs {
        std::map<std::string, std::string> replies;  // by command prefix; "" sends nothing
        std::string greeting = "220 fake server\r\n";
        std::string file;                             // served by RETR
        // The default is larger than any file, so nothing is cut.
        size_t cut = SIZE_MAX;                        // bytes per data connection
        std::string final_reply = "226 done\r\n";     // after RETR / STOR
        std::string cut_reply = "426 cut short\r\n";  // after a RETR that the cut ended early
        std::string pasv_bind = "127.0.0.1";          // where the PASV listener is
        std::string pasv_announce;                    // "h1.h2.h3.h4" announced, default the bind address
        bool foreign_first = false;                   // active mode: a foreign host connects first
        std::string close_after;  // a command prefix after whose reply the server hangs up
    };
    template <class F>
    void set(F f) {
        // f runs with the mutex held, and the mutex is not recursive: f must not call commands(),
        // knobs() or another method that locks.
        std::lock_guard g(m_);
        f(k_);
    }
    void reply(const std::string &prefix, const std::string &text) {
        set([&](Knobs &k) { k.replies[prefix] = text; });
    }
    void unreply(const std::string &prefix) {
        set([&](Knobs &k) { k.replies.erase(prefix); });
    }
    Knobs knobs() {
        std::lock_guard g(m_);
        return k_;
    }

    FakeFtp() {
        // Binding and listening happen here and not in start(), so port() is valid at once. A
        // client that connects before start() waits in the backlog, and a test can set the
        // greeting in between.
        lfd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lfd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(lfd_, 4);
        socklen_t l = sizeof a;
        getsockname(lfd_, reinterpret_cast<sockaddr *>(&a), &l);
        port_ = ntohs(a.sin_port);
    }
    void start() {
        // Call it once per object: assigning to a std::thread that is still joinable ends the
        // program.
        thread_ = std::thread([this] { run(); });
    }
    ~FakeFtp() {
        // The order counts: the flag lets the loops end, the join waits for the thread, and only
        // then is the listener it polls closed. Most waits notice the flag within 50 ms, but a
        // STOR waiting for data can hold the join for up to 10 seconds. joinable() covers an
        // object that was never started.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(lfd_);
    }
    uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    std::vector<std::string> commands() {
        std::lock_guard g(m_);
        return cmds_;
    }
    int count(const std::string &prefix) {
        int n = 0;
        // Matches by prefix, so "RE" counts both REST and RETR.
        for (auto &c : commands()) n += c.rfind(prefix, 0) == 0;
        return n;
    }
    bool wait_command(const std::string &prefix, std::chrono::milliseconds t = std::chrono::seconds(10)) {
        std::unique_lock lk(m_);
        // The predicate is tested before waiting, so a command that came earlier returns true at
        // once. The history is never cleared; to see a repeat of the same command, compare count()
        // before and after.
        return cv_.wait_for(lk, t, [&] {
            for (auto &c : cmds_)
                if (c.rfind(prefix, 0) == 0) return true;
            return false;
        });
    }
    std::string stored() {
        std::lock_guard g(m_);
        return stored_;
    }
    // Sends raw bytes on the current control connection.
    void send_raw(const std::string &s) {
        std::lock_guard g(m_);
        // The lock is held during the send, so session() cannot close this descriptor in the
        // meantime.
        if (cfd_ >= 0) ::send(cfd_, s.data(), s.size(), MSG_NOSIGNAL);
    }

   private:
    bool readable(int fd, int ms) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }
    int accept_until(int fd, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Polls in 50 ms slices so that stop_ is noticed during a long wait. Returns -1 on
        // time-out or stop.
        while (!stop_ && std::chrono::steady_clock::now() < end)
            if (readable(fd, 50)) return accept(fd, nullptr, nullptr);
        return -1;
    }
    void send_text(int fd, const std::string &s) {
        // An empty text sends nothing, which is how a scripted reply of "" becomes silence.
        // MSG_NOSIGNAL turns a client that hung up into an error return instead of a SIGPIPE that
        // would end the test process.
        if (!s.empty()) ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    }
    // Opens a listener on a port the kernel picks and returns that port through the reference. The
    // caller owns the descriptor.
    int listener(const std::string &host, uint16_t &port) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(s, 2);
        socklen_t l = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &l);
        port = ntohs(a.sin_port);
        return s;
    }
    int connect_to(const std::string &host, uint16_t port, const char *from = nullptr) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        // Binding first fixes the source address the peer will see; the port stays 0 and is chosen
        // by the kernel.
        if (from) {
            sockaddr_in b{};
            b.sin_family = AF_INET;
            inet_pton(AF_INET, from, &b.sin_addr);
            bind(s, reinterpret_cast<sockaddr *>(&b), sizeof b);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(s);
            return -1;
        }
        return s;
    }
    // The data connection of a transfer: accepted (passive) or made (active).
    int data_conn() {
        // A passive listener takes precedence over a pending PORT. It is closed after one accept,
        // so each transfer needs its own PASV or EPSV.
        if (pasv_fd_ >= 0) {
            int d = accept_until(pasv_fd_, 10000);
            close(pasv_fd_);
            pasv_fd_ = -1;
            return d;
        }
        if (active_port_) {
            if (knobs().foreign_first) {
                int f = connect_to(active_host_, active_port_, "127.0.0.2");
                if (f >= 0) {
                    char ch;
                    // True only if the client closes the foreign connection within 5 seconds,
                    // which recv reports as 0. Data, a reset or silence gives false. The genuine
                    // connection is made after this check.
                    foreign_refused_ = readable(f, 5000) && recv(f, &ch, 1, MSG_PEEK) == 0;
                    close(f);
                }
            }
            int d = connect_to(active_host_, active_port_);
            // Clears the address for one use: the next active transfer needs a new PORT.
            active_port_ = 0;
            return d;
        }
        return -1;
    }
    void session(int c) {
        {
            std::lock_guard g(m_);
            // Published under the lock so that send_raw() on the test's thread can reach this
            // connection.
            cfd_ = c;
        }
        send_text(c, knobs().greeting);
        std::string in;
        size_t offset = 0;
        bool quit = false;
        while (!stop_ && !quit) {
            if (!readable(c, 50)) continue;
            char b[2048];
            ssize_t n = recv(c, b, sizeof b, 0);
            if (n <= 0) break;
            // TCP keeps no command boundaries: one recv may hold half a command or several.
            // Complete lines are taken off the front and the rest waits for more bytes.
            in.append(b, size_t(n));
            size_t nl;
            while ((nl = in.find("\r\n")) != std::string::npos) {
                std::string cmd = in.substr(0, nl);
                in.erase(0, nl + 2);
                {
                    std::lock_guard g(m_);
                    // Recorded before any reply goes out, so wait_command() also works for
                    // commands that are answered with silence.
                    cmds_.push_back(cmd);
                }
                cv_.notify_all();
                // A copy for this command: a set() during a transfer takes effect from the next
                // command on, except foreign_first, which data_conn() reads afresh.
                Knobs k = knobs();
                bool done = false;
                // The map is walked in sorted order and the first matching prefix wins, so with
                // both "P" and "PASV" scripted, "P" answers PASV. A match replaces the built-in
                // handling entirely: a scripted PASV opens no listener. close_after is looked at
                // only here, so its command needs a scripted reply as well.
                for (auto &[prefix, text] : k.replies)
                    if (cmd.rfind(prefix, 0) == 0) {
                        send_text(c, text);
                        done = true;
                        if (!k.close_after.empty() && cmd.rfind(k.close_after, 0) == 0) quit = true;
                        break;
                    }
                if (quit) break;
                if (done) continue;
                std::string verb = cmd.substr(0, cmd.find(' '));
                // For "RETR a.txt" the verb is 4 long and the argument starts at index 5; a bare
                // "NOOP" gives an empty argument.
                std::string arg = cmd.size() > verb.size() + 1 ? cmd.substr(verb.size() + 1) : "";
                if (verb == "USER") {
                    send_text(c, "331 password please\r\n");
                } else if (verb == "PASS") {
                    send_text(c, "230 logged in\r\n");
                } else if (verb == "TYPE" || verb == "NOOP") {
                    send_text(c, "200 ok\r\n");
                } else if (verb == "PASV") {
                    uint16_t p;
                    pasv_fd_ = listener(k.pasv_bind, p);
                    // Listening and announced address can differ, which lets a test offer an
                    // address the client should not trust. The port goes out as two bytes: 50000
                    // becomes 195,80, as 195 * 256 + 80 = 50000.
                    std::string h = k.pasv_announce.empty() ? k.pasv_bind : k.pasv_announce;
                    for (auto &ch : h)
                        if (ch == '.') ch = ',';
                    send_text(c, "227 Entering Passive Mode (" + h + "," + std::to_string(p >> 8) + "," +
                                     std::to_string(p & 0xFF) + ").\r\n");
                } else if (verb == "EPSV") {
                    uint16_t p;
                    pasv_fd_ = listener("127.0.0.1", p);
                    send_text(c, "229 Entering Extended Passive Mode (|||" + std::to_string(p) + "|)\r\n");
                } else if (verb == "PORT") {
                    unsigned h[6];
                    sscanf(arg.c_str(), "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &h[4], &h[5]);
                    active_host_ = std::to_string(h[0]) + "." + std::to_string(h[1]) + "." +
                                   std::to_string(h[2]) + "." + std::to_string(h[3]);
                    active_port_ = uint16_t(h[4] * 256 + h[5]);
                    send_text(c, "200 PORT ok\r\n");
                } else if (verb == "REST") {
                    offset = std::strtoul(arg.c_str(), nullptr, 10);
                    send_text(c, "350 restarting\r\n");
                } else if (verb == "RETR") {
                    send_text(c, "150 opening\r\n");
                    int d = data_conn();
                    bool short_end = false;
                    if (d >= 0) {
                        // With a 1000-byte file, REST 300 and a cut of 500, from is 300 and n is
                        // min(500, 700) = 500; 500 is less than 700, so the cut reply follows.
                        // Without a cut all 700 bytes go out and the final reply follows. An
                        // offset past the end is clamped to the file size and sends nothing.
                        size_t from = offset < k.file.size() ? offset : k.file.size();
                        size_t n = std::min(k.cut, k.file.size() - from);
                        short_end = n < k.file.size() - from;
                        ::send(d, k.file.data() + from, n, MSG_NOSIGNAL);
                        close(d);
                    }
                    // A restart offset holds for one RETR; the next one starts at 0 again.
                    offset = 0;
                    send_text(c, short_end ? k.cut_reply : k.final_reply);
                } else if (verb == "STOR" || verb == "APPE") {
                    send_text(c, "150 opening\r\n");
                    int d = data_conn();
                    std::string got;
                    // Reads until the client closes the data connection or sends nothing for 10
                    // seconds.
                    while (d >= 0 && readable(d, 10000)) {
                        ssize_t k = recv(d, b, sizeof b, 0);
                        if (k <= 0) break;
                        got.append(b, size_t(k));
                    }
                    if (d >= 0) close(d);
                    {
                        std::lock_guard g(m_);
                        // Uploads are appended, so stored() returns those of all transfers joined
                        // together. This comes before the final reply, so a client that has seen
                        // the reply can rely on stored() being complete.
                        stored_ += got;
                    }
                    send_text(c, k.final_reply);
                } else if (verb == "PWD") {
                    send_text(c, "257 \"/home/user\" is the current directory\r\n");
                } else if (verb == "QUIT") {
                    send_text(c, "221 bye\r\n");
                    quit = true;
                    break;
                } else {
                    send_text(c, "500 unknown\r\n");
                }
            }
        }
        {
            std::lock_guard g(m_);
            // Withdrawn under the lock before the close, so send_raw() cannot write to a
            // descriptor number that has since been reused.
            cfd_ = -1;
        }
        close(c);
    }
    void run() {
        while (!stop_) {
            int c = accept_until(lfd_, 100);
            // Runs the session on this same thread; another client waits in the backlog until it
            // ends.
            if (c >= 0) session(c);
        }
    }

    int lfd_ = -1;
    int cfd_ = -1;
    // This and the two active_ fields belong to the server thread alone and need no lock.
    int pasv_fd_ = -1;
    std::string active_host_;
    // 0 means that no PORT is pending.
    uint16_t active_port_ = 0;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards cfd_, cmds_, stored_ and k_, which the test and the server thread both use.
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> cmds_;
    std::string stored_;
    Knobs k_;

   public:
    // Read directly by tests while the server thread writes it, hence atomic. It changes only when
    // a foreign connection was made.
    std::atomic<bool> foreign_refused_{false};
};

}  // namespace ftp_peers
