#pragma once

#include <string>
#include <string_view>

namespace velto {

/// Splits its own copy of a text at one delimiter. Adjacent delimiters give empty tokens; a final one gives none.
class CStringTokenizer {
public:
    CStringTokenizer(std::string_view text, char delimiter);

    /// Null after the last token. A token lives as long as the tokenizer.
    char* NextToken();

private:
    std::string buffer_;
    char delimiter_;
    std::size_t position_ = 0;
};

}  // namespace velto
