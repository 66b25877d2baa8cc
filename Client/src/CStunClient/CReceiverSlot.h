#pragma once

#include <mutex>
#include <string_view>

#include "base/Contain.h"
#include "base/UiCallback.h"
#include "velto/velto.h"

namespace velto {

/// Where a port's datagrams go. The client and the front end's socket share it, so either may end first.
class CReceiverSlot {
public:
    /// Waits for a delivery on another thread, so that the old receiver may be deleted afterwards.
    void Set(CVeltoReceiver* receiver) {
        const std::lock_guard lock(mutex_);
        receiver_ = receiver;
    }

    /// Hands the data to the receiver, when there is one, right after `announce`.
    template <class Announce>
    void Deliver(const char* sourceUser, std::string_view data, Announce announce) {
        const std::lock_guard lock(mutex_);
        if (receiver_ == nullptr) return;
        announce();
        const FrontEndCall call;
        Contain([&] { receiver_->OnReceive(sourceUser, data.data(), static_cast<int>(data.size()), 0); });
    }

private:
    std::recursive_mutex mutex_;
    CVeltoReceiver* receiver_ = nullptr;
};

}  // namespace velto
