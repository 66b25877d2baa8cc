/*
 * Runs CIndexClient's query thread against a local web server, with the fixture as its owner.
 * Query starts the thread, waits for it to end, and returns what the thread reported through
 * IndexServerContactResult. Probes come back to the fixture in SendServerLinkPkt, which moves the
 * virtual clock and acknowledges them at once. The settings, the members and the unused round
 * trips outlive each query, so a later query in the same test starts from what earlier ones left.
 */
#include <gmock/gmock.h>

#include <set>

#include "index/CIndexClient.h"
#include "support/Sandbox.h"
#include "support/VirtualClock.h"
#include "support/WebServer.h"

namespace velto::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;
using testing::StartsWith;

/// The built-in index hosts do not resolve here, so every query falls through to the address that answered last.
class IndexClient : public testing::Test, IIndexOwner {
protected:
    IndexClient() {
        // The ampersand here, and the control byte and space in the password, have to arrive
        // percent-encoded in the request.
        settings.groupname = "r&d";
        settings.username = "mia";
        settings.passwd = "\x01p w";
        settings.SetUserKey3("127.0.0.1");
    }

    /// Runs one query, and gives "code host:port".
    std::string Query(const std::string& serverAnswer,
                      const std::string& memberAnswer = "AuthResult;00;ann;10.0.0.2;") {
        WebServer index(
            "127.0.0.1",
            [&](int client) {
                // One server plays both scripts, so the path of the latest request decides whether
                // the member answer or the server list is sent.
                Send(client, Ok(index.Requests().back().find("MemberInfos") != std::string::npos ? memberAnswer
                                                                                                 : serverAnswer));
            },
            80);
        const ACE_Time_Value start = clock.Now();
        CIndexClient query(*this, settings);
        EXPECT_EQ(query.StartQueryThread(), 0);
        // The thread must have ended before its requests and its result are read below.
        EXPECT_TRUE(Eventually([&] { return !query.IsRunning(); }));
        took = Elapsed(start);
        requests = index.Requests();
        return result_;
    }

    VirtualClock clock;
    CClientSettings settings{"Software\\Test"};
    /// The round trips of each server's next probes; a probe without one is lost.
    std::map<std::string, std::vector<int>> roundTrips;
    /// Servers whose probes are answered by someone else: from another port of their address.
    std::set<std::string> forgedBy;
    ConnectedMembers members;
    std::vector<std::string> requests;
    std::chrono::milliseconds took{};
    int portMoves = 0;
    int reports = 0;

    // IIndexOwner is a private base, so the conversion of *this has to be written in a member of
    // the fixture. The test bodies belong to derived classes and cannot make it, nor can
    // std::make_unique.
    std::unique_ptr<CIndexClient> MakeQuery() {
        return std::unique_ptr<CIndexClient>(new CIndexClient(*this, settings));
    }

private:
    // An empty lock: it holds no mutex.
    std::unique_lock<std::recursive_mutex> Lock() override { return {}; }
    int GetConnectedMembers(ConnectedMembers*) override { return static_cast<int>(members.size()); }
    void SetConnectedMembers(const ConnectedMembers& listed) override { members = listed; }
    void RefreshLocalListenPort() override { ++portMoves; }
    void IndexServerContactResult(const std::string& code, const std::string& host, const std::string& port) override {
        ++reports;
        result_ = code + ' ' + host + ':' + port;
    }
    void SendServerLinkPkt(CRttSampleSet& probes, const std::string& host, std::uint16_t port) override {
        const std::string number = std::to_string(++probeCount_);
        const ACE_INET_Addr server = MakeEndpoint(Ipv4::Parse("192.0.2.1").value(), port);
        // The probe is noted before anything else happens, so that an acknowledgement, or the
        // exception below, finds it already in the set.
        AddServerProbe(probes, "a" + number, server);
        if (host == "throws") throw std::bad_alloc();
        // A host without an entry gets an empty list here, and its probe is then lost.
        auto& times = roundTrips[host];
        if (times.empty()) return;
        // The clock moves before the acknowledgement, and so makes the measured round trip. Times
        // are taken from the back: {40, 50, 60} gives 60 first.
        clock.Advance(std::chrono::milliseconds(times.back()));
        times.pop_back();
        const ACE_INET_Addr answerer = forgedBy.contains(host) ? MakeEndpoint(IpOf(server), port + 1) : server;
        OnNetRTTTestAck("1", ("A" + number).data(), host.c_str(), answerer);
    }

    std::string result_;
    int probeCount_ = 0;
};

