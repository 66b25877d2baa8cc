/*
 * Splits an answer in one pass into its result code and pairs, skipping the first field without
 * checking it.
 */
#include "index/IndexAnswer.h"

#include "base/CStringTokenizer.h"
#include "base/Text.h"

namespace velto {

IndexAnswer::IndexAnswer(std::string_view text) {
    CStringTokenizer fields(text, ';');
    fields.NextToken();
    code = OrEmpty(fields.NextToken());
    while (true) {
        const char* first = fields.NextToken();
        const char* second = fields.NextToken();
        // A last field without a partner is dropped.
        if (IsNullOrEmpty(first) || IsNullOrEmpty(second)) return;
        pairs.emplace_back(first, second);
    }
}

}  // namespace velto
