#pragma once

#include <span>

#include "wire/CMessageBuilder.h"

namespace velto {

/// Reads a message's fields in place. The texts it hands out lie in the message's buffer; a field that the message
/// does not have is null, one that was sent empty is the empty text.
class CMessageParser {
public:
    /// A buffer that does not end with the separator and a NUL is refused: every read then gives null.
    explicit CMessageParser(std::span<char> buffer, char separator = kSeparator);

    char* FirstField();
    char* NextField();
    /// All that has not been read, as it is, with the final separator and NUL.
    std::span<char> RestOfBuffer();

    bool IsEmpty() const { return data_.empty(); }

    /// The offset of the first separator that is not escaped, or -1.
    static int FindSeparator(const char* text, char separator);
    static char* Unescape(char* text);

private:
    std::span<char> data_;
    char separator_;
    std::size_t position_ = 0;
};

}  // namespace velto
