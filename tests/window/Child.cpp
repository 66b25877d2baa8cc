/*
 * Starts a program with its input and output on one end of a socket pair and its errors in a file.
 * Ask trades one line for one line, Finish ends the input and collects the status, and Kill may
 * also follow Finish.
 */
#include "window/Child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <stdexcept>

#include "support/Sandbox.h"

namespace velto::test {

Child::Child(std::vector<std::string> command) {
    static int count = 0;
    errorFile_ = std::filesystem::temp_directory_path() / ("errors" + std::to_string(++count));
    std::array<int, 2> ends{};
    // Close-on-exec keeps both ends from the child except as the copies made below. farEnd closes
    // with this constructor, so that ReadLine sees the end when the child exits.
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data());
    channel_ = platform::Descriptor(ends[0]);
    const platform::Descriptor farEnd(ends[1]);

    std::vector<char*> arguments;
    for (std::string& word : command) arguments.push_back(word.data());
    arguments.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, farEnd.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, farEnd.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile_.c_str(), O_WRONLY | O_CREAT, 0600);
    const int error = posix_spawnp(&id_, arguments.front(), &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + command.front());
}

std::string Child::ReadLine() {
    std::string line;
    // One byte at a time, so nothing behind the newline is taken.
    for (char byte = 0; read(channel_.Get(), &byte, 1) == 1 && byte != '\n';) line += byte;
    return line;
}

std::string Child::Ask(const std::string& line) {
    // Without MSG_NOSIGNAL, writing to a child that has ended would raise SIGPIPE in the test.
    send(channel_.Get(), (line + "\n").c_str(), line.size() + 1, MSG_NOSIGNAL);
    return ReadLine();
}

std::string Child::Errors() const {
    return ReadFile(errorFile_);
}

int Child::Finish() {
    shutdown(channel_.Get(), SHUT_WR);
    int status = -1;
    // id_ becomes 0, so a second call waits for nothing and gives -1.
    if (id_ != 0) waitpid(std::exchange(id_, 0), &status, 0);
    return status;
}

void Child::Kill() {
    // kill with 0 would hit the test's own process group.
    if (id_ != 0) kill(id_, SIGKILL);
    Finish();
}

}  // namespace velto::test
