#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Descriptor.h"

namespace velto::test {

/// A program whose input and output the test holds. It is killed with this object.
class Child {
public:
    explicit Child(std::vector<std::string> command);
    Child(const Child&) = delete;
    ~Child() { Kill(); }

    pid_t Id() const { return id_; }
    /// The next line of its output, without the newline; empty when it has ended.
    std::string ReadLine();
    /// Sends a line and gives the line that answers it.
    std::string Ask(const std::string& line);
    /// Its standard error so far.
    std::string Errors() const;

    /// Ends its input and waits for it. Gives the wait status, 0 after a clean exit.
    int Finish();
    void Kill();

private:
    pid_t id_ = 0;
    platform::Descriptor channel_;
    std::filesystem::path errorFile_;
};

}  // namespace velto::test
