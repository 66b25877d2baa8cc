#pragma once

#include <string>

/// The texts of the servers' two-character result codes. Any thread may ask for one.
namespace velto {

// Only the first two characters of a code count. Null, or a code that is not known, gives the text of 99.
std::string LoginResultText(const char* code);
std::string IndexResultText(const char* code);

/// Puts the language file's texts into both tables, once in a process: the first time that there is a client.
void LocaliseResultTables();

}  // namespace velto
