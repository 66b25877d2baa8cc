/*
 * Runs RobustHTTPClient against scripted servers on separate loopback addresses, so each server's
 * recorded requests show whether it was asked and how often. A test gives the client an acceptance
 * predicate, adds servers in the order they are to be tried, and compares the returned body with
 * the host that the client then reports as current. The predicate IsAuthResultLine is also tested
 * alone.
 */
#include "wire/RobustHTTPClient.h"

#include <gmock/gmock.h>

#include "base/Time.h"
#include "support/WebServer.h"

namespace velto {
namespace {

using test::Ok;
using test::WebServer;

TEST(RobustHTTPClient, FallsThroughToAnAcceptedAnswerAndStartsThereNextTime) {
    WebServer portal("127.0.0.2", Ok("<html>"));
    WebServer index("127.0.0.3", Ok("AuthResult;00;"));
    RobustHTTPClient client(IsAuthResultLine, 60s);
    for (const char* host : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) client.AddServer(host, 8080, "index");

    EXPECT_EQ(client.DoRobustHTTPRequest(""), "");
    EXPECT_EQ(client.GetCurrentHost(), "");
    EXPECT_EQ(client.DoRobustHTTPRequest("/a"), "AuthResult;00;");
    EXPECT_EQ(client.GetCurrentHost(), "127.0.0.3");
    EXPECT_EQ(client.DoRobustHTTPRequest("/b"), "AuthResult;00;");
    // The portal saw "/a" alone: "/b" went straight to the index server, where it is the second
    // request.
    EXPECT_EQ(portal.Requests().size(), 1U);
    EXPECT_THAT(index.Requests().at(1), testing::StartsWith("GET /b HTTP/1.1\r\nHost:   index\r\n"));

    client.ClearServers();
    EXPECT_EQ(client.GetCurrentHost(), "");
    EXPECT_EQ(client.DoRobustHTTPRequest("/c"), "");
    client.AddServer("127.0.0.3", 8080, "index");
    EXPECT_EQ(client.DoRobustHTTPRequest("/d"), "AuthResult;00;");
}

TEST(RobustHTTPClient, TriesEveryServerOnceAndEndsWhereItStarted) {
    WebServer first("127.0.0.1", Ok(""));
    WebServer second("127.0.0.2", "HTTP/1.0 500 Broken\r\n\r\n");
    // Even without a predicate, an empty body and a status 500 both count as failures.
    RobustHTTPClient client(nullptr, 60s);
    for (const char* host : {"127.0.0.1", "127.0.0.2"}) client.AddServer(host, 8080, "");

    for (const std::size_t round : {1, 2}) {
        EXPECT_EQ(client.DoRobustHTTPRequest("/"), "");
        EXPECT_EQ(client.GetCurrentHost(), "127.0.0.2");
        EXPECT_EQ(first.Requests().size(), round);
        EXPECT_EQ(second.Requests().size(), round);
    }
}

TEST(RobustHTTPClient, AuthResultLineNeedsItsNameAndACode) {
    for (const char* answer : {"AuthResult;00;", "  \n\tAuthResult;01", "AuthResult;0 <html>"}) {
        EXPECT_TRUE(IsAuthResultLine(answer)) << answer;
    }
    // The code must follow the first semicolon directly: a second semicolon, a space or a line
    // break there is refused.
    for (const char* answer : {"", " ", "AuthResult", "AuthResult;", "AuthResult;;00", "AuthResult; 00",
                               "AuthResult;\r\n00", "Authresult;01", "AuthResults;00", "<p> AuthResult;00"}) {
        EXPECT_FALSE(IsAuthResultLine(answer)) << answer;
    }
}

}  // namespace
}  // namespace velto
