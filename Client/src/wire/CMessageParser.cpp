#include "wire/CMessageParser.h"

#include <utility>

namespace velto {

CMessageParser::CMessageParser(std::span<char> buffer, char separator) : separator_(separator) {
    if (buffer.size() > 1 && buffer.back() == '\0' && buffer[buffer.size() - 2] == separator) data_ = buffer;
}

char* CMessageParser::FirstField() {
    position_ = 0;
    return NextField();
}

char* CMessageParser::NextField() {
    if (position_ + 1 >= data_.size()) return nullptr;
    char* field = &data_[position_];
    const int length = FindSeparator(field, separator_);
    if (length < 0) return nullptr;
    field[length] = '\0';
    position_ += length + 1;
    return Unescape(field);
}

std::span<char> CMessageParser::RestOfBuffer() {
    return data_.subspan(std::exchange(position_, data_.size()));
}

int CMessageParser::FindSeparator(const char* text, char separator) {
    bool escaped = false;
    for (int at = 0; text[at] != '\0'; ++at) {
        if (text[at] == separator && !escaped) return at;
        escaped = !escaped && text[at] == kEscape;
    }
    return -1;
}

char* CMessageParser::Unescape(char* text) {
    char* out = text;
    for (const char* in = text; *in != '\0'; ++in) {
        if (*in == kEscape && *++in == '\0') break;
        *out++ = *in;
    }
    *out = '\0';
    return text;
}

}  // namespace velto
