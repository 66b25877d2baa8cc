#include "base/CStringTokenizer.h"

namespace velto {

CStringTokenizer::CStringTokenizer(std::string_view text, char delimiter)
    : buffer_(text.substr(0, text.find('\0'))), delimiter_(delimiter) {}

char* CStringTokenizer::NextToken() {
    if (position_ >= buffer_.size()) return nullptr;
    char* token = &buffer_[position_];
    const auto end = buffer_.find(delimiter_, position_);
    if (end == std::string::npos) {
        position_ = buffer_.size();
    } else {
        buffer_[end] = '\0';
        position_ = end + 1;
    }
    return token;
}

}  // namespace velto
