#include "api/CClientTable.h"

#include "base/Contain.h"
#include "base/ProcessWide.h"
#include "base/UiCallback.h"
#include "platform/Thread.h"

namespace velto {

CClientTable& Clients() {
    return ProcessWide<CClientTable>();
}

void* CClientTable::Add(std::unique_ptr<CStunClient> client) {
    void* handle = client.get();
    auto entry = std::make_shared<Entry>();
    entry->client = std::move(client);
    const Lock lock(mutex_);
    clients_[handle] = std::move(entry);
    return handle;
}

bool CClientTable::Release(void* handle) {
    Lock lock(mutex_);
    if (current_ && current_->client.get() == handle) {
        EndCurrent(lock, std::nullopt);
        return true;
    }
    const auto released = clients_.extract(handle);
    if (released) Delete(lock, *released.mapped());
    return !released.empty();
}

ClientLoan CClientTable::ReplaceCurrent(const std::function<std::unique_ptr<CStunClient>()>& make) {
    const std::lock_guard oneLoginAtATime(loginMutex_);
    const auto entry = std::make_shared<Entry>();
    Lock lock(mutex_);
    EndCurrent(lock, std::nullopt);
    loggedOutMeanwhile_ = false;

    // A client that is being made may show notices, and the callback may call the library.
    lock.unlock();
    entry->client = make();
    lock.lock();

    if (!loggedOutMeanwhile_) {
        entry->loop =
            platform::CreateThread([this, entry] { VPNLoop_Thread_Proc(entry); }, platform::ThreadPriority::Highest);
    }
    if (!entry->loop.joinable()) {
        Delete(lock, *entry);
        return {};
    }
    current_ = entry;
    return Lend(entry);
}

void CClientTable::VPNLoop_Thread_Proc(const EntryPtr& entry) {
    if (!Contain([&] { entry->client->RunLoop(); })) entry->client->RequestStop();
    Lock lock(mutex_);
    entry->loopEnded = true;
    changed_.notify_all();
    if (entry->abandoned) DeleteFormerCurrent(lock, *entry);
}

void CClientTable::LogOut(Patience patience) {
    Lock lock(mutex_);
    loggedOutMeanwhile_ = true;
    // Inside a callback the client's own code lies below us on the stack, and holds its lock.
    EndCurrent(lock, InsideFrontEndCall() ? Patience(0ms) : patience);
}

void CClientTable::EndCurrent(Lock& lock, Patience patience) {
    const EntryPtr entry = std::exchange(current_, nullptr);
    if (!entry) {
        WaitFor(lock, patience, [this] { return ending_ == 0; });
        return;
    }
    ++ending_;
    entry->client->RequestStop();
    entry->client->DestroyStatusSemaphore();

    if (!WaitFor(lock, patience, [&] { return entry->loopEnded; })) {
        entry->abandoned = true;
        entry->loop.detach();
        return;
    }
    if (entry->loop.joinable()) entry->loop.join();
    InsideFrontEndCall() ? DeleteOnAnotherThread(entry) : DeleteFormerCurrent(lock, *entry);
}

void CClientTable::DeleteOnAnotherThread(const EntryPtr& entry) {
    entry->loop = platform::CreateThread([this, entry] {
        Lock lock(mutex_);
        DeleteFormerCurrent(lock, *entry);
    });
    if (entry->loop.joinable()) return entry->loop.detach();
    // Without a thread it stays the current client, stopped, until a logout from outside a callback.
    --ending_;
    current_ = entry;
}

void CClientTable::DeleteFormerCurrent(Lock& lock, Entry& entry) {
    Delete(lock, entry);
    --ending_;
    changed_.notify_all();
}

void CClientTable::Delete(Lock& lock, Entry& entry) {
    changed_.wait(lock, [&] { return entry.loans == 0; });
    lock.unlock();
    entry.client.reset();
    lock.lock();
}

bool CClientTable::WaitFor(Lock& lock, Patience patience, const std::function<bool()>& condition) {
    if (patience) return changed_.wait_for(lock, *patience, condition);
    changed_.wait(lock, condition);
    return true;
}

ClientLoan CClientTable::Borrow(void* handle) {
    const Lock lock(mutex_);
    if (current_ && current_->client.get() == handle) return Lend(current_);
    const auto entry = clients_.find(handle);
    return entry != clients_.end() ? Lend(entry->second) : ClientLoan();
}

ClientLoan CClientTable::BorrowCurrent() {
    const Lock lock(mutex_);
    return current_ ? Lend(current_) : ClientLoan();
}

ClientLoan CClientTable::Lend(const EntryPtr& entry) {
    ++entry->loans;
    return {entry->client.get(), {this, entry.get()}};
}

void CClientTable::LoanReturn::operator()(CStunClient* /*client*/) const {
    const Lock lock(table->mutex_);
    if (--entry->loans == 0) table->changed_.notify_all();
}

}  // namespace velto
