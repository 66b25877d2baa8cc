#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "hostnet/AdapterQueries.h"
#include "hostnet/CRouteCommand.h"
#include "hostnet/IRouteOwner.h"
#include "hostnet/PingTargetTable.h"

namespace velto {

struct RoutingQuery {
    /// The registration server's address.
    std::string TS;
    std::string indexHost1;
    std::string indexHost2;
    std::string group;
    std::string user;
    std::string password;
};

/// The client's route commands, by destination, and the thread that decides on them. Any thread may call it.
/// The client's lock comes before the manager's, and nothing under the manager's lock takes the client's.
class CRouteManager {
public:
    CRouteManager();
    ~CRouteManager();

    /// Stops the running routing-table thread, without waiting for it, and starts another. 0 or -1.
    int EnableRoutingTables(IRouteOwner* owner, RoutingQuery query);
    /// Tells the thread to stop. Once this has returned, the thread adds no command.
    void ClearRunFlag();
    /// Waits for every thread that was started, so ClearRunFlag comes first. Call it without the client's lock.
    void JoinThread();

    /// Stores a command and applies it, unless the destination has one. 0 or -1.
    int AddRouteCommand(const char* destination, const char* mask, const char* gateway);
    /// The same for the thread, which may have been stopped since it last looked at its run flag.
    void AddWhileRunning(const std::atomic<bool>& runFlag, const std::string& destination, const std::string& mask,
                         const std::string& gateway);
    /// Stores the default-route command without applying it, so that addresses can be kept before the redirect.
    void PrepareDefaultRoute(const std::atomic<bool>& runFlag, const std::string& mask, const std::string& gateway);
    void ApplyDefaultRoute();

    void ApplyAll();
    void DeleteRouteCommand(const std::string& destination);
    void DeleteAll();
    /// Stops the thread and drops every command.
    void Clear();

    bool HasRoute(const char* destination);
    /// Adds a target for each command. Always gives 0.
    int FillPingTargets(PingTargetTable& table);

    /// While there is a default-route command, keeps one address on the physical route and lets another go.
    /// Either may be empty.
    void UpdateServerRoutes(const std::string& add, const std::string& release);

private:
    struct Run;

    CRouteCommand* FindDefaultCommand();

    std::recursive_mutex lock_;
    std::map<std::string, CRouteCommand> commands_;
    /// The latest run and its flag. Each run has a flag of its own, so that starting one cannot revive the one before.
    std::unique_ptr<Run> run_;
    std::shared_ptr<std::atomic<bool>> runFlag_;
};

}  // namespace velto
