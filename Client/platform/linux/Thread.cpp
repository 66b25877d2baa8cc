#include "platform/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>

namespace platform {
namespace {

constexpr int kHighestPriorityNice = -5;

/// A new thread inherits the signal mask of the one that starts it.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigdelset(&all, fault);
        pthread_sigmask(SIG_BLOCK, &all, &before_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

private:
    sigset_t before_{};
};

void Run(const std::function<void()>& procedure, ThreadPriority priority) {
    if (priority == ThreadPriority::Highest) setpriority(PRIO_PROCESS, gettid(), kHighestPriorityNice);
    try {
        procedure();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velto: a thread ended early: %s\n", error.what());
    }
}

}  // namespace

std::thread CreateThread(std::function<void()> procedure, ThreadPriority priority) {
    const SignalsBlocked blocked;
    try {
        return std::thread(Run, std::move(procedure), priority);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace platform
