#pragma once

#include <map>
#include <string>

#include "peers/CRttSampleSet.h"

namespace velto {

/// The registration servers that one query is timing.
struct CTsServerTable {
    /// Adds a "host:port" entry; a host keeps its first port. False when the entry has no port.
    bool Add(std::string_view entry);

    /// By host, as the index server wrote it.
    std::map<std::string, CRttSampleSet, std::less<>> servers;
};

// Answers are matched against the one table that the process has registered. These calls guard its samples with a lock
// of their own, which may be taken while a client's lock is held.

/// 0, or -1 while another table is registered.
int RegisterServerRttTable(CTsServerTable& table);
void UnregisterServerRttTable();
void AddServerProbe(CRttSampleSet& server, const std::string& probeId, const ACE_INET_Addr& destination);
/// Counts only when the answer comes from the address that the probe went to.
void OnNetRTTTestAck(const char* mark, char* probeId, const char* host, const ACE_INET_Addr& sender);

}  // namespace velto
