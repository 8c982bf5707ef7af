/*
 * Builds a throwaway tree under /tmp with a web root, a password file, a certificate and a
 * configuration, then runs nginx on it as a child process. Every path in the configuration points
 * into that tree, so one directory name ties the steps together. start() fills the tree before it
 * spawns nginx, since the configuration refers to those files. The destructor stops the child
 * first and then deletes the tree.
 */
#pragma once

// nginx on loopback for the HTTP tests and benchmarks: a plain listener with
// a WebDAV location (PUT), a location behind Basic authentication and static
// files, and a TLS listener with a certificate made now. Started in the
// foreground and ended by its pid.

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include "bench/spawn.h"

class NginxPeer {
   public:
    // False (with the reason in `error`) when nginx or openssl cannot run.
    bool start(uint16_t port, uint16_t tls_port) {
        char tmpl[] = "/tmp/nginx-peer-XXXXXX";
        if (!mkdtemp(tmpl)) return fail("mkdtemp");
        dir = tmpl;
        chmod(dir.c_str(), 0755);
        // create_directories is subject to the umask, so the wanted mode is set by a separate
        // chmod, which is not.
        for (const char *d : {"/www", "/www/dav", "/www/private", "/tmp"}) {
            std::filesystem::create_directories(dir + d);
            chmod((dir + d).c_str(), 0777);
        }
        write("/www/private/secret.txt", "the secret\n");
        write("/htpasswd", "user:{PLAIN}pass\n");
        std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir + "/key.pem -out " +
                          dir + "/cert.pem -days 1 -subj /CN=localhost >/dev/null 2>&1";
        if (system(cmd.c_str()) != 0) return fail("openssl");
        chmod((dir + "/key.pem").c_str(), 0644);
        std::string conf;
        // Started as root, nginx would hand its workers to an unprivileged user; this line keeps
        // them able to use the files made here.
        if (geteuid() == 0) conf += "user root;\n";
        conf += "worker_processes 1;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
                "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log " + dir +
                "/access.log;\n  client_body_temp_path " + dir + "/tmp;\n  proxy_temp_path " + dir +
                "/tmp;\n  fastcgi_temp_path " + dir + "/tmp;\n  uwsgi_temp_path " + dir +
                "/tmp;\n  scgi_temp_path " + dir +
                "/tmp;\n  default_type application/octet-stream;\n  sendfile on;\n  server {\n    listen "
                "127.0.0.1:" +
                std::to_string(port) + ";\n    root " + dir +
                "/www;\n    location /dav/ { dav_methods PUT DELETE; create_full_put_path on; }\n"
                "    location /private/ { auth_basic \"peer\"; auth_basic_user_file " +
                dir + "/htpasswd; }\n  }\n  server {\n    listen 127.0.0.1:" + std::to_string(tls_port) +
                " ssl;\n    ssl_certificate " + dir + "/cert.pem;\n    ssl_certificate_key " + dir +
                "/key.pem;\n    root " + dir + "/www;\n  }\n}\n";
        write("/nginx.conf", conf);
        // "daemon off;" keeps the spawned process as the nginx master, so pid_ stays the process
        // to signal and to reap.
        pid_ = spawn_program({"nginx", "-p", dir, "-c", dir + "/nginx.conf", "-g", "daemon off;"});
        // True means that the child was spawned, not that its ports accept connections yet.
        return pid_ > 0;
    }
    ~NginxPeer() {
        // The test keeps -1 away from kill(), where it would address every process the caller may
        // signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waiting here means that nginx has ended before its logs and temporary files are
            // removed.
            waitpid(pid_, nullptr, 0);
        }
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    // `rel` must begin with a slash, as it is appended to `dir` as it stands.
    void write(const std::string &rel, const std::string &content) const {
        std::ofstream(dir + rel, std::ios::binary) << content;
        chmod((dir + rel).c_str(), 0644);
    }
    // A missing file reads as an empty string, just like an empty one.
    std::string read(const std::string &rel) const {
        std::ifstream in(dir + rel, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    std::string dir;
    std::string error;

   private:
    bool fail(const char *what) {
        error = what;
        return false;
    }
    pid_t pid_ = -1;
};
