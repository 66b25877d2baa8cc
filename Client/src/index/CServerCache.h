#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "base/Endpoint.h"
#include "index/CTsServerTable.h"

namespace velto {

/// What the queries of this process have learnt: the servers that answered, and how the last tests went.
class CServerCache {
public:
    /// Whether servers from a recent test are left. An old test's servers are dropped.
    bool HasFreshServers();
    /// Dates the cache far back while a test runs, so that a test that is stopped leaves it to be emptied next time.
    void NoteTestStart();
    /// Takes in the servers that answered and hands out the best of all; nothing when none answered.
    std::optional<HostAndPort> StoreTestAndTakeBest(const CTsServerTable& tested);
    std::optional<HostAndPort> TakeBest();
    void NoteTotalFailure();

    /// What the next server-list query adds to its parameters after failed tests.
    struct Suffixes {
        std::string cache;
        std::string serverNumber;
    };
    Suffixes QuerySuffixes();

private:
    std::recursive_mutex mutex_;
    /// By score, the sum of the round trips.
    std::map<int, HostAndPort> servers_;
    ACE_Time_Value testTime_;
    Suffixes suffixes_;
};

}  // namespace velto
