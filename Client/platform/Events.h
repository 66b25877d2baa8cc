#pragma once

#include <array>
#include <chrono>
#include <span>

#include "platform/Descriptor.h"
#include "platform/Errors.h"

/// Events and overlapped I/O over non-blocking descriptors. One thread at a time may use an event or a request.
namespace platform {

inline constexpr int FD_READ = 1;
inline constexpr int FD_WRITE = 2;
inline constexpr std::size_t kMaxWaitEvents = 20;

/// An auto-reset event. It is signalled when it was set, or when the handle it watches is ready. It holds nothing of
/// the system's, so making one cannot fail.
struct Event {
    Handle watched = kInvalidHandle;
    int watchedFor = 0;
    bool isSet = false;
};

inline void SetEvent(Event& event) {
    event.isSet = true;
}

/// One wait. It copies the events, so that they may change while it blocks.
class Wait {
public:
    explicit Wait(std::span<Event* const> events);

    /// False when the handle is known not to be ready. A wait that found an event set has asked the system nothing,
    /// and then any handle may be ready: trying it costs less than asking first.
    bool MayBeReady(Handle handle, int direction) const;

private:
    friend bool WSAWaitForMultipleEvents(Wait& wait, std::chrono::milliseconds timeout);

    struct Entry {
        Handle handle;
        int directions;
    };

    std::array<Entry, kMaxWaitEvents> entries_;
    std::size_t count_ = 0;
    bool anySet_ = false;
};

/// Whether an event was signalled in time.
bool WSAWaitForMultipleEvents(Wait& wait, std::chrono::milliseconds timeout);

/// Makes the socket non-blocking and lets the event watch it.
Error WSAEventSelect(Handle socket, Event& event, int networkEvents);
/// What the watched socket may be ready for after the wait.
Result<int> WSAEnumNetworkEvents(const Event& event, const Wait& wait);

/// A read or a write of one whole packet. Its bytes must stay in place until it completes or is cancelled.
struct Overlapped {
    Event* event = nullptr;
    std::span<char> bytes;
    int direction = 0;
    int transferred = 0;
};

/// On a non-blocking file: NO_ERROR when done at once, ERROR_IO_PENDING when the request's event will tell, or an
/// error.
Error ReadFile(Handle file, std::span<char> buffer, Overlapped& request);
Error WriteFile(Handle file, std::span<char> packet, Overlapped& request);
/// For a pending request after a wait: NO_ERROR, ERROR_IO_INCOMPLETE, or an error.
Error GetOverlappedResult(Handle file, Overlapped& request, const Wait& wait);

}  // namespace platform
