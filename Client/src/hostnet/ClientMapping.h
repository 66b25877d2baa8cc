#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace velto {

/// The mapping that the router accepted for one client and that no command of that client has deleted since, and the
/// queue in which that client's port-mapping commands take turns. The client hands it to its commands, which may
/// outlive the client.
class ClientMapping {
public:
    /// A command's place in the queue, taken on the thread that asks for the command, so that the commands change the
    /// router in the order in which they were asked: a deletion cannot overtake the addition that it is to undo.
    class Ticket {
    public:
        explicit Ticket(std::shared_ptr<ClientMapping> client);
        Ticket(Ticket&& other) noexcept = default;
        Ticket& operator=(Ticket&& other) noexcept = delete;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        /// Passes the turn on, also for a command that never ran.
        ~Ticket();

        /// Blocks until every command asked before this one has ended. Until this ticket goes, the caller alone may
        /// read or write the mapping.
        ClientMapping& WaitForTurn() const;

    private:
        std::shared_ptr<ClientMapping> client_;
        std::uint64_t number_ = 0;
    };

    bool Is(std::uint16_t port, const std::string& transport) const {
        return externalPort != 0 && externalPort == port && protocol == transport;
    }

    /// 0 while the router holds none.
    std::uint16_t externalPort = 0;
    std::string protocol;

private:
    std::uint64_t Take();
    void Pass(std::uint64_t number);

    std::mutex lock_;
    std::condition_variable turnPassed_;
    /// Guarded by the lock.
    std::uint64_t nextNumber_ = 0;
    std::uint64_t serving_ = 0;
    /// Tickets that went before their turn came, whose commands will never run.
    std::set<std::uint64_t> dropped_;
};

}  // namespace velto
