/*
 * Two process helpers carry the rest: one runs a short program to its end and collects its output,
 * the other ties a long-running program to the lifetime of an object. The broker object prepares
 * its directory with the first and keeps the server alive with the second. Tests see both broker
 * and subscriber through files, which are read again from the start and polled until a deadline. A
 * subscription has to show up in the broker's log before a test publishes, or the message can pass
 * before anyone listens.
 */
#pragma once

// Shared by the MQTT API and #MQ tests: a mosquitto started by the test on
// free loopback ports with three listeners (anonymous, password, TLS with a
// certificate made by openssl at test time), its log, and mosquitto_sub /
// mosquitto_pub runs. Every process is ended by its pid.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/net_test_support.h"
#include "bench/spawn.h"

namespace mqtt_test {

using namespace std::chrono_literals;

// Runs argv to the end; its standard output, or "" when it failed to start.
inline std::string run(const std::vector<std::string> &argv, int *status = nullptr) {
    int fds[2];
    // Close-on-exec keeps these descriptors out of other programs started meanwhile; a stray copy
    // of the write end would hold back the end of file that the read loop waits for.
    if (pipe2(fds, O_CLOEXEC) != 0) return "";
    SpawnIo io;
    io.stdout_fd = fds[1];
    io.stderr_path = "/dev/null";
    pid_t pid = spawn_program(argv, io);
    // The parent gives up its write end before reading: read() returns 0 only once the last writer
    // is gone, so keeping it would block the loop for ever.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return "";
    }
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(fds[0]);
    int st = 0;
    // Reaped only after the pipe is drained, because a child with more output than the pipe holds
    // cannot exit earlier. The caller gets the raw wait status, to be taken apart with WIFEXITED
    // and WEXITSTATUS; it stays untouched when the start failed.
    waitpid(pid, &st, 0);
    if (status) *status = st;
    return out;
}

// A child whose output goes to a file; ended by its pid.
class Child {
   public:
    // A failed start is not reported here: pid_ is then negative and stop() has nothing to do.
    Child(const std::vector<std::string> &argv, const std::string &out_file) {
        pid_ = spawn_program(argv, SpawnIo::to_file(out_file));
    }
    ~Child() { stop(); }
    void stop() {
        // Clearing pid_ after the wait makes a second call, such as the destructor's, harmless:
        // once reaped, the number may belong to another process. The wait has no limit, so the
        // program must be one that ends on SIGTERM.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }

   private:
    pid_t pid_ = -1;
};

// A file that does not exist yet reads as "", so pollers can start before the child has created
// it.
inline std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class Mosquitto {
   public:
    static constexpr const char *kUser = "meter-user-7";
    static constexpr const char *kPassword = "s3cret-pw";

    Mosquitto() {
        // A writable array, since mkdtemp puts the real name over the X characters.
        char tmpl[] = "/tmp/mqtt_broker_XXXXXX";
        dir_ = mkdtemp(tmpl);
        chmod(dir_.c_str(), 0755);  // mosquitto drops root and must read its files
        run({"mosquitto_passwd", "-b", "-c", dir_ + "/passwd", kUser, kPassword});
        run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
             "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout",
             dir_ + "/key.pem", "-out", dir_ + "/cert.pem"});
        for (const char *f : {"/passwd", "/key.pem", "/cert.pem"}) chmod((dir_ + f).c_str(), 0644);
        // A free port can be taken by another test's socket before the broker
        // binds it: a broker that did not come up gets new ports.
        for (int attempt = 0; attempt < 3 && !ready_; attempt++) {
            // The old broker ends before its configuration is rewritten. Without this, start()
            // would launch the new child first and drop the old one only on assignment.
            if (attempt) proc_.reset();
            plain = net_test::free_port();
            auth = net_test::free_port();
            tls = net_test::free_port();
            configure();
            start();
        }
    }
    // Runs again for each attempt because the ports change. With per_listener_settings, the access
    // and certificate lines belong to the listener line above them, so their order matters.
    void configure() {
        std::ofstream c(dir_ + "/mosquitto.conf");
        c << "per_listener_settings true\n"
          << "log_dest stderr\nlog_type all\nconnection_messages true\n"
          << "listener " << plain << " 127.0.0.1\nallow_anonymous true\n"
          << "listener " << auth << " 127.0.0.1\nallow_anonymous false\npassword_file " << dir_ << "/passwd\n"
          << "listener " << tls << " 127.0.0.1\nallow_anonymous true\ncertfile " << dir_
          << "/cert.pem\nkeyfile " << dir_ << "/key.pem\n";
        c.close();
        chmod((dir_ + "/mosquitto.conf").c_str(), 0644);
    }
    ~Mosquitto() {
        // The broker must be gone before its directory is deleted, as it still writes its log
        // there.
        proc_.reset();
        run({"rm", "-rf", dir_});
    }
    void start() {
        // Each start gets its own log, broker.log.0, then broker.log.1, so a restart does not
        // overwrite earlier lines. Called after stop(), it reuses the same ports and
        // configuration.
        proc_ = std::make_unique<Child>(std::vector<std::string>{"mosquitto", "-c", dir_ + "/mosquitto.conf"},
                                        dir_ + "/broker.log." + std::to_string(starts_++));
        // The checks stop at the first port that fails. The result describes the last start;
        // stop() does not reset it.
        ready_ =
            net_test::wait_tcp(plain, 10s) && net_test::wait_tcp(auth, 10s) && net_test::wait_tcp(tls, 10s);
    }
    void stop() { proc_.reset(); }
    bool ready() const { return ready_; }
    std::string log() const {
        std::string all;
        for (int i = 0; i < starts_; i++) all += slurp(dir_ + "/broker.log." + std::to_string(i));
        return all;
    }
    // The count covers all starts so far. To wait for a new event after two earlier ones, ask for
    // 3.
    bool wait_log(const std::string &text, std::chrono::milliseconds t = 10s, int count = 1) const {
        auto end = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < end) {
            if (count_log(text) >= count) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    int count_log(const std::string &text) const {
        std::string l = log();
        int n = 0;
        // Searching on from p + 1 counts overlapping hits too: "aa" is found twice in "aaa".
        for (size_t p = l.find(text); p != std::string::npos; p = l.find(text, p + 1)) n++;
        return n;
    }
    const std::string &dir() const { return dir_; }
    std::string cert() const { return dir_ + "/cert.pem"; }

    uint16_t plain = 0, auth = 0, tls = 0;

   private:
    std::string dir_;
    std::unique_ptr<Child> proc_;
    int starts_ = 0;
    bool ready_ = false;
};

