#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/Errors.h"

/// Single registry values, for code that runs without a client's settings.
namespace velto {

/// The key of the process, which WriteRegString and ReadRegString use. It is empty at first.
void SetRegistryPath(const std::string& path);
std::string GetRegistryPath();

/// The key that the language file names for the two logins.
std::string ReadLoginRegistryPath();

/// Gives the logins' key the defaults that it lacks.
void InitDefaultSettings();
/// Writes to the logins' key, unless value or name is empty. A failure is silent.
void WriteRegDefault(const std::string& value, const std::string& name);
/// At most 511 characters, from the logins' key as it was named at the first call.
std::optional<std::string> ReadRegValue(const std::string& name);

/// A failure is silent.
void WriteRegString(const std::string& name, const std::string& value);
/// Cut to fewer than `length` characters. A value of more than 511 cannot be read.
std::optional<std::string> ReadRegString(const std::string& name, std::size_t length);

/// Empty when the value cannot be read. The user is told of a key that cannot be opened.
std::string LoadRegistrySetting(const std::string& subkey, const std::string& name);

/// Tells the user of a failure: the text, then the system's words for the error.
void NotifyRegistryError(const std::string& text, platform::Error error);
void NotifyRegistryOpenError(platform::Error error);

}  // namespace velto
