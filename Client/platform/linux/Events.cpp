#include "platform/Events.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Clock.h"

namespace platform {
namespace {

short PollEvents(int directions) {
    return static_cast<short>(((directions & FD_READ) != 0 ? POLLIN : 0) |
                              ((directions & FD_WRITE) != 0 ? POLLOUT : 0));
}

int ReadyDirections(const pollfd& polled) {
    // A broken descriptor counts as ready, so that the next call on it reports why.
    if ((polled.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return FD_READ | FD_WRITE;
    return ((polled.revents & POLLIN) != 0 ? FD_READ : 0) | ((polled.revents & POLLOUT) != 0 ? FD_WRITE : 0);
}

int Poll(std::span<pollfd> descriptors, std::chrono::milliseconds timeout) {
    if (!IsClockReplaced()) return poll(descriptors.data(), descriptors.size(), static_cast<int>(timeout.count()));
    const int ready = poll(descriptors.data(), descriptors.size(), 0);
    if (ready == 0) Sleep(timeout);
    return ready;
}

/// Tries the request once. Its event watches the file only while the request is pending.
Error Attempt(Handle file, Overlapped& request, Error whenNotReady) {
    const ssize_t count = request.direction == FD_READ ? read(file, request.bytes.data(), request.bytes.size())
                                                       : write(file, request.bytes.data(), request.bytes.size());
    const bool pending = count < 0 && (errno == EAGAIN || errno == EINTR);
    request.event->watched = pending ? file : kInvalidHandle;
    request.event->watchedFor = request.direction;
    if (count < 0) return pending ? whenNotReady : ErrorFromErrno(errno);
    // A device may report the whole length of a packet that did not fit.
    if (static_cast<std::size_t>(count) > request.bytes.size()) return ERROR_MORE_DATA;
    request.transferred = static_cast<int>(count);
    return NO_ERROR;
}

Error Start(Handle file, std::span<char> bytes, int direction, Overlapped& request) {
    request.bytes = bytes;
    request.direction = direction;
    request.transferred = 0;
    return Attempt(file, request, ERROR_IO_PENDING);
}

}  // namespace

Wait::Wait(std::span<Event* const> events) {
    for (Event* event : events) {
        anySet_ |= std::exchange(event->isSet, false);
        if (event->watched != kInvalidHandle) entries_[count_++] = {event->watched, event->watchedFor};
    }
}

bool Wait::MayBeReady(Handle handle, int direction) const {
    return anySet_ || std::any_of(entries_.begin(), entries_.begin() + count_, [&](const Entry& entry) {
               return entry.handle == handle && (entry.directions & direction) != 0;
           });
}

bool WSAWaitForMultipleEvents(Wait& wait, std::chrono::milliseconds timeout) {
    if (wait.anySet_) return true;

    std::array<pollfd, kMaxWaitEvents> descriptors;
    for (std::size_t i = 0; i < wait.count_; ++i) {
        descriptors[i] = {wait.entries_[i].handle, PollEvents(wait.entries_[i].directions), 0};
    }
    if (Poll({descriptors.data(), wait.count_}, timeout) <= 0) return false;
    for (std::size_t i = 0; i < wait.count_; ++i) wait.entries_[i].directions &= ReadyDirections(descriptors[i]);
    return true;
}

Error WSAEventSelect(Handle socket, Event& event, int networkEvents) {
    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) < 0) return WSAENOTSOCK;
    event.watched = socket;
    event.watchedFor = networkEvents;
    return NO_ERROR;
}

Result<int> WSAEnumNetworkEvents(const Event& event, const Wait& wait) {
    if (event.watched == kInvalidHandle) return {WSAENOTSOCK};
    int ready = 0;
    for (const int direction : {FD_READ, FD_WRITE}) {
        if (wait.MayBeReady(event.watched, direction)) ready |= direction;
    }
    return {NO_ERROR, ready & event.watchedFor};
}

Error ReadFile(Handle file, std::span<char> buffer, Overlapped& request) {
    return Start(file, buffer, FD_READ, request);
}

Error WriteFile(Handle file, std::span<char> packet, Overlapped& request) {
    return Start(file, packet, FD_WRITE, request);
}

Error GetOverlappedResult(Handle file, Overlapped& request, const Wait& wait) {
    if (!wait.MayBeReady(file, request.direction)) return ERROR_IO_INCOMPLETE;
    return Attempt(file, request, ERROR_IO_INCOMPLETE);
}

}  // namespace platform
