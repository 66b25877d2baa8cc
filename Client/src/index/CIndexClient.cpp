#include "index/CIndexClient.h"

#include "base/Address.h"
#include "base/CStringTokenizer.h"
#include "base/Contain.h"
#include "base/Log.h"
#include "base/ProcessWide.h"
#include "base/Text.h"
#include "index/CServerCache.h"
#include "platform/Thread.h"
#include "wire/RobustHTTPClient.h"

namespace velto {
namespace {

constexpr auto kRequestTimeout = 5000ms;

constexpr auto kTestStep = 300ms;
constexpr int kTestPasses = 3;
constexpr int kStepsAfterPass = 3;
constexpr int kStepsForLastAnswers = 10;
constexpr auto kCacheStep = 200ms;
constexpr int kStepsBeforeCachedServer = 10;
/// Keeps the stored list within what a registry value can hold.
constexpr std::size_t kLongestJoinedList = 1000;

CServerCache& Cache() {
    return ProcessWide<CServerCache>();
}

/// However a test ends, its table must not stay registered: it is about to be freed, and other queries wait for the
/// place.
struct RegistrationEnd {
    ~RegistrationEnd() { UnregisterServerRttTable(); }
};

/// A list of "host:port;" entries, up to the first one without a port.
CTsServerTable TableOf(const std::string& list) {
    CTsServerTable table;
    CStringTokenizer entries(list, ';');
    while (const char* entry = entries.NextToken()) {
        if (!table.Add(entry)) break;
    }
    return table;
}

std::string ServerListOf(const IndexAnswer& answer) {
    std::string list;
    for (const auto& [host, port] : answer.pairs) list.append(host).append(":").append(port).append(";");
    return list;
}

std::string MemberListPath(const CClientSettings& settings) {
    return Format("/group/client_getAllMemberInfos.php?group_name=%s&user_name=%s&passwd=%s&vendor=%s",
                  PercentEncode(settings.groupname).c_str(), PercentEncode(settings.username).c_str(),
                  PercentEncode(settings.passwd).c_str(), PercentEncode(settings.vendor).c_str());
}

std::string ServerListPath(const CClientSettings& settings, const std::string& password) {
    const CServerCache::Suffixes suffixes = Cache().QuerySuffixes();
    return Format("/group/client_group_ip.php?group_name=%s&user_name=%s&passwd=%s&vendor=%s%s%s",
                  PercentEncode(settings.groupname).c_str(), PercentEncode(settings.username).c_str(),
                  PercentEncode(password).c_str(), PercentEncode(settings.vendor).c_str(), suffixes.cache.c_str(),
                  suffixes.serverNumber.c_str());
}

}  // namespace

CIndexClient::~CIndexClient() {
    runFlag_ = false;
    if (thread_.joinable()) thread_.join();
}

int CIndexClient::StartQueryThread() {
    LogDebug("Now start query thread to contact index server!\n");
    runFlag_ = true;
    thread_ = platform::CreateThread([this] { IndexSrv_Query_Thread_Proc(); });
    if (thread_.joinable()) return 0;
    LogAlways("Create IndexSrv_Query_Thread_Proc failed!\n");
    runFlag_ = false;
    return -1;
}

void CIndexClient::IndexSrv_Query_Thread_Proc() {
    // A query that breaks off counts as unanswered. Without a report the client would never try again.
    MaybeOutcome outcome = Outcome{};
    Contain([&] { outcome = Query(); });
    if (!outcome) return;
    LogAlways("Now out CIndexClient::IndexSrv_Query_Thread_Proc\n");

    // Report and end as one step: a server lost in between would find this query "in progress" and start no other.
    const auto lock = owner_.Lock();
    owner_.IndexServerContactResult(outcome->code, outcome->server.host, outcome->server.port);
    runFlag_ = false;
}

CIndexClient::MaybeOutcome CIndexClient::Query() {
    if (owner_.GetConnectedMembers(nullptr) <= 0) {
        if (const std::string error = FetchMembers(); !error.empty()) return Outcome{error, {}};
    }
    if (!MayGoOn()) return std::nullopt;
    return Cache().HasFreshServers() ? UseCachedServer() : FetchAndTestServers();
}

/// Gives the index server's error code, if it sent one.
std::string CIndexClient::FetchMembers() {
    LogAlways("Now begin to connect index server to acquire all the members info\n");
    LogAlways("Now is going to DoRobustHTTPRequest\n");
    const auto answer = Ask(MemberListPath(settings_), nullptr);
    if (!answer) return {};
    if (!answer->Succeeded()) return answer->code;

    ConnectedMembers members;
    for (const auto& [name, virtualIp] : answer->pairs) members[virtualIp] = name;
    if (!members.empty()) owner_.SetConnectedMembers(members);
    return {};
}

CIndexClient::MaybeOutcome CIndexClient::UseCachedServer() {
    if (!Pause(kStepsBeforeCachedServer, kCacheStep)) return std::nullopt;
    const auto best = Cache().TakeBest();
    // Another client of this process may have taken the last one meanwhile.
    if (!best) return FetchAndTestServers();
    return Outcome{std::string(kIndexSuccess), *best};
}

CIndexClient::MaybeOutcome CIndexClient::FetchAndTestServers() {
    Cache().NoteTestStart();
    LogDebug("Now begin to connect index server to acquire the TSs\n");
    LogDebug("RobustHTTPClient : %s\n", ServerListPath(settings_, /*password=*/"").c_str());
    std::string indexHost;
    const auto answer = Ask(ServerListPath(settings_, settings_.passwd), &indexHost);
    if (!answer) return ChooseAmongServers({});

    settings_.SetUserKey3(ResolveHostToDottedCString(indexHost));
    if (!answer->Succeeded()) return Outcome{answer->code, {}};
    const std::string previousList = settings_.GetUserKey1();
    settings_.SetUserKey1(ServerListOf(*answer));
    return ChooseAmongServers(previousList);
}

/// Tests the stored list, and when none of it answers, the servers that only the list before it had.
CIndexClient::MaybeOutcome CIndexClient::ChooseAmongServers(const std::string& previousList) {
    CTsServerTable table = TableOf(settings_.GetUserKey1());
    if (!TestServers(table)) return std::nullopt;
    auto best = Cache().StoreTestAndTakeBest(table);

    if (!best) {
        table = RecallOtherServers(previousList);
        if (!table.servers.empty()) {
            if (!TestServers(table)) return std::nullopt;
            best = Cache().StoreTestAndTakeBest(table);
        }
    }
    if (best) return Outcome{std::string(kIndexSuccess), *best};

    Cache().NoteTotalFailure();
    owner_.RefreshLocalListenPort();
    return Outcome{};
}

/// Adds to the stored list the entries of the previous one that it lacks, and gives those.
CTsServerTable CIndexClient::RecallOtherServers(const std::string& previousList) {
    CTsServerTable others;
    std::string list = settings_.GetUserKey1();
    if (previousList.size() + list.size() >= kLongestJoinedList) return others;

    CStringTokenizer entries(previousList, ';');
    while (const char* entry = entries.NextToken()) {
        if (list.find(entry) != std::string::npos) continue;
        list.append(entry).append(";");
        if (!others.Add(entry)) break;
    }
    if (!others.servers.empty()) settings_.SetUserKey1(list);
    return others;
}

/// Asks the two built-in hosts in turn, then the address that answered last, in case only the names fail.
std::optional<IndexAnswer> CIndexClient::Ask(const std::string& path, std::string* answeringHost) {
    RobustHTTPClient http(IsAuthResultLine, kRequestTimeout);
    http.AddServer(settings_.firstIndexHost, CClientSettings::kIndexHostPort, settings_.firstIndexHost);
    http.AddServer(settings_.secondIndexHost, CClientSettings::kIndexHostPort, settings_.secondIndexHost);
    if (const std::string lastAddress = settings_.GetUserKey3(); IsDottedIPv4(lastAddress.c_str())) {
        http.AddServer(lastAddress, CClientSettings::kIndexHostPort, settings_.firstIndexHost);
    }

    const std::string answer = http.DoRobustHTTPRequest(path);
    if (answeringHost != nullptr) *answeringHost = http.GetCurrentHost();
    http.ClearServers();
    LogAlways("RobustHTTPClient return size: %d\n", static_cast<int>(answer.size()));
    if (answer.empty()) return std::nullopt;
    LogDebug("Succeeded in connecting index server: %s\n", answer.c_str());
    return IndexAnswer(answer);
}

/// False when the query was stopped.
bool CIndexClient::TestServers(CTsServerTable& table) {
    LogDebug("Now begin to test the TS servers\n");
    do {
        if (!Pause(1, kTestStep)) return false;
    } while (RegisterServerRttTable(table) != 0);

    LogDebug("Now begin to test the TS servers1\n");
    bool finished = false;
    {
        const RegistrationEnd atTheEnd;
        finished = SendProbes(table) && Pause(kStepsForLastAnswers, kTestStep);
    }
    if (finished) LogDebug("End of testing the TS servers\n");
    return finished;
}

bool CIndexClient::SendProbes(CTsServerTable& table) {
    for (int pass = 0; pass < kTestPasses; ++pass) {
        for (auto& [host, probes] : table.servers) {
            owner_.SendServerLinkPkt(probes, host, probes.port);
            if (!Pause(1, kTestStep)) return false;
        }
        if (!Pause(kStepsAfterPass, kTestStep)) return false;
    }
    return true;
}

/// Sleeps in steps, so that a stop is seen soon. False when the query was stopped.
bool CIndexClient::Pause(int times, std::chrono::milliseconds step) const {
    for (int i = 0; i < times; ++i) {
        if (!MayGoOn()) return false;
        platform::Sleep(step);
    }
    return true;
}

bool CIndexClient::MayGoOn() const {
    if (runFlag_) return true;
    LogDebug("Return due to the RunFlag\n");
    return false;
}

}  // namespace velto
