#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace velto {

/// The packet buffer: a fixed array whose data start in the middle, so that headers go in front of a finished body
/// without moving it. It never grows: a push that does not fit does nothing. Every push gives the first data byte.
class CBiDirectionString {
public:
    static constexpr int kFrontCapacity = 1999;
    static constexpr int kBackCapacity = 2000;

    CBiDirectionString() = default;
    /// Stays empty unless the length is 1 to 1999.
    CBiDirectionString(const void* bytes, int length);
    /// The copy's data start at the middle when they fit behind it, and where the source's do otherwise.
    CBiDirectionString(const CBiDirectionString& other);
    CBiDirectionString& operator=(const CBiDirectionString&) = delete;
    virtual ~CBiDirectionString() = default;

    /// Deletes a buffer that was made with new.
    virtual void Release();

    void reset();

    char* push_back(char byte) { return push_back(&byte, 1); }
    char* push_back(const void* bytes, int length);
    char* push_back(std::string_view text) { return push_back(text.data(), static_cast<int>(text.size())); }
    char* push_front(char byte) { return push_front(&byte, 1); }
    char* push_front(const void* bytes, int length);
    char* push_front(std::string_view text) { return push_front(text.data(), static_cast<int>(text.size())); }

    /// Drops bytes from the front, or with a negative count opens room there. 0, or -1 when that cannot be.
    int pop_front(int count);
    /// Takes in bytes that were written behind the data, or with a negative count drops some. 0 or -1.
    int push_end_index(int count);

    char* getBuffer() { return bytes_.data() + begin_; }
    const char* getBuffer() const { return bytes_.data() + begin_; }
    int length() const { return end_ - begin_; }
    std::string_view View() const { return {getBuffer(), static_cast<std::size_t>(length())}; }

    int FrontRoom() const { return begin_ - (kMiddle - kFrontCapacity); }
    int BackRoom() const { return kMiddle + kBackCapacity - end_; }
    /// The back room, for a reader to fill before push_end_index. One more byte behind it may take a NUL.
    std::span<char> BackSpace() { return {bytes_.data() + end_, static_cast<std::size_t>(BackRoom())}; }

private:
    static constexpr int kMiddle = 2000;

    std::array<char, 4004> bytes_{};
    int begin_ = kMiddle;
    int end_ = kMiddle;
};

}  // namespace velto
