#include "wire/CMessageBuilder.h"

namespace velto {

CMessageBuilder::CMessageBuilder(std::string_view name, std::initializer_list<std::string_view> fields) {
    if (!name.empty()) AddField(name);
    for (const std::string_view field : fields) AddField(field);
}

void CMessageBuilder::AddField(std::string_view text) {
    AddRawField(Escape(text));
}

void CMessageBuilder::AddRawField(std::string_view bytes) {
    if (bytes.size() >= static_cast<std::size_t>(body_.BackRoom())) complete_ = false;
    body_.push_back(bytes);
    body_.push_back(kSeparator);
}

std::string CMessageBuilder::Escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == kEscape || c == kSeparator || c == kSubSeparator) escaped += kEscape;
        escaped += c;
    }
    return escaped;
}

}  // namespace velto