// mosquitto_sub -C n on a topic, started before the firmware publishes.
class Subscriber {
   public:
    Subscriber(uint16_t port, const std::string &topic, int count, const std::string &out,
               bool verbose = true)
        : out_(out) {
        // The program ends by itself after `count` messages or 30 seconds. Subscribing at QoS 2
        // lets a message arrive with the QoS it was published at, so %q shows the publisher's
        // choice; a line looks like "a/b|1|0|hello".
        std::vector<std::string> a{"mosquitto_sub",
                                   "-h",
                                   "127.0.0.1",
                                   "-p",
                                   std::to_string(port),
                                   "-t",
                                   topic,
                                   "-C",
                                   std::to_string(count),
                                   "-W",
                                   "30",
                                   "-q",
                                   "2"};
        if (verbose) a.push_back("-v");
        a.push_back("-F");
        a.push_back("%t|%q|%r|%p");
        child_ = std::make_unique<Child>(a, out);
    }
    // Waits for the broker to know the subscription (its log line).
    bool subscribed(const Mosquitto &b, int n = 1) const { return b.wait_log("SUBSCRIBE", 10s, n); }
    // On time-out this returns whatever has arrived, so the caller checks the text. Lines are
    // counted by newline, and a payload containing one counts as more than one line.
    std::string wait_output(size_t lines, std::chrono::milliseconds t = 20s) const {
        auto end = std::chrono::steady_clock::now() + t;
        std::string s;
        while (std::chrono::steady_clock::now() < end) {
            s = slurp(out_);
            size_t n = 0;
            for (char ch : s) n += ch == '\n';
            if (n >= lines) break;
            std::this_thread::sleep_for(20ms);
        }
        return s;
    }

   private:
    std::string out_;
    std::unique_ptr<Child> child_;
};

// Returns after mosquitto_pub has exited, but drops its status: a refused message shows only at
// the subscriber or in the log. No user or certificate is passed, so the port has to be the
// anonymous plain one.
inline void publish(uint16_t port, const std::string &topic, const std::string &msg, int qos = 0,
                    bool retain = false) {
    std::vector<std::string> a{"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(port), "-t",
                               topic,           "-m", msg,         "-q", std::to_string(qos)};
    if (retain) a.push_back("-r");
    run(a);
}

}  // namespace mqtt_test
