// The HTTP(S) update download (ovra_fota_get_delta type 0) on the booted
// firmware against real peers: nginx and python3's http.server bodies into
// the package area and into a download file, openssl s_server -WWW with a
// test CA under the CA file's name, a server killed mid-transfer, and the
// requests that must fail with their results.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../clients/commands/http_fixture.h"
#include "../../clients/commands/nginx_peer.h"
#include "../../security/ssl_test_support.h"
#include "bench/spawn.h"
#include "fota/agent/fota_agent.h"
#include "fota/agent/fota_http_download.h"
#include "fota/partition/fota_base.h"
#include "ovra/ovra_fota.h"
#include "ovra/ovra_fota_http.h"
#include "platform/kernel/kernel.h"
#include "tools/fota_pkg/fota_pkg.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Drives the agent's HTTP download on the booted firmware and compares what it stored with what a
// real server sent. A test calls up() first, starts a peer, builds a record with request() and
// passes it to download(), which starts the transfer and waits for its result. Results arrive on
// the agent's callback, which puts them in a list guarded by a mutex and wakes the waiting test.
// The package area, the download file, the CA file and the "#OTAEV:" lines on the terminal are
// then checked against that result.
constexpr const char *kCaFile = "/nv/item_files/zavel/ssl_cert/DigiCertGlobalRootCA.crt";

std::string pattern(size_t n) {
    std::string s(n, '\0');
    // i * 31 alone repeats every 256 bytes, so exchanged chunks would look equal. The i / 509 term
    // shifts it: offset 0 holds 0, while offset 32768, the start of the second chunk, holds 64.
    for (size_t i = 0; i < n; i++) s[i] = char(i * 31 + i / 509);
    return s;
}

// A package of the package tool that the check passes on a fresh module.
std::string package(size_t payload) {
    fota_pkg_tool::Entry e;
    e.partition = 12;
    e.check_source = true;
    e.payload.resize(payload);
    for (size_t i = 0; i < payload; i++) e.payload[i] = uint8_t(i * 31 + 7);
    fota_pkg_tool::Entry items;
    items.partition = 1;
    items.agent_type = 3;
    items.check_source = true;
    const Bytes p = fota_pkg_tool::build({e, items});
    return std::string(p.begin(), p.end());
}

