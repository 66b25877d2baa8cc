#include "api/CMemberSocket.h"

#include "api/CClientTable.h"
#include "base/Contain.h"

namespace velto {

std::unique_ptr<CMemberSocket> CMemberSocket::Open(int port) {
    const ClientLoan client = Clients().BorrowCurrent();
    if (!client || port < kFirstUserPort || port % 2 != 0) return nullptr;
    auto slot = client->OpenUserPort(port);
    return slot ? std::make_unique<CMemberSocket>(port, std::move(slot)) : nullptr;
}

CMemberSocket::~CMemberSocket() {
    slot_->Set(nullptr);
    if (const ClientLoan client = Clients().BorrowCurrent()) client->CloseUserPort(port_, *slot_);
}

void CMemberSocket::SetReceiver(CVeltoReceiver* receiver) {
    slot_->Set(receiver);
}

int CMemberSocket::Send(const char* peerUser, const char* data, int length) {
    if (peerUser == nullptr || length < 0 || (data == nullptr && length > 0)) return -1;
    bool sent = false;
    Contain([&] {
        const ClientLoan client = Clients().BorrowCurrent();
        sent = client && client->SendUsrData(port_, peerUser, {data, static_cast<std::size_t>(length)});
    });
    return sent ? length : -1;
}

void CMemberSocket::Close() {
    const ClientLoan client = Clients().BorrowCurrent();
    if (client && client->CloseUserPort(port_, *slot_)) delete this;
}

}  // namespace velto
