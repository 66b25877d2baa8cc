#include "hostnet/ClientMapping.h"

#include <utility>

namespace velto {

ClientMapping::Ticket::Ticket(std::shared_ptr<ClientMapping> client)
    : client_(std::move(client)), number_(client_->Take()) {}

ClientMapping::Ticket::~Ticket() {
    if (client_) client_->Pass(number_);
}

ClientMapping& ClientMapping::Ticket::WaitForTurn() const {
    std::unique_lock locked(client_->lock_);
    client_->turnPassed_.wait(locked, [this] { return client_->serving_ == number_; });
    return *client_;
}

std::uint64_t ClientMapping::Take() {
    const std::lock_guard locked(lock_);
    return nextNumber_++;
}

void ClientMapping::Pass(std::uint64_t number) {
    {
        const std::lock_guard locked(lock_);
        if (number != serving_) {
            dropped_.insert(number);
            return;
        }
        ++serving_;
        while (dropped_.erase(serving_) != 0) ++serving_;
    }
    turnPassed_.notify_all();
}

}  // namespace velto
