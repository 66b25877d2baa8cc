/*
 * Matches answers to round-trip probes with the table that waits for them. Add fills a table,
 * RegisterServerRttTable makes it the one that answers can reach, and AddServerProbe notes where
 * each probe goes, so that OnNetRTTTestAck can find the sample by host and probe id. The
 * registration's lock guards the pointer and the samples, but Add does not take it.
 */
#include "index/CTsServerTable.h"

#include <mutex>

#include "base/Endpoint.h"
#include "base/Log.h"
#include "base/ProcessWide.h"
#include "base/Text.h"

namespace velto {
namespace {

// The table is only borrowed: its owner must unregister it before destroying it, or a late answer
// would reach a dead object.
struct Registration {
    std::mutex mutex;
    CTsServerTable* table = nullptr;
};

}  // namespace

bool CTsServerTable::Add(std::string_view entry) {
    const auto server = SplitHostAndPort(entry);
    if (!server) return false;
    LogDebug("Adding TS: %s:%s\n", server->host.c_str(), server->port.c_str());
    const auto [place, added] = servers.try_emplace(server->host);
    // A repeated host still gives true: "a:80" and then "a:90" leaves port 80.
    if (added) place->second.port = PortValue(server->port);
    return true;
}

int RegisterServerRttTable(CTsServerTable& table) {
    auto& registration = ProcessWide<Registration>();
    const std::lock_guard lock(registration.mutex);
    if (registration.table != nullptr) return -1;
    registration.table = &table;
    return 0;
}

void UnregisterServerRttTable() {
    auto& registration = ProcessWide<Registration>();
    const std::lock_guard lock(registration.mutex);
    registration.table = nullptr;
}

void AddServerProbe(CRttSampleSet& server, const std::string& probeId, const ACE_INET_Addr& destination) {
    const std::lock_guard lock(ProcessWide<Registration>().mutex);
    // A reused id starts over with a blank sample, and the lock hides it until its destination is
    // set.
    RttSample& probe = server.samples[probeId] = {};
    probe.destination = destination;
}

void OnNetRTTTestAck(const char* mark, char* probeId, const char* host, const ACE_INET_Addr& sender) {
    if (IsNullOrEmpty(mark) || IsNullOrEmpty(probeId) || IsNullOrEmpty(host)) return;
    // This changes the caller's buffer. The lookup is case-sensitive, so probe ids must be stored
    // in lower case to be found.
    LowerCaseInPlace(probeId);

    auto& registration = ProcessWide<Registration>();
    const std::lock_guard lock(registration.mutex);
    if (registration.table == nullptr) return;
    const auto server = registration.table->servers.find(host);
    if (server == registration.table->servers.end()) return;
    const auto sample = server->second.samples.find(probeId);
    // Probe ids count up from 0: a stranger could answer for a server that is silent.
    if (sample != server->second.samples.end() && sample->second.destination == sender) sample->second.Acknowledge();
}

}  // namespace velto
