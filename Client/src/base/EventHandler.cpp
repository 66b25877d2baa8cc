#include "base/EventHandler.h"

#include <algorithm>

#include "base/Log.h"

namespace velto {

EventHandler::~EventHandler() {
    LogAlways("In destruction of EventHandler\n");
    FreeAllNodes();
    LogAlways("Out destruction of EventHandler\n");
}

void EventHandler::RegisterHandle(platform::Handle handle, HandleKind kind, int events, ReadCallback onRead,
                                  WriteCallback onWritten, WriteSource writeSource) {
    EventHandlerNode& node = nodes_.emplace_back();
    node.handle = handle;
    node.kind = kind;
    node.events = events;
    node.readRequest.event = &node.readEvent;
    node.writeRequest.event = &node.writeEvent;
    if ((events & kReadEvent) != 0) node.onRead = std::move(onRead);
    if ((events & kWriteEvent) != 0) {
        node.onWritten = std::move(onWritten);
        node.writeSource = std::move(writeSource);
    }

    if (!WatchNode(node)) {
        RemoveEventHandle(&node.readEvent);
        RemoveEventHandle(&node.writeEvent);
        nodes_.pop_back();
    }
}

bool EventHandler::WatchNode(EventHandlerNode& node) {
    if (node.kind == HandleKind::File) {
        return ((node.events & kReadEvent) == 0 || AddEventHandle(&node.readEvent) == 0) &&
               ((node.events & kWriteEvent) == 0 || AddEventHandle(&node.writeEvent) == 0);
    }
    // A socket has one event for both directions, and none to wait for when it asks for neither.
    const bool watched = (node.events & (kReadEvent | kWriteEvent)) != 0;
    if (watched && AddEventHandle(&node.readEvent) != 0) return false;
    const platform::Error error = platform::WSAEventSelect(node.handle, node.readEvent, node.events);
    if (error != platform::NO_ERROR) LogAlways("WSAEventSelect failed, errno=%u\n", error);
    return error == platform::NO_ERROR;
}

int EventHandler::AddEventHandle(platform::Event* event) {
    if (event == nullptr) return 0;
    if (eventCount_ == eventSlots_.size()) {
        LogAlways("There is no room in handle array\n");
        return -1;
    }
    eventSlots_[eventCount_++] = event;
    return 0;
}

void EventHandler::RemoveEventHandle(const platform::Event* event) {
    eventCount_ = std::remove(eventSlots_.begin(), eventSlots_.begin() + eventCount_, event) - eventSlots_.begin();
}

EventHandlerNode* EventHandler::FindNode(platform::Handle handle) {
    const auto found = std::ranges::find_if(nodes_, [&](auto& node) { return node.handle == handle && !node.removed; });
    return found != nodes_.end() ? &*found : nullptr;
}

void EventHandler::RemoveNode(platform::Handle handle) {
    if (EventHandlerNode* node = FindNode(handle)) node->removed = true;
    FreeRemovedNodes();
}

void EventHandler::FreeAllNodes() {
    eventCount_ = 0;
    for (EventHandlerNode& node : nodes_) node.removed = true;
    FreeRemovedNodes();
}

void EventHandler::FreeRemovedNodes() {
    if (!inPass_) nodes_.remove_if([](const EventHandlerNode& node) { return node.removed; });
}

}  // namespace velto
