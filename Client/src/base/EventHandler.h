#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "base/CPacketBuffer.h"
#include "platform/Events.h"

namespace velto {

enum class HandleKind { Socket = 1, File = 2 };

inline constexpr int kReadEvent = platform::FD_READ;
inline constexpr int kWriteEvent = platform::FD_WRITE;

/// For a file: the bytes just read, in a buffer that is emptied after the call. For a socket: null; the callback reads
/// the socket itself, and may find nothing there.
using ReadCallback = std::function<void(CBiDirectionString* buffer)>;
/// For a file: the packet that has been written. For a socket: null; it has become writable.
using WriteCallback = std::function<void(std::unique_ptr<CPacketBuffer> packet)>;
/// The next packet to write to a file, or null when none is waiting.
using WriteSource = std::function<std::unique_ptr<CPacketBuffer>()>;

/// One registered socket or file.
struct EventHandlerNode {
    enum class IoState { Idle, DoneAtOnce, Pending };

    platform::Handle handle = platform::kInvalidHandle;
    HandleKind kind = HandleKind::Socket;
    int events = 0;
    ReadCallback onRead;
    WriteCallback onWritten;
    WriteSource writeSource;

    platform::Event readEvent;
    platform::Event writeEvent;
    CBiDirectionString readBuffer;
    std::unique_ptr<CPacketBuffer> packetInWrite;
    platform::Overlapped readRequest;
    platform::Overlapped writeRequest;
    IoState readState = IoState::Idle;
    IoState writeState = IoState::Idle;

    /// Set when the handle is unregistered. The node stays until the pass ends, since its callback may be running.
    bool removed = false;
};

/// Waits on the client's socket and adapter and calls their callbacks. Every call but WaitAndDispatch needs the
/// client's lock. A callback may register and unregister handles, its own included.
class EventHandler {
public:
    virtual ~EventHandler();

    virtual void RegisterSocket(platform::Handle socket, ReadCallback onRead, WriteCallback onWritable, int events) = 0;
    virtual void Unregister(platform::Handle handle) = 0;
    virtual void Reset() = 0;
    /// One pass: starts the reads and writes that are due, waits without the lock, and dispatches.
    virtual void WaitAndDispatch(std::recursive_mutex& lock, std::chrono::milliseconds timeout) = 0;

    /// Failures show in the log only. The handle stays the caller's.
    void RegisterHandle(platform::Handle handle, HandleKind kind, int events, ReadCallback onRead,
                        WriteCallback onWritten, WriteSource writeSource);

protected:
    int AddEventHandle(platform::Event* event);
    void RemoveEventHandle(const platform::Event* event);
    void RemoveNode(platform::Handle handle);
    void FreeAllNodes();
    /// Frees the nodes that were unregistered, unless a pass is walking them.
    void FreeRemovedNodes();

    EventHandlerNode* FindNode(platform::Handle handle);
    std::span<platform::Event* const> LiveEvents() const { return {eventSlots_.data(), eventCount_}; }

    std::list<EventHandlerNode> nodes_;
    bool inPass_ = false;

private:
    bool WatchNode(EventHandlerNode& node);

    std::array<platform::Event*, platform::kMaxWaitEvents> eventSlots_{};
    std::size_t eventCount_ = 0;
};

}  // namespace velto
