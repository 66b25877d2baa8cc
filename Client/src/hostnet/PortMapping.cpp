#include "hostnet/PortMapping.h"

#include <chrono>
#include <mutex>
#include <new>

#include "base/Log.h"
#include "base/ProcessWide.h"
#include "hostnet/CUpnpNat.h"
#include "hostnet/UpnpState.h"
#include "platform/Thread.h"

namespace velto {
namespace {

using namespace std::chrono_literals;
using Kind = CPortMapInfo::Kind;
/// Becomes ready when a command's thread has done its work. Letting go of it does not wait.
using Worker = std::shared_future<int>;

constexpr int kAttempts = 10;
constexpr int kInterval = 10;
constexpr auto kDeleteWait = 2000ms;
constexpr auto kEarlierListWait = 3000ms;
constexpr auto kListWait = 5000ms;

void PublishListResult(const CUpnpNat& nat) {
    auto& state = ProcessWide<UpnpState>();
    const std::lock_guard locked(state.lock);
    nat.export_result(&state.lastListResult);
}

void CopyListResult(UPNPMappingResult* result) {
    if (result == nullptr) return;
    auto& state = ProcessWide<UpnpState>();
    const std::lock_guard locked(state.lock);
    *result = state.lastListResult;
}

bool FindRouter(CUpnpNat& nat) {
    nat.configure(kAttempts, kInterval);
    if (!nat.discovery()) {
        LogAlways("nat.discovery failed (%s)!\n", nat.last_error_text().c_str());
    } else if (!nat.get_description()) {
        LogAlways("nat.get_description failed (%s)!\n", nat.last_error_text().c_str());
    } else if (!nat.parser_description()) {
        LogAlways("nat.parser_description failed (%s)!\n", nat.last_error_text().c_str());
    } else {
        return true;
    }
    return false;
}

/// The client forgets a mapping only once the router has deleted it.
void Unmap(CUpnpNat& nat, std::uint16_t externalPort, const std::string& protocol, ClientMapping* client) {
    LogDebug("Now delete port mapping!\n");
    if (nat.unmap_port(externalPort, protocol) && client != nullptr && client->Is(externalPort, protocol)) {
        client->externalPort = 0;
    }
}

/// Deletes what the router holds for the client unless the command is about that very mapping. A port that the router
/// refused, or one that the client was only known by, is never the client's to delete: another host may hold it.
void UnmapOtherThan(CUpnpNat& nat, ClientMapping& client, const CPortMapInfo& command) {
    if (client.externalPort == 0 || client.Is(command.externalPort, command.protocol)) return;
    const std::string protocol = client.protocol;
    Unmap(nat, client.externalPort, protocol, &client);
}

void CarryOut(const CPortMapInfo& command, CUpnpNat& nat, ClientMapping* client) {
    switch (command.kind) {
        case Kind::Add:
            if (client != nullptr) UnmapOtherThan(nat, *client, command);
            LogDebug("Now add port mapping(localIP: %s, extport:%u, localport:%u)!\n", command.localIP.c_str(),
                     command.externalPort, command.localPort);
            if (nat.map_port(command.description, command.localIP, command.externalPort, command.localPort,
                             command.protocol)) {
                LogDebug("Add port mapping success!\n");
                if (client != nullptr) {
                    client->externalPort = command.externalPort;
                    client->protocol = command.protocol;
                }
            } else {
                LogDebug("Add port mapping failed(%s)!\n", nat.last_error_text().c_str());
            }
            break;
        case Kind::Delete:
            // A client's deletion undoes what the router accepted for it, whichever port it names.
            if (client == nullptr) {
                Unmap(nat, command.externalPort, command.protocol, nullptr);
            } else if (client->externalPort != 0) {
                const std::string protocol = client->protocol;
                Unmap(nat, client->externalPort, protocol, client);
            }
            break;
        case Kind::List:
            LogDebug("Now get port mapping!\n");
            nat.list_port_mappings();
            break;
    }
}

template <class... Arguments>
std::unique_ptr<CPortMapInfo> NewCommand(const Arguments&... arguments) {
    try {
        return std::make_unique<CPortMapInfo>(arguments...);
    } catch (const std::bad_alloc&) {
        LogAlways("new CPortMapInfo failed!\n");
        return nullptr;
    }
}

/// The worker is not valid when its thread could not be started.
Worker Start(std::unique_ptr<CPortMapInfo> command) {
    const auto task = std::make_shared<std::packaged_task<int()>>(
        [owned = std::move(command)]() mutable { return PortMappingCmd_Thread_Proc(std::move(owned)); });
    Worker worker = task->get_future();
    std::thread thread = platform::CreateThread([task] { (*task)(); });
    if (!thread.joinable()) {
        LogAlways("Create PortMappingCmd_Thread_Proc failed!\n");
        return {};
    }
    thread.detach();
    return worker;
}

bool StillRunsAfter(const Worker& worker, std::chrono::milliseconds wait) {
    return worker.valid() && worker.wait_for(wait) == std::future_status::timeout;
}

void SetResponderFilter(in_addr_t responder) {
    auto& state = ProcessWide<UpnpState>();
    const std::lock_guard locked(state.lock);
    state.responderFilter = responder;
}

Worker KnownListThread() {
    auto& state = ProcessWide<UpnpState>();
    const std::lock_guard locked(state.lock);
    return state.listThread;
}

/// When another query has just started a listing, that one serves both.
Worker StartOrShareListThread(std::unique_ptr<CPortMapInfo> command) {
    auto& state = ProcessWide<UpnpState>();
    const std::lock_guard locked(state.lock);
    if (!StillRunsAfter(state.listThread, 0ms)) state.listThread = Start(std::move(command));
    return state.listThread;
}

}  // namespace

int PortMappingCmd_Thread_Proc(std::unique_ptr<CPortMapInfo> command) {
    if (!command) return 0;
    ClientMapping* const client = command->turn ? &command->turn->WaitForTurn() : nullptr;
    CUpnpNat nat;
    const bool found = FindRouter(nat);
    if (found) CarryOut(*command, nat, client);
    if (command->kind == Kind::List) PublishListResult(nat);
    return found ? 0 : -1;
}

bool AddUPnPPortMapping(const std::string& description, const std::string& localIP, std::uint16_t externalPort,
                        std::uint16_t localPort, const std::string& protocol, in_addr_t responderFilter,
                        std::shared_ptr<ClientMapping> client) {
    LogDebug("Now add port mapping1(localIP: %s, extport:%u, localport:%u)!\n", localIP.c_str(), externalPort,
             localPort);
    SetResponderFilter(responderFilter);
    auto command = NewCommand(Kind::Add, description, localIP, externalPort, localPort, protocol);
    if (!command) return false;
    if (client) command->turn.emplace(std::move(client));
    return Start(std::move(command)).valid();
}

bool DeleteUPnPPortMapping(std::uint16_t externalPort, const std::string& protocol,
                           std::shared_ptr<ClientMapping> client) {
    auto command = NewCommand(Kind::Delete, externalPort, protocol);
    if (!command) return false;
    if (client) command->turn.emplace(std::move(client));
    const Worker worker = Start(std::move(command));
    if (!worker.valid()) return false;
    worker.wait_for(kDeleteWait);
    return true;
}

bool QueryUPnPPortMappings(UPNPMappingResult* result, const std::string& protocol) {
    auto command = NewCommand(Kind::List, std::uint16_t{0}, protocol);
    if (!command) return false;
    CopyListResult(result);
    if (StillRunsAfter(KnownListThread(), kEarlierListWait)) return true;

    const Worker worker = StartOrShareListThread(std::move(command));
    if (!worker.valid()) return false;
    if (!StillRunsAfter(worker, kListWait)) CopyListResult(result);
    return true;
}

}  // namespace velto
