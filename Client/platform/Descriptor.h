#pragma once

#include <utility>

namespace platform {

/// A file, device or socket of the system.
using Handle = int;
inline constexpr Handle kInvalidHandle = -1;

/// False when the system refuses.
bool CloseHandle(Handle handle);

/// Owns a handle and closes it.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(Handle handle) : handle_(handle) {}
    Descriptor(Descriptor&& other) noexcept : handle_(other.Release()) {}
    Descriptor& operator=(Descriptor other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~Descriptor() {
        if (*this) CloseHandle(handle_);
    }

    explicit operator bool() const { return handle_ != kInvalidHandle; }
    Handle Get() const { return handle_; }
    Handle Release() { return std::exchange(handle_, kInvalidHandle); }

private:
    Handle handle_ = kInvalidHandle;
};

}  // namespace platform
