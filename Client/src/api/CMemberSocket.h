#pragma once

#include <memory>

#include "CStunClient/CReceiverSlot.h"
#include "velto/velto.h"

namespace velto {

/// The datagram socket that a front end holds. It may outlive the client that it was opened on.
class CMemberSocket final : public CVeltoSocket {
public:
    /// Null without a current client, or when the port is not an even one of 10 or more that is still free.
    static std::unique_ptr<CMemberSocket> Open(int port);

    CMemberSocket(int port, std::shared_ptr<CReceiverSlot> slot) : port_(port), slot_(std::move(slot)) {}
    ~CMemberSocket() override;

    void SetReceiver(CVeltoReceiver* receiver) override;
    int Send(const char* peerUser, const char* data, int length) override;
    void Close() override;

private:
    const int port_;
    const std::shared_ptr<CReceiverSlot> slot_;
};

}  // namespace velto
