/*
 * Keeps the servers that answered a timing test, ordered by score, and hands them out one at a
 * time, lowest first. NoteTestStart opens a test and StoreTestAndTakeBest closes it; until the
 * cache expires, HasFreshServers and TakeBest let later queries use what is left. Failures leave
 * suffixes for the next query, and a test with an answer clears them.
 */
#include "index/CServerCache.h"

#include "base/Log.h"

namespace velto {
namespace {

constexpr auto kServerCacheLife = 600s;
constexpr auto kTestingCacheAge = 1800s;

}  // namespace

bool CServerCache::HasFreshServers() {
    const std::lock_guard lock(mutex_);
    if (IsOlderThan(testTime_, kServerCacheLife)) servers_.clear();
    return !servers_.empty();
}

void CServerCache::NoteTestStart() {
    const std::lock_guard lock(mutex_);
    // Thirty minutes back is beyond the ten-minute life, so HasFreshServers empties the map unless
    // StoreTestAndTakeBest dates it anew.
    testTime_ = After(platform::Now(), -kTestingCacheAge);
}

std::optional<HostAndPort> CServerCache::StoreTestAndTakeBest(const CTsServerTable& tested) {
    const std::lock_guard lock(mutex_);
    bool found = false;
    for (const auto& [host, probes] : tested.servers) {
        int score = probes.RttSum();
        LogDebug("RTT result(%s): %d\n", host.c_str(), score);
        if (!probes.AnyAnswered()) continue;
        while (servers_.contains(score)) ++score;
        // A tied score has moved to the next free one, so no server overwrites another: with 40
        // and 41 taken, another 40 is stored at 42.
        servers_[score] = {host, std::to_string(probes.port)};
        found = true;
    }
    if (!found) {
        suffixes_.cache = "&NoMoreCache=true";
        return std::nullopt;
    }
    suffixes_ = {};
    testTime_ = platform::Now();
    LogDebug("End of comparing the TS servers\n");
    // TakeBest locks again, so the mutex has to be recursive.
    return TakeBest();
}

std::optional<HostAndPort> CServerCache::TakeBest() {
    const std::lock_guard lock(mutex_);
    if (servers_.empty()) return std::nullopt;
    HostAndPort best = std::move(servers_.extract(servers_.begin()).mapped());
    LogDebug("Now using new Server: %s:%s\n", best.host.c_str(), best.port.c_str());
    return best;
}

void CServerCache::NoteTotalFailure() {
    const std::lock_guard lock(mutex_);
    suffixes_.serverNumber = "&ServerNum=6";
}

CServerCache::Suffixes CServerCache::QuerySuffixes() {
    const std::lock_guard lock(mutex_);
    return suffixes_;
}

}  // namespace velto
