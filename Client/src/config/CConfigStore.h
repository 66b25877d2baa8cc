#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

/// Texts by key, loaded from an INI-style file. A key in a section is stored as the section's name directly followed
/// by its own. Once it is loaded, any thread may use the store.
class CConfigStore {
public:
    /// The default by which GetInt asks for a key that must be there.
    static constexpr int kRequired = -1;

    /// Loads nothing yet. An empty path makes the store invalid.
    explicit CConfigStore(std::string path);
    virtual ~CConfigStore() = default;

    virtual void Load();
    /// Takes the entries from the content of a file.
    void LoadText(std::string content);

    /// A key that is missing takes the default. A null default means that it must be there: the user is told, and
    /// the store is invalid from then on.
    std::string GetString(const char* key, const char* fallback, const char* section = nullptr);
    int GetInt(const char* key, int fallback, const char* section = nullptr);

    /// Whether the source could not be read, or a key that must be there was not.
    bool IsInvalid() const { return invalid_; }

    static char* TrimLeft(char* text);
    static char* TrimRight(char* text);

protected:
    struct KeyOrder {
        bool ignoreCase = false;
        bool operator()(const std::string& left, const std::string& right) const;
    };

    CConfigStore(std::string path, KeyOrder order);

    void SetEntry(const std::string& key, std::string value);

    const std::string path_;
    std::atomic<bool> invalid_;
    /// Guards the entries. Nothing outside the store is called while it is held.
    mutable std::mutex mutex_;
    std::map<std::string, std::string, KeyOrder> entries_;

private:
    void LoadLine(std::string line, std::string& section);
    std::optional<std::string> Lookup(const std::string& composedKey, const char* fallback);
    void ReportFailure(const std::string& text);
};

}  // namespace velto
