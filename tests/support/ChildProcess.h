#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

namespace velto::test {

/// A forked copy of the test that runs one function and exits with its result. It is killed when it outlives this.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<int()>& body) {
        std::fflush(nullptr);
        id_ = fork();
        if (id_ < 0) std::abort();
        if (id_ == 0) std::exit(body());
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { Kill(); }

    pid_t Id() const { return id_; }

    /// The exit code; -1 when a signal ended the process.
    int Wait() {
        int status = 0;
        waitpid(std::exchange(id_, 0), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Kill() {
        if (id_ == 0) return;
        kill(id_, SIGKILL);
        Wait();
    }

private:
    pid_t id_ = 0;
};

}  // namespace velto::test
