// Running a part of a test in a forked child process: one that must meet a
// process state of its own (limits, mounts, an engine that has loaded
// nothing yet) or whose fault must be seen rather than suffered. The child
// writes what it found on a pipe; the parent gets that and how it ended.
#pragma once

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace icv_test {

struct ChildResult {
    std::string said;  // what the child wrote
    std::string ended; // "" when it exited 0, else "exit N" or "signal NAME"
    int exit_status = -1;
};

// Runs body in a child, which gets the pipe's write end and exits with
// what body returns; it is killed after `seconds`.
inline ChildResult in_child(const std::function<int(int out)> &body, unsigned seconds = 20) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        close(fds[0]);
        alarm(seconds);
        _exit(body(fds[1]));
    }
    close(fds[1]);
    ChildResult r;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        r.said.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
        r.ended = std::string("signal ") + strsignal(WTERMSIG(status));
    } else {
        r.exit_status = WEXITSTATUS(status);
        if (r.exit_status != 0) r.ended = "exit " + std::to_string(r.exit_status);
    }
    return r;
}

// Writes the text on the child's pipe; the exit status for body: 0, or 4
// when the pipe took less.
inline int tell(int out, const char *text, size_t len) {
    return write(out, text, len) == static_cast<ssize_t>(len) ? 0 : 4;
}

} // namespace icv_test
