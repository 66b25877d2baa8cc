#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/CPacketBuffer.h"

namespace velto {

inline constexpr char kEscape = '\\';
inline constexpr char kSeparator = ';';
inline constexpr char kSubSeparator = ',';

/// Writes a control message: its name and its fields, each escaped and followed by ";".
class CMessageBuilder {
public:
    explicit CMessageBuilder(std::string_view name, std::initializer_list<std::string_view> fields = {});

    void AddField(std::string_view text);
    /// Unescaped, so it must be the last field.
    void AddRawField(std::string_view bytes);

    static std::string Escape(std::string_view text);

    /// False once something was left out for lack of room.
    bool IsComplete() const { return complete_; }
    /// Sending writes the frame's header into this buffer, so a message can be sent only once.
    CPacketBuffer& Body() { return body_; }

private:
    CPacketBuffer body_;
    bool complete_ = true;
};

}  // namespace velto
