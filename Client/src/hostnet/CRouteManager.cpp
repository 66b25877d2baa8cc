#include "hostnet/CRouteManager.h"

#include <new>
#include <thread>
#include <utility>

#include "base/Log.h"
#include "hostnet/RoutingTableThread.h"
#include "platform/Thread.h"

namespace velto {

struct CRouteManager::Run {
    /// Whoever drops a run waits for its thread.
    ~Run() {
        if (thread.joinable()) thread.join();
    }

    /// The stopped run before this one. This run's thread drops it, for it holds no lock that the other may want.
    std::unique_ptr<Run> previous;
    std::thread thread;
};

CRouteManager::CRouteManager() = default;

CRouteManager::~CRouteManager() {
    ClearRunFlag();
    JoinThread();
}

int CRouteManager::EnableRoutingTables(IRouteOwner* owner, RoutingQuery query) {
    LogDebug("Now Entering EnableRoutingTables TS: %s\n", query.TS.c_str());
    if (owner == nullptr) return -1;

    const std::lock_guard guard(lock_);
    ClearRunFlag();
    auto flag = std::make_shared<std::atomic<bool>>(true);
    auto run = std::make_unique<Run>();
    auto procedure = std::function([this, owner, query = std::move(query), flag, self = run.get()] {
        self->previous.reset();
        Routing_Table_Thread_Proc(*this, *owner, query, *flag);
    });
    run->previous = std::move(run_);
    run->thread = platform::CreateThread(std::move(procedure));
    if (!run->thread.joinable()) {
        run_ = std::move(run->previous);
        LogAlways("Create Routing_Table_Thread_Proc failed!\n");
        return -1;
    }
    run_ = std::move(run);
    runFlag_ = std::move(flag);
    return 0;
}

void CRouteManager::ClearRunFlag() {
    const std::lock_guard guard(lock_);
    if (runFlag_) *runFlag_ = false;
}

void CRouteManager::JoinThread() {
    std::unique_lock guard(lock_);
    auto run = std::move(run_);
    guard.unlock();
    run.reset();
}

int CRouteManager::AddRouteCommand(const char* destination, const char* mask, const char* gateway) {
    if (destination == nullptr) return -1;
    const std::lock_guard guard(lock_);
    try {
        const auto [command, isNew] = commands_.try_emplace(destination, destination, mask, gateway);
        if (isNew) command->second.Modify();
        return 0;
    } catch (const std::bad_alloc&) {
        LogAlways("Error allocating memory\n");
        return -1;
    }
}

void CRouteManager::AddWhileRunning(const std::atomic<bool>& runFlag, const std::string& destination,
                                    const std::string& mask, const std::string& gateway) {
    const std::lock_guard guard(lock_);
    if (runFlag) AddRouteCommand(destination.c_str(), mask.c_str(), gateway.c_str());
}

void CRouteManager::PrepareDefaultRoute(const std::atomic<bool>& runFlag, const std::string& mask,
                                        const std::string& gateway) {
    const std::lock_guard guard(lock_);
    if (runFlag) commands_.try_emplace(kDefaultDestination, kDefaultDestination, mask.c_str(), gateway.c_str());
}

void CRouteManager::ApplyDefaultRoute() {
    const std::lock_guard guard(lock_);
    if (CRouteCommand* command = FindDefaultCommand()) command->Modify();
}

void CRouteManager::ApplyAll() {
    const std::lock_guard guard(lock_);
    for (auto& [destination, command] : commands_) command.Modify();
}

void CRouteManager::DeleteRouteCommand(const std::string& destination) {
    const std::lock_guard guard(lock_);
    commands_.erase(destination);
}

void CRouteManager::DeleteAll() {
    const std::lock_guard guard(lock_);
    while (!commands_.empty()) commands_.erase(commands_.begin());
}

void CRouteManager::Clear() {
    ClearRunFlag();
    DeleteAll();
}

bool CRouteManager::HasRoute(const char* destination) {
    const std::lock_guard guard(lock_);
    return destination != nullptr && commands_.contains(destination);
}

int CRouteManager::FillPingTargets(PingTargetTable& table) {
    const std::lock_guard guard(lock_);
    for (const auto& [destination, command] : commands_) {
        table.GetOrCreate(destination, command.Gateway(), command.Mask());
    }
    return 0;
}

void CRouteManager::UpdateServerRoutes(const std::string& add, const std::string& release) {
    if (add == release) return;
    const std::lock_guard guard(lock_);
    CRouteCommand* command = FindDefaultCommand();
    if (command == nullptr) return;
    command->ReleaseAddress(release);
    command->KeepAddress(add);
}

CRouteCommand* CRouteManager::FindDefaultCommand() {
    const auto found = commands_.find(kDefaultDestination);
    return found != commands_.end() ? &found->second : nullptr;
}

}  // namespace velto