// python3's http.server for a folder on a free port, ended with the object.
struct FolderServer {
    explicit FolderServer(const std::string &dir) : port(net_test::free_port()) {
        // The log goes beside the served folder, not into it, and carries the port so that two
        // servers do not share a file.
        SpawnIo io = SpawnIo::to_file(dir + "/../http." + std::to_string(port) + ".log");
        io.cwd = dir;
        pid =
            spawn_program({"python3", "-m", "http.server", "--bind", "127.0.0.1", std::to_string(port)}, io);
    }
    ~FolderServer() {
        // A failed spawn leaves no positive pid, and kill with -1 would signal every process the
        // user may reach.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // The spawn returns before python listens, so a test has to see this succeed before it sends a
    // request.
    bool ready() const { return pid > 0 && net_test::wait_tcp(port, 10s); }
    uint16_t port;
    pid_t pid = -1;
};

// Adds an agent handle to the AT fixture. m guards results, which the callback fills and the test
// thread reads; cv tells the test that a result came.
class HttpDownload : public http_test::HttpAt {
   public:
    // Has to be the first call of a test: the handle does not exist before it, and the
    // configuration file is written into the booted module's file system.
    void up() {
        boot();
        kernel_set_time_scale(20.0);  // the task's 5 s start-up wait
        fw.put_file("config/extUrcEn", "");
        fota_check_set_yield(false);
        ASSERT_EQ(ovra_fota_init(&h, &HttpDownload::cb, this), 1);
    }
    void TearDown() override {
        // The callback holds a pointer to this object, so the handle goes first. The yield setting
        // is switched back on so that it does not carry over into later tests of the same process.
        if (h) ovra_fota_deinit(h);
        fota_check_set_yield(true);
    }
    static void cb(OVRA_FOTA_HANDLE, uint32_t event, uint32_t size, void *payload, void *user) {
        auto *t = static_cast<HttpDownload *>(user);
        std::lock_guard lk(t->m);
        // Only event 0 with its 8-byte payload is a download result, and the first byte is the
        // result code. Other events are dropped, so they cannot wake a waiting test with a wrong
        // value.
        if (event != 0 || size != 8) return;
        t->results.push_back(static_cast<uint8_t *>(payload)[0]);
        t->cv.notify_all();
    }
    fota_http_request request(uint16_t server_port, const std::string &path,
                              const std::string &host = "127.0.0.1") {
        // Zeroing the record leaves secure and tls unset, so a request is plain HTTP unless the
        // test changes it.
        fota_http_request r{};
        r.cid = 1;
        snprintf(r.host, sizeof r.host, "%s", host.c_str());
        r.port = server_port;
        snprintf(r.path, sizeof r.path, "%s", path.c_str());
        r.timeout = 10;
        return r;
    }
    // The download's result (event 0), or -1 when none came.
    int download(fota_http_request r, std::chrono::seconds limit = 60s) {
        {
            // A result left from an earlier download would satisfy the wait below at once, so the
            // list is emptied before the new download can report.
            std::lock_guard lk(m);
            results.clear();
        }
        // -2 means the agent refused to start, which keeps it apart from -1, a download that
        // started but never reported.
        if (ovra_fota_get_delta(h, 0, &r) != 1) return -2;
        std::unique_lock lk(m);
        // The condition looks at the list and not just at the wake-up, so a result that came
        // before the wait began is still found.
        if (!cv.wait_for(lk, limit, [&] { return !results.empty(); })) return -1;
        return results.front();
    }
    std::string area(size_t n) {
        std::string a(n, '\0');
        EXPECT_EQ(ovra_fota_base_partition_data_read(FOTA_INDEX_PACKAGE, 0, a.data(), uint32_t(n)), 1);
        return a;
    }
    void nginx_up(NginxPeer &nginx) {
        port = net_test::free_port();
        ASSERT_TRUE(nginx.start(port, net_test::free_port())) << nginx.error;
        ASSERT_TRUE(net_test::wait_tcp(port, 10s));
    }
    // Events are broadcast; the terminal keeps what came.
    bool event(const std::string &name, std::chrono::milliseconds t = 10s) {
        return term.expect("#OTAEV: \"" + name + "\"", t);
    }

