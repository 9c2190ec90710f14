// Running a program as a process with chosen standard streams and
// environment, for the tests of the command-line tool: its output, errors
// and exit status (128 + the signal's number if a signal ended it).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace icv_test {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Where the program's standard streams go instead of the test's pipes
// (CLOSED: not open at all), whether it starts with SIGPIPE ignored (else
// with the default action), and variables ("NAME=value") set in its
// environment besides the test's own.
inline constexpr int CLOSED = -2;
struct Streams {
    int in = -1, out = -1, err = -1;
    bool sigpipe_ignored = false;
    std::vector<std::string> env;
};

// Runs a program with the arguments, feeding input on a pipe as its
// standard input and collecting its output and errors, unless streams
// names other descriptors (a terminal, a file).
inline Outcome run_process(const std::string &program, const std::vector<std::string> &args,
                           const std::string &input, const Streams &streams) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
        pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int fds[3] = {streams.in >= 0 ? streams.in : in[0], streams.out >= 0 ? streams.out : out[1],
                  streams.err >= 0 ? streams.err : err[1]};
    int wanted[3] = {streams.in, streams.out, streams.err};
    for (int i = 0; i < 3; ++i) {
        if (wanted[i] == CLOSED)
            posix_spawn_file_actions_addclose(&fa, i);
        else
            posix_spawn_file_actions_adddup2(&fa, fds[i], i);
    }
    // The test ignores SIGPIPE; unless asked otherwise, the program starts
    // with the default, as from a shell.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def;
    sigemptyset(&def);
    if (!streams.sigpipe_ignored) {
        sigaddset(&def, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &def);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    }

    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The test's environment, each of streams.env replacing a variable of
    // its name (a later one an earlier one).
    std::vector<std::string> vars(environ, environ + [] {
        size_t n = 0;
        while (environ[n] != nullptr) ++n;
        return n;
    }());
    for (const std::string &s : streams.env) {
        std::string name = s.substr(0, s.find('=') + 1);
        auto same = std::find_if(vars.begin(), vars.end(), [&](const std::string &v) {
            return v.compare(0, name.size(), name) == 0;
        });
        if (same != vars.end())
            *same = s;
        else
            vars.push_back(s);
    }
    std::vector<char *> envp;
    for (std::string &v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");

    Outcome r;
    size_t written = 0;
    int to_child = in[1];
    fcntl(to_child, F_SETFL, O_NONBLOCK);
    if (input.empty() || streams.in >= 0 || streams.in == CLOSED) {
        close(to_child);
        to_child = -1;
    }
    bool out_open = streams.out == -1, err_open = streams.err == -1;
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        int out_i = -1, err_i = -1, in_i = -1;
        if (out_open) fds[out_i = n++] = {out[0], POLLIN, 0};
        if (err_open) fds[err_i = n++] = {err[0], POLLIN, 0};
        if (to_child >= 0) fds[in_i = n++] = {to_child, POLLOUT, 0};
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        char buf[65536];
        auto drain = [&](int idx, int fd, bool &open, std::string &dst) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR)))
                return;
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0)
                dst.append(buf, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                open = false;
        };
        drain(out_i, out[0], out_open, r.out);
        drain(err_i, err[0], err_open, r.err);
        if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w =
                write(to_child, input.data() + written, input.size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) ||
                written == input.size()) {
                close(to_child);
                to_child = -1;
            }
        }
    }
    if (to_child >= 0) close(to_child);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The whole content of a file, or "" where there is none.
inline std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace icv_test
