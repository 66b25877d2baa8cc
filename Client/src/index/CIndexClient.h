#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/Endpoint.h"
#include "config/CClientSettings.h"
#include "index/CTsServerTable.h"
#include "index/IndexAnswer.h"

namespace velto {

/// The group's members as the index server lists them: user names by virtual address.
using ConnectedMembers = std::map<std::string, std::string>;

/// What a query needs of its client. The query's thread makes these calls; each takes the client's lock itself.
class IIndexOwner {
public:
    virtual std::unique_lock<std::recursive_mutex> Lock() = 0;
    /// The number of members, and a copy of them when asked for.
    virtual int GetConnectedMembers(ConnectedMembers* copy) = 0;
    virtual void SetConnectedMembers(const ConnectedMembers& members) = 0;
    virtual void SendServerLinkPkt(CRttSampleSet& probes, const std::string& host, std::uint16_t port) = 0;
    virtual void RefreshLocalListenPort() = 0;
    /// "00" with a server, another code for the index server's error, or no code when nobody could be reached.
    virtual void IndexServerContactResult(const std::string& code, const std::string& server,
                                          const std::string& port) = 0;

protected:
    ~IIndexOwner() = default;
};

/// One search for a registration server, on a thread of its own.
class CIndexClient {
public:
    CIndexClient(IIndexOwner& owner, CClientSettings& settings) : owner_(owner), settings_(settings) {}
    /// Stops the query and waits for its thread. While the query runs, the client's lock must not be held.
    ~CIndexClient();

    /// 0 or -1.
    int StartQueryThread();
    bool IsRunning() const { return runFlag_; }

private:
    struct Outcome {
        std::string code;
        HostAndPort server;
    };
    /// Nothing means that the query was stopped.
    using MaybeOutcome = std::optional<Outcome>;

    void IndexSrv_Query_Thread_Proc();
    MaybeOutcome Query();
    std::string FetchMembers();
    MaybeOutcome UseCachedServer();
    MaybeOutcome FetchAndTestServers();
    MaybeOutcome ChooseAmongServers(const std::string& previousList);
    CTsServerTable RecallOtherServers(const std::string& previousList);

    std::optional<IndexAnswer> Ask(const std::string& path, std::string* answeringHost);

    bool TestServers(CTsServerTable& table);
    bool SendProbes(CTsServerTable& table);
    bool Pause(int times, std::chrono::milliseconds step) const;
    bool MayGoOn() const;

    IIndexOwner& owner_;
    CClientSettings& settings_;
    std::atomic<bool> runFlag_ = false;
    std::thread thread_;
};

}  // namespace velto