    OVRA_FOTA_HANDLE h = nullptr;
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint8_t> results;
};

TEST_F(HttpDownload, NginxBodiesLandInThePackageAreaByteForByte) {
    up();
    NginxPeer nginx;
    nginx_up(nginx);
    // One byte, exactly one 32768-byte chunk, and 3145728 bytes, which is 96 whole chunks.
    for (size_t n : {size_t(1), size_t(32768), size_t(3u << 20)}) {
        SCOPED_TRACE(n);
        const std::string body = pattern(n);
        nginx.write("/www/pkg.bin", body);
        ASSERT_EQ(download(request(port, "/pkg.bin")), 0);
        EXPECT_TRUE(area(n) == body);
        EXPECT_TRUE(event("DOWNLOAD STARTED"));
        EXPECT_TRUE(event("DOWNLOAD COMPLETED"));
    }
    // The last chunk of a 1-byte body is padded with the erased value.
    nginx.write("/www/one.bin", "Z");
    ASSERT_EQ(download(request(port, "/one.bin")), 0);
    // The area held the 3 MB pattern before, so the 32767 erased bytes after the "Z" also show
    // that old content was cleared and not just partly overwritten.
    EXPECT_EQ(area(32768), "Z" + std::string(32767, '\xFF'));
}

TEST_F(HttpDownload, APackageFromAKilledServerFailsAndDoesNotCheck) {
    up();
    const std::string pkg = package(400000);
    const std::string dir = fw.root() + "/peer";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/pkg.bin", std::ios::binary) << pkg;
    // The good package first: stored whole, the check passes.
    {
        FolderServer server(dir);
        ASSERT_TRUE(server.ready());
        ASSERT_EQ(download(request(server.port, "/pkg.bin")), 0);
        // This pass gives the later refusal its meaning: the agent does accept a whole package, so
        // the 0 at the end comes from the cut transfer.
        EXPECT_EQ(ovra_fota_update_package_check(h, 0), 1);
    }

    // A server that sends half of another package and dies.
    std::ofstream(dir + "/pkg.bin", std::ios::binary) << package(500000);
    const uint16_t cut_port = net_test::free_port();
    // The server announces the full length but sends half. Its accept loop skips connections that
    // close without sending, which is what the port probe below makes; without that the probe
    // would use up the only answer. The long sleep keeps the connection open, so the transfer ends
    // by the kill and not by an orderly close.
    const std::string script =
        "import socket,sys,time\n"
        "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
        "s.bind(('127.0.0.1'," +
        std::to_string(cut_port) +
        ")); s.listen(1)\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "while True:\n"
        "    c,_=s.accept()\n"
        "    if c.recv(4096): break\n"
        "    c.close()\n"
        "c.sendall(b'HTTP/1.1 200 OK\\r\\nContent-Length: %d\\r\\n\\r\\n' % len(d) + d[:len(d)//2])\n"
        "print('sent', flush=True)\n"
        "time.sleep(600)\n";
    pid_t cut =
        spawn_program({"python3", "-c", script, dir + "/pkg.bin"}, SpawnIo::to_file(dir + "/cut.log"));
    ASSERT_TRUE(net_test::wait_tcp(cut_port, 10s));
    // The steps of download() are done by hand here, because the test has to kill the server while
    // the transfer is still running.
    fota_http_request r = request(cut_port, "/pkg.bin");
    {
        std::lock_guard lk(m);
        results.clear();
    }
    ASSERT_EQ(ovra_fota_get_delta(h, 0, &r), 1);
    const auto until = std::chrono::steady_clock::now() + 20s;
    // "sent" appears once the half body has been handed to the kernel, so the kill hits a transfer
    // in progress and not one still connecting.
    while (http_test::slurp(dir + "/cut.log").find("sent") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    kill(cut, SIGKILL);
    waitpid(cut, nullptr, 0);
    {
        std::unique_lock lk(m);
        ASSERT_TRUE(cv.wait_for(lk, 30s, [&] { return !results.empty(); }));
        // A transfer broken off midway gives 4, while the 404 and closed port cases further down
        // give 7.
        EXPECT_EQ(results.front(), 4);
    }
    EXPECT_TRUE(event("DOWNLOAD FAILED"));
    // The half package has replaced the good one in the area, so the check that passed before now
    // fails and the agent will not start an update.
    EXPECT_EQ(ovra_fota_update_package_check(h, 0), 0);
    EXPECT_EQ(ovra_fota_start(h), 0);
}

TEST_F(HttpDownload, AFileDownloadStaysInItsDirectoryAndStartsEmpty) {
    up();
    const std::string dir = fw.root() + "/peer";
    std::filesystem::create_directories(dir);
    const std::string body = pattern(32768);
    std::ofstream(dir + "/f.bin", std::ios::binary) << body;
    std::ofstream(dir + "/small.bin", std::ios::binary) << "tiny";
    FolderServer server(dir);
    ASSERT_TRUE(server.ready());
    port = server.port;
    // The name stays set for the downloads that follow, so they all write to the same file until
    // it is changed.
    ASSERT_EQ(ovra_fota_download_path_set(h, "app.bin"), 1);
    ASSERT_EQ(download(request(port, "/f.bin")), 0);
    EXPECT_TRUE(http_test::slurp(fw.host_path("temp_app_dwnl/app.bin")) == body);
    ASSERT_EQ(download(request(port, "/small.bin")), 0);
    // Four bytes after a 32768-byte file: without emptying the file first, the old pattern would
    // still follow "tiny".
    EXPECT_EQ(http_test::slurp(fw.host_path("temp_app_dwnl/app.bin")), "tiny");
    // A 404 leaves no file behind and is no success.
    EXPECT_EQ(download(request(port, "/missing.bin")), 7);
    // The file from the previous download is gone as well, so a failed request cannot leave an
    // older body to be taken for the new one.
    EXPECT_FALSE(fw.file_exists("temp_app_dwnl/app.bin"));
    // Names that would leave the directory start nothing.
    for (const char *name : {"../escape.bin", "a/b.bin", "..", ".", ""}) {
        SCOPED_TRACE(name);
        // Setting a bad name succeeds; the refusal comes from the start of the download, which
        // returns 0, so no result event is waited for.
        ASSERT_EQ(ovra_fota_download_path_set(h, name), 1);
        fota_http_request r = request(port, "/f.bin");
        EXPECT_EQ(ovra_fota_get_delta(h, 0, &r), 0);
    }
    // These are the places where "../escape.bin" and "a/b.bin" would have landed if joined to the
    // directory as they are.
    EXPECT_FALSE(fw.file_exists("escape.bin"));
    EXPECT_FALSE(fw.file_exists("temp_app_dwnl/a/b.bin"));
}

TEST_F(HttpDownload, RequestsThatCannotSucceedEndWithTheirResults) {
    up();
    NginxPeer nginx;
    nginx_up(nginx);
    nginx.write("/www/p.bin", "data");
    struct Case {
        const char *name;
        fota_http_request r;
        int result;
    };
    std::vector<Case> cases = {
        {"404", request(port, "/none.bin"), 7},
        {"context 0", request(port, "/p.bin"), 7},
        {"no path", request(port, ""), 2},
        {"closed port", request(net_test::free_port(), "/p.bin"), 7},
    };
    // request() fills in context 1, so the second case is changed here by its index; a case
    // inserted before it would move the change to the wrong one.
    cases[1].r.cid = 0;
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(download(c.r), c.result);
        EXPECT_TRUE(event("DOWNLOAD FAILED"));
    }
    // No request at all.
    {
        std::lock_guard lk(m);
        results.clear();
    }
    // A null request still counts as started, unlike the refused file names, and its failure comes
    // through the callback like that of any other download.
    ASSERT_EQ(ovra_fota_get_delta(h, 0, nullptr), 1);
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return !results.empty(); }));
    EXPECT_EQ(results.front(), 7);
}