TEST_F(IndexClient, TheBestServerComesFirstAndTheOthersFromTheCache) {
    // The first server in the list is c, and a is the quickest but answers only twice. The times
    // of b and c both add up to 150 ms, yet b is the one expected.
    roundTrips = {{"a", {10, 10}}, {"b", {40, 50, 60}}, {"c", {50, 50, 50}}};
    EXPECT_EQ(Query("AuthResult;00;c;3;a;1;b;2;dead;4;odd"), "00 b:2");
    EXPECT_THAT(members, ElementsAre(Pair("10.0.0.2", "ann")));
    const std::string parameters = "?group_name=r%26d&user_name=mia&passwd=%01p%20w&vendor=velto HTTP/1.1";
    EXPECT_THAT(requests, ElementsAre(StartsWith("GET /group/client_getAllMemberInfos.php" + parameters),
                                      StartsWith("GET /group/client_group_ip.php" + parameters)));
    EXPECT_THAT(requests[1], HasSubstr(settings.firstIndexHost));
    // The stored list keeps the index server's order, not the order of the test's outcome, and
    // drops "odd", which has no port.
    EXPECT_EQ(settings.GetUserKey1(), "c:3;a:1;b:2;dead:4;");

    // This query is met from the stored list: no request goes out, and c stands first there.
    EXPECT_EQ(Query(""), "00 c:3");
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(took, 2s);

    clock.Advance(600s);
    roundTrips = {{"dead", {5}}};
    EXPECT_EQ(Query("<html>"), "00 dead:4") << "the cache is too old, and the stored list is tested";
}

TEST_F(IndexClient, OnlyTheServerItselfCanAnswerItsProbes) {
    // With 1 ms the silent server would win if its acknowledgements were matched by IP alone,
    // since they come from the right address but the next port.
    roundTrips = {{"a", {30, 30, 30}}, {"silent", {1, 1, 1}}};
    forgedBy = {"silent"};
    EXPECT_EQ(Query("AuthResult;00;silent;1;a;2;"), "00 a:2");
    roundTrips = {{"a", {30, 30, 30}}};
    EXPECT_EQ(Query(""), "00 a:2") << "the silent server was not kept for the next query";
}

TEST_F(IndexClient, AnErrorCodeIsReportedWithoutATest) {
    // The code 01 answers the member request, so the server list is never asked for.
    EXPECT_EQ(Query("AuthResult;00;a;1;", "AuthResult;01;"), "01 :");
    EXPECT_EQ(requests.size(), 1U);
    EXPECT_EQ(Query("AuthResult;02;a;1;"), "02 :");
    // The list names a server, but with code 02 no virtual time is spent on probing it.
    EXPECT_EQ(took, 0s);
}

TEST_F(IndexClient, AfterASilentListItTriesTheOneBeforeThenAsksForMore) {
    EXPECT_EQ(Query("AuthResult;00;"), " :");
    EXPECT_EQ(took, 6s);
    EXPECT_EQ(portMoves, 1);

    // Only "old" answers, and the new list lacks it. It is still found through the stored list,
    // and is then kept behind the two new entries.
    settings.SetUserKey1("new:1;old:2;");
    roundTrips = {{"old", {5}}};
    EXPECT_EQ(Query("AuthResult;00;new;1;other;3;"), "00 old:2");
    // The silent query before this one makes the request carry the two extra parameters. One
    // request is enough, as the members from that query are still connected.
    EXPECT_THAT(requests, ElementsAre(HasSubstr("&vendor=velto&NoMoreCache=true&ServerNum=6 ")));
    EXPECT_EQ(settings.GetUserKey1(), "new:1;other:3;old:2;");

    // The query before this one found a server, so the extra parameters are gone; the space after
    // "velto" marks the end of the request's target.
    Query("AuthResult;02;");
    EXPECT_THAT(requests, ElementsAre(HasSubstr("&vendor=velto ")));
}

TEST_F(IndexClient, AQueryThatBreaksOffIsReportedAndLeavesRoomForTheNext) {
    // The exception leaves SendServerLinkPkt in the middle of the query, which must still end and
    // report an empty code and host.
    ASSERT_EQ(Query("AuthResult;00;throws;1;"), " :");
    roundTrips = {{"a", {5}}};
    EXPECT_EQ(Query("AuthResult;00;a;1;"), "00 a:1");
}

TEST_F(IndexClient, AStoppedQueryAsksNoMoreAndReportsNothing) {
    auto query = MakeQuery();
    // The handler needs this reference because query.reset() empties the pointer before it
    // destroys the object.
    const CIndexClient& stopped = *query;
    WebServer index(
        "127.0.0.1",
        [&](int client) {
            // The answer is held back until the query no longer counts as running, so it reaches a
            // query that has been stopped.
            Eventually([&] { return !stopped.IsRunning(); });
            Send(client, Ok("AuthResult;00;"));
        },
        80);
    ASSERT_EQ(query->StartQueryThread(), 0);
    // Stopping earlier could end the query before it had asked anything, and the count of one
    // below would fail.
    ASSERT_TRUE(Eventually([&] { return !index.Requests().empty(); }));
    query.reset();
    EXPECT_EQ(index.Requests().size(), 1U);
    EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace velto::test
