#include "hostnet/CTapDevice.h"

#include "base/Log.h"
#include "config/UiText.h"

namespace velto {

CTapDevice::CTapDevice(EventHandler* events, ITapOwner& owner)
    : owner_(owner), events_(events), isStatic_(owner.UsesStaticAddress()), componentId_(owner.AdapterId()) {
    if (!OpenAndRegister(owner_.VirtualAddress())) ReportOpenFailure();
}

CTapDevice::~CTapDevice() {
    UnregisterAndClose();
}

int CTapDevice::Reopen(const IPAndNetmask& address) {
    UnregisterAndClose();
    if (OpenAndRegister(address)) return 0;
    // Nothing would ever write them.
    const std::lock_guard lock(tapWriteQueueMutex_);
    writeQueue_.clear();
    return -1;
}

bool CTapDevice::OpenAndRegister(const IPAndNetmask& address) {
    if (adapter_.Open(address, componentId_, isStatic_) != 0) return false;
    if (events_ != nullptr) {
        events_->RegisterHandle(
            adapter_.GetHandle(), HandleKind::File, kReadEvent | kWriteEvent,
            [this](CBiDirectionString* frame) { OnFrameRead(frame); }, ReleaseFrame,
            [this] { return NextFrameToWrite(); });
    }
    return true;
}

void CTapDevice::UnregisterAndClose() {
    if (events_ != nullptr && adapter_.IsOpen()) events_->Unregister(adapter_.GetHandle());
    adapter_.CloseIfOpen();
}

void CTapDevice::ReportOpenFailure() {
    NotifyError(GetUIText("ErrorMsgOpenNicFail", "Can not open virtual NIC card!"));
    LogDebug("Can not open virtual NIC card!\n");
    owner_.OnAdapterOpenFailed();
}

void CTapDevice::WriteFrame(std::unique_ptr<CPacketBuffer> frame) {
    if (!frame || frame->length() <= 0 || !adapter_.IsOpen()) return;
    const std::lock_guard lock(tapWriteQueueMutex_);
    writeQueue_.push_back(std::move(frame));
}

void CTapDevice::OnFrameRead(CBiDirectionString* frame) {
    if (frame != nullptr && frame->length() != 0) owner_.ProcessTapFrame(*frame);
}

std::unique_ptr<CPacketBuffer> CTapDevice::NextFrameToWrite() {
    const std::lock_guard lock(tapWriteQueueMutex_);
    if (writeQueue_.empty()) return nullptr;
    auto oldest = std::move(writeQueue_.front());
    writeQueue_.pop_front();
    return oldest;
}

}  // namespace velto