TEST_F(HttpDownload, HttpsChecksTheServerWithTheStoredCa) {
    up();
    ssl_test::Pki pki(fw.root());
    ASSERT_TRUE(pki.leaf("lh", "localhost", "DNS:localhost"));
    const std::string body = pattern(50000);
    const std::string dir = fw.root() + "/www";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/s.bin", std::ios::binary) << body;
    // The returned pointer owns the server process, so the caller has to keep it for as long as
    // downloads use its port.
    auto serve = [&](const std::string &leaf) {
        return std::make_unique<ssl_test::SServer>(
            fw.root(),
            std::vector<std::string>{"-WWW", "-cert", pki.path(leaf + ".pem"), "-key",
                                     pki.path(leaf + ".key")},
            false, dir);
    };
    const uint8_t ciphers[] = {28, 36};  // ECDHE-ECDSA with AES-128 CBC-SHA256 and GCM
    // The record points at the cipher array and gives its length, 2, so the array has to live
    // through every download that uses it.
    fota_http_tls_params verify{0, 1, ciphers, 2};

    // Before any CA is stored: the built-in root is written once and the
    // test server, which it did not sign, is refused.
    auto s = serve("lh");
    ASSERT_TRUE(s->ready());
    // The host is "localhost" and not the address because the leaf certificate was issued for that
    // name.
    fota_http_request r = request(s->port(), "/s.bin", "localhost");
    r.secure = 1;
    r.tls = &verify;
    EXPECT_EQ(download(r), 7);
    // The download failed, yet the CA file is there with the built-in bytes, so it is stored
    // whether or not the server is accepted.
    const std::string builtin = http_test::slurp(fw.host_path(kCaFile));
    EXPECT_EQ(builtin.size(), 947u);
    EXPECT_TRUE(builtin ==
                std::string(reinterpret_cast<const char *>(fota_http_ca_der), fota_http_ca_der_size));

    // Without TLS parameters nothing is verified, with a warning.
    r.tls = nullptr;
    EXPECT_EQ(download(r), 0);
    EXPECT_TRUE(area(body.size()) == body);
    EXPECT_TRUE(fw.wait_for_log("is not verified", 5s));

    // The test CA under the CA file's name: the server is accepted for its
    // name, refused for another.
    std::filesystem::copy_file(pki.path("ca.der"), fw.host_path(kCaFile),
                               std::filesystem::copy_options::overwrite_existing);
    // Success here also shows that a CA file already present is used as it is: had the built-in
    // root been written again, the server would be refused as before.
    r.tls = &verify;
    EXPECT_EQ(download(r), 0);
    auto other = serve("other");
    ASSERT_TRUE(other->ready());
    // Only the port differs from the accepted request; the name asked for is still "localhost", so
    // the refusal is due to the other certificate.
    fota_http_request wrong = r;
    wrong.port = other->port();
    EXPECT_EQ(download(wrong), 7);
}

}  // namespace
