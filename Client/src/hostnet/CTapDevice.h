#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/CPacketBuffer.h"
#include "base/EventHandler.h"
#include "base/IPAndNetmask.h"
#include "hostnet/CTapAdapter.h"

namespace velto {

/// What the virtual adapter needs of its client.
class ITapOwner {
public:
    virtual const IPAndNetmask& VirtualAddress() const = 0;
    virtual const std::string& AdapterId() const = 0;
    virtual bool UsesStaticAddress() const = 0;
    /// A frame from the host. The buffer is reused after the call.
    virtual void ProcessTapFrame(CBiDirectionString& frame) = 0;
    /// Called from CTapDevice's constructor, after the user has been told.
    virtual void OnAdapterOpenFailed() = 0;

protected:
    ~ITapOwner() = default;
};

/// Carries frames between the virtual adapter and the client. Every call needs the client's lock.
class CTapDevice {
public:
    /// Opens the adapter with the owner's address. The demultiplexer may be null; if not, it must outlive the device.
    CTapDevice(EventHandler* events, ITapOwner& owner);
    CTapDevice(const CTapDevice&) = delete;
    CTapDevice& operator=(const CTapDevice&) = delete;
    ~CTapDevice();

    /// Queues a frame for the host. An empty one, or one for a closed device, is released.
    void WriteFrame(std::unique_ptr<CPacketBuffer> frame);
    /// Closes the device and opens it with another address. 0, or -1 when it stays closed.
    int Reopen(const IPAndNetmask& address);

    // The demultiplexer's callbacks.
    void OnFrameRead(CBiDirectionString* frame);
    static void ReleaseFrame(std::unique_ptr<CPacketBuffer> frame) { frame.reset(); }
    /// The oldest queued frame, or null.
    std::unique_ptr<CPacketBuffer> NextFrameToWrite();

private:
    bool OpenAndRegister(const IPAndNetmask& address);
    void UnregisterAndClose();
    void ReportOpenFailure();

    ITapOwner& owner_;
    EventHandler* events_;
    bool isStatic_;
    std::string componentId_;
    CTapAdapter adapter_;

    std::mutex tapWriteQueueMutex_;
    std::deque<std::unique_ptr<CPacketBuffer>> writeQueue_;
};

}  // namespace velto
