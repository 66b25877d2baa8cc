#include "base/WinEventHandler.h"

#include "base/Log.h"

namespace velto {
namespace {

using IoState = EventHandlerNode::IoState;

/// A request that failed to start leaves its direction idle, so that the next pass starts another.
IoState StateAfterStart(platform::Error result, platform::Event& event) {
    if (result == platform::ERROR_IO_PENDING) return IoState::Pending;
    if (result != platform::NO_ERROR) return IoState::Idle;
    platform::SetEvent(event);
    return IoState::DoneAtOnce;
}

void StartRead(EventHandlerNode& node) {
    if ((node.events & kReadEvent) == 0 || node.readState != IoState::Idle) return;
    const auto result = platform::ReadFile(node.handle, node.readBuffer.BackSpace(), node.readRequest);
    node.readState = StateAfterStart(result, node.readEvent);
}

void StartWrite(EventHandlerNode& node) {
    if (!node.writeSource || node.writeState != IoState::Idle) return;
    auto packet = node.writeSource();
    if (!packet || packet->length() <= 0) return;
    const auto result =
        platform::WriteFile(node.handle, {packet->getBuffer(), packet->View().size()}, node.writeRequest);
    node.writeState = StateAfterStart(result, node.writeEvent);
    if (node.writeState != IoState::Idle) node.packetInWrite = std::move(packet);
}

/// The bytes that a request moved, once it has ended well; its direction is idle again once it has ended at all.
int Complete(platform::Handle file, IoState& state, platform::Overlapped& request, const platform::Wait& wait) {
    if (state == IoState::Idle) return 0;
    const auto result =
        state == IoState::Pending ? platform::GetOverlappedResult(file, request, wait) : platform::NO_ERROR;
    if (result == platform::ERROR_IO_INCOMPLETE) return 0;
    state = IoState::Idle;
    return result == platform::NO_ERROR ? request.transferred : 0;
}

void DispatchRead(EventHandlerNode& node, const platform::Wait& wait) {
    const int count = Complete(node.handle, node.readState, node.readRequest, wait);
    if (count == 0) return;
    node.readBuffer.push_end_index(count);
    if (node.onRead) node.onRead(&node.readBuffer);
    node.readBuffer.reset();
}

void DispatchWrite(EventHandlerNode& node, const platform::Wait& wait) {
    const int count = Complete(node.handle, node.writeState, node.writeRequest, wait);
    if (node.writeState != IoState::Idle) return;
    auto packet = std::move(node.packetInWrite);
    if (count != 0 && node.onWritten) node.onWritten(std::move(packet));
}

bool DispatchSocket(EventHandlerNode& node, const platform::Wait& wait) {
    const auto ready = platform::WSAEnumNetworkEvents(node.readEvent, wait);
    if (!ready) {
        LogAlways("WSAEnumNetworkEvents failed, errno=%u\n", ready.error);
        return false;
    }
    if ((ready.value & kReadEvent) != 0 && node.onRead) node.onRead(nullptr);
    if ((ready.value & kWriteEvent) != 0 && node.onWritten && !node.removed) node.onWritten(nullptr);
    return true;
}

bool StartIo(EventHandlerNode& node) {
    if (node.kind == HandleKind::File) {
        StartRead(node);
        StartWrite(node);
    }
    return true;
}

bool Dispatch(EventHandlerNode& node, const platform::Wait& wait) {
    if (node.kind == HandleKind::Socket) return DispatchSocket(node, wait);
    DispatchRead(node, wait);
    if (!node.removed) DispatchWrite(node, wait);
    return true;
}

}  // namespace

void WinEventHandler::RegisterSocket(platform::Handle socket, ReadCallback onRead, WriteCallback onWritable,
                                     int events) {
    RegisterHandle(socket, HandleKind::Socket, events, std::move(onRead), std::move(onWritable), nullptr);
}

void WinEventHandler::Unregister(platform::Handle handle) {
    const EventHandlerNode* node = FindNode(handle);
    if (node == nullptr) return;
    RemoveEventHandle(&node->readEvent);
    RemoveEventHandle(&node->writeEvent);
    RemoveNode(handle);
}

void WinEventHandler::Reset() {
    FreeAllNodes();
}

template <class Visitor>
void WinEventHandler::Walk(Visitor visit) {
    inPass_ = true;
    for (EventHandlerNode& node : nodes_) {
        if (!node.removed && !visit(node)) break;
    }
    inPass_ = false;
    FreeRemovedNodes();
}

void WinEventHandler::WaitAndDispatch(std::recursive_mutex& lock, std::chrono::milliseconds timeout) {
    std::unique_lock held(lock);
    Walk(StartIo);
    platform::Wait wait(LiveEvents());

    held.unlock();
    if (!platform::WSAWaitForMultipleEvents(wait, timeout)) return;
    held.lock();

    // Every registration is visited, not only the one that woke us, so that a busy one cannot starve another.
    Walk([&](EventHandlerNode& node) { return Dispatch(node, wait); });
}

}  // namespace velto
