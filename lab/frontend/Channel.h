#pragma once

#include <optional>
#include <string>
#include <vector>

// The lines between the front end and lab/member.py. A text travels as "=" and its bytes in hexadecimal, a null
// pointer as "-".
//
//   in:   now|thread|callback NUMBER COMMAND TEXT...
//   out:  answer NUMBER RESULT TEXT...     notice 0 TITLE TEXT     datagram PORT USER DATA

namespace frontend {

struct Request {
    std::string where;
    int number = 0;
    std::string command;
    std::vector<std::optional<std::string>> arguments;

    /// Null for a null pointer, and for an argument that was left out.
    const char* Text(std::size_t index) const;
    int Number(std::size_t index) const { return std::stoi(arguments.at(index).value()); }
};

/// Takes standard output for the lines alone; what the library prints goes to standard error from then on.
void OpenChannel();

/// Nothing at the end of the input.
std::optional<Request> ReadRequest();

/// May be called on any thread.
void WriteLine(const char* kind, int number, const std::vector<std::string>& texts);

}  // namespace frontend
