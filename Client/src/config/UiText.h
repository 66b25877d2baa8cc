#pragma once

#include <cstddef>
#include <string>

/// The texts that the user sees, from the language file beside the host's executable. Any thread may ask for one.
namespace velto {

/// For a client that is being built: its language file becomes the store of the whole process.
void LoadUITextStore(const std::string& path);
/// For a client that is being destroyed. The store goes with the last client, and after the last lookup in it.
void DropUITextStore();
bool HasUITextStore();

/// From section KERNEL of the store; the built-in text when there is no store or no such key.
std::string GetUIText(const char* key, const char* builtIn);

/// Hands a notice to the front end under the caption for errors.
void NotifyError(const std::string& text);

/// The file that the setting GUILanguageCfgFile names, else Language.ini.
std::string GetLanguageFilePath();

/// Reads one value straight from the language file, with or without a client. One that is missing or empty gives the
/// fallback. At most 1023 characters.
std::string ReadLanguageString(const char* section, const char* key, const char* fallback);
/// The same into a text of fewer than `size` characters, from any file; null stands for the language file, whose
/// path is worked out once. False when the file does not exist.
bool ReadLanguageString(const char* section, const char* key, std::string& out, std::size_t size, const char* fallback,
                        const char* file);

}  // namespace velto
