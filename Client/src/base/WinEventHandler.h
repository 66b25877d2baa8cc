#pragma once

#include "base/EventHandler.h"

namespace velto {

/// The demultiplexer over events and overlapped I/O: at most one read and one write are in flight per file.
class WinEventHandler final : public EventHandler {
public:
    void RegisterSocket(platform::Handle socket, ReadCallback onRead, WriteCallback onWritable, int events) override;
    void Unregister(platform::Handle handle) override;
    void Reset() override;
    void WaitAndDispatch(std::recursive_mutex& lock, std::chrono::milliseconds timeout) override;

private:
    /// Visits the registrations in order until the visitor gives false.
    template <class Visitor>
    void Walk(Visitor visit);
};

}  // namespace velto
