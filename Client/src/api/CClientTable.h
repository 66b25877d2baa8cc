#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "CStunClient/CStunClient.h"

namespace velto {

/// Owns every client of the process, and the loop thread of the current one. Any thread may call it.
class CClientTable {
    struct Entry;
    struct LoanReturn {
        void operator()(CStunClient* client) const;
        CClientTable* table;
        Entry* entry;
    };

public:
    /// Keeps a client from being deleted while an export uses it. Null when there is no such client.
    using ClientLoan = std::unique_ptr<CStunClient, LoanReturn>;
    /// Nothing means no limit.
    using Patience = std::optional<std::chrono::milliseconds>;

    /// Takes in a client that the front end drives, and gives its handle.
    void* Add(std::unique_ptr<CStunClient> client);
    /// Deletes a client once its loans are back. False for a handle that is not a client's.
    bool Release(void* handle);

    /// Ends the current client, has a new one made and starts its loop. Null when that failed, or when a logout came
    /// while the client was being made.
    ClientLoan ReplaceCurrent(const std::function<std::unique_ptr<CStunClient>()>& make);
    /// Stops the current client and deletes it. When its loop outlasts the patience, or this thread is inside a
    /// callback, the deletion is left to another thread.
    void LogOut(Patience patience);

    ClientLoan Borrow(void* handle);
    ClientLoan BorrowCurrent();

private:
    struct Entry {
        std::unique_ptr<CStunClient> client;
        int loans = 0;
        std::thread loop;
        bool loopEnded = false;
        /// Nobody waits for the loop any more, so it deletes the client itself.
        bool abandoned = false;
    };
    using EntryPtr = std::shared_ptr<Entry>;
    using Lock = std::unique_lock<std::mutex>;

    ClientLoan Lend(const EntryPtr& entry);
    void VPNLoop_Thread_Proc(const EntryPtr& entry);
    void EndCurrent(Lock& lock, Patience patience);
    void DeleteOnAnotherThread(const EntryPtr& entry);
    void DeleteFormerCurrent(Lock& lock, Entry& entry);
    void Delete(Lock& lock, Entry& entry);
    bool WaitFor(Lock& lock, Patience patience, const std::function<bool()>& condition);

    /// Held through a whole login, and taken before the other.
    std::mutex loginMutex_;
    /// Never held while a client is called, except for operations that take no lock of the client's.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<void*, EntryPtr> clients_;
    EntryPtr current_;
    /// Former current clients that still exist. Each will yet save its settings, and holds the port and the adapter.
    int ending_ = 0;
    bool loggedOutMeanwhile_ = false;
};

using ClientLoan = CClientTable::ClientLoan;

CClientTable& Clients();

}  // namespace velto
