#pragma once

// Starts a peer program from a test. posix_spawn runs nothing of ours in the
// child: after a plain fork in a process whose firmware tasks allocate, the
// child can find the allocator's lock held by a thread it does not have, hang
// before its exec, and keep the pipes it inherited open for ever.
//
//     pid_t pid = spawn_program({"socat", "TCP-LISTEN:5000", "PIPE"});
//     pid_t pid = spawn_program(argv, SpawnIo::to_file(log));

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

extern char **environ;

struct SpawnIo {
    std::string stdin_path;   // opened read-only as standard input; empty: inherited
    int stdin_fd = -1;        // or this descriptor (a pipe's read end)
    std::string stdout_path;  // created or truncated with `mode`; empty: inherited
    int stdout_fd = -1;       // or this descriptor (a pipe's write end)
    std::string stderr_path;  // as stdout_path
    bool stderr_to_stdout = false;
    mode_t mode = 0644;
    bool search_path = true;  // look the program up in PATH (execvp), else argv[0] is a path
    std::string cwd;          // the child's working folder; empty: ours

    // Standard output and error both into one file.
    static SpawnIo to_file(const std::string &path, mode_t mode = 0644) {
        SpawnIo io;
        io.stdout_path = path;
        io.stderr_to_stdout = true;
        io.mode = mode;
        return io;
    }
};

// The child's pid, or -1 when it could not be started.
inline pid_t spawn_program(const std::vector<std::string> &argv, const SpawnIo &io = {}) {
    if (argv.empty()) return -1;
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const int out_flags = O_WRONLY | O_CREAT | O_TRUNC;
    if (io.stdin_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, io.stdin_fd, 0);
    else if (!io.stdin_path.empty())
        posix_spawn_file_actions_addopen(&fa, 0, io.stdin_path.c_str(), O_RDONLY, 0);
    if (!io.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, io.cwd.c_str());
    if (io.stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, io.stdout_fd, 1);
    else if (!io.stdout_path.empty())
        posix_spawn_file_actions_addopen(&fa, 1, io.stdout_path.c_str(), out_flags, io.mode);
    if (io.stderr_to_stdout)
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    else if (!io.stderr_path.empty())
        posix_spawn_file_actions_addopen(&fa, 2, io.stderr_path.c_str(), out_flags, io.mode);
    pid_t pid = -1;
    int rc = io.search_path ? posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ)
                            : posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Runs a host program to its end, output to /dev/null: the seconds it took,
// 0 when it could not run or did not exit with 0 (benchmark baselines).
inline double spawn_seconds(const std::vector<std::string> &argv) {
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = spawn_program(argv, SpawnIo::to_file("/dev/null"));
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
