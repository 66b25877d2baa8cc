#include <gmock/gmock.h>

#include <chrono>

#include "ScriptedGateway.h"
#include "hostnet/CUpnpNat.h"
#include "support/Sandbox.h"

namespace velto::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using Then = Reply::Then;

class UpnpNat : public testing::Test {
protected:
    UpnpNat() {
        ResetUpnpState();
        nat.configure(10, 10);
    }

    bool FindService() { return nat.discovery() && nat.get_description() && nat.parser_description(); }

    UPNPMappingResult Result() const {
        UPNPMappingResult result;
        nat.export_result(&result);
        return result;
    }

    void ExpectLastError(const std::string& text) const {
        EXPECT_EQ(Result().status, 8);
        EXPECT_EQ(Result().lastError, text);
    }

    CUpnpNat nat;
};

std::string SoapRequest(const std::string& action, int length, const std::string& arguments) {
    return "POST /uuid/WANIPConn1 HTTP/1.1\r\nHOST: 192.168.1.1:5431\r\n"
           "SOAPACTION:\"urn:schemas-upnp-org:service:WANIPConnection:1#" +
           action + "\"\r\nCONTENT-TYPE: text/xml ; charset=\"utf-8\"\r\nContent-Length: " + std::to_string(length) +
           " \r\n\r\n<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
           "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n<s:Body>\r\n<u:" +
           action + " xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">\r\n" + arguments + "</u:" + action +
           ">\r\n</s:Body>\r\n</s:Envelope>\r\n";
}

std::string WithLength(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

/// As a router sends an answer whose length it does not know in advance. The pieces split names and tags.
std::string Chunked(std::string_view body) {
    constexpr std::size_t kPiece = 77;
    std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (; !body.empty(); body.remove_prefix(std::min(kPiece, body.size()))) {
        const std::string_view piece = body.substr(0, kPiece);
        answer += Format("%zx\r\n", piece.size()) + std::string(piece) + "\r\n";
    }
    return answer + "0\r\n\r\n";
}

TEST_F(UpnpNat, SendsItsRequestsByteForByte) {
    const ScriptedGateway gateway({.action = [](int n) { return Reply{n < 2 ? kAccepted : kRefused}; }});
    ASSERT_TRUE(nat.discovery());
    EXPECT_EQ(Result().status, 1);
    ASSERT_TRUE(nat.get_description());
    EXPECT_EQ(Result().status, 2);
    ASSERT_TRUE(nat.parser_description());
    EXPECT_EQ(Result().status, 4);
    EXPECT_TRUE(nat.map_port("Tarnwell_192.168.1.7", "192.168.1.7", 40000, 19800, "UDP"));
    EXPECT_EQ(Result().status, 5);
    EXPECT_TRUE(nat.unmap_port(40000, "UDP"));
    EXPECT_EQ(Result().status, 5);
    EXPECT_TRUE(nat.list_port_mappings());

    EXPECT_THAT(gateway.Searches(), ElementsAre("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                                                "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                                                "Man: \"ssdp:discover\"\r\nMX: 2\r\n\r\n"));
    const auto requests = gateway.Requests();
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0], "GET /dyndev/uuid HTTP/1.1\r\nHost: 192.168.1.1:5431\r\n\r\n");
    EXPECT_EQ(requests[1],
              SoapRequest("AddPortMapping", 646,
                          "<NewRemoteHost></NewRemoteHost>\r\n<NewExternalPort>40000</NewExternalPort>\r\n"
                          "<NewProtocol>UDP</NewProtocol>\r\n<NewInternalPort>19800</NewInternalPort>\r\n"
                          "<NewInternalClient>192.168.1.7</NewInternalClient>\r\n<NewEnabled>1</NewEnabled>\r\n"
                          "<NewPortMappingDescription>Tarnwell_192.168.1.7</NewPortMappingDescription>\r\n"
                          "<NewLeaseDuration>0</NewLeaseDuration>\r\n"));
    EXPECT_EQ(requests[2], SoapRequest("DeletePortMapping", 413,
                                       "<NewRemoteHost></NewRemoteHost>\r\n<NewExternalPort>40000</NewExternalPort>\r\n"
                                       "<NewProtocol>UDP</NewProtocol>\r\n"));
    EXPECT_EQ(requests[3],
              SoapRequest("GetGenericPortMappingEntry", 669,
                          "<NewPortMappingIndex>0</NewPortMappingIndex><NewRemoteHost></NewRemoteHost>\r\n"
                          "<NewExternalPort></NewExternalPort>\r\n<NewProtocol></NewProtocol>\r\n"
                          "<NewInternalPort></NewInternalPort>\r\n<NewInternalClient></NewInternalClient>\r\n"
                          "<NewEnabled>1</NewEnabled>\r\n<NewPortMappingDescription></NewPortMappingDescription>\r\n"
                          "<NewLeaseDuration></NewLeaseDuration>\r\n"));
}

TEST_F(UpnpNat, UsesARouterThatOffersOnlyPpp) {
    const ScriptedGateway gateway({.description = {Replaced(kDescription, "WANIPConnection", "WANPPPConnection")}});
    ASSERT_TRUE(FindService());
    EXPECT_TRUE(nat.map_port("game", "192.168.1.7", 1, 2, "UDP"));
    const std::string request = gateway.Requests().back();
    EXPECT_THAT(request, HasSubstr("SOAPACTION:\"urn:schemas-upnp-org:service:WANPPPConnection:1#AddPortMapping\""));
    EXPECT_THAT(request, HasSubstr("xmlns:u=\"urn:schemas-upnp-org:service:WANPPPConnection:1\""));
}

TEST_F(UpnpNat, PassesOverUselessSearchAnswersUntilItsAttemptsAreSpent) {
    const ScriptedGateway gateway({.searchAnswers = {
                                       {"192.168.1.2", "HTTP/1.1 404 Not Found\r\nLOCATION: http://192.168.1.2/\r\n"},
                                       {"192.168.1.2", "HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.2/"},
                                       {"192.168.1.2", "HTTP/1.1 200 OK\r\n"},
                                       {"192.168.1.2", ""},
                                       {"192.168.1.2", SearchAnswer()},
                                   }});
    nat.configure(5, 10);
    EXPECT_TRUE(FindService());
    nat.configure(4, 10);
    EXPECT_FALSE(nat.discovery());
    ExpectLastError("Fail to find an UPNP NAT.\n");
}

TEST_F(UpnpNat, SaysWhichStepFailed) {
    const auto locatedAt = [](const char* url) { return GatewayScript{{{"192.168.1.1", SearchAnswer(url)}}}; };
    const auto controlledAt = [](const char* url) {
        return GatewayScript{.description = {Replaced(kDescription, "/uuid/WANIPConn1", url)}};
    };
    const std::pair<GatewayScript, const char*> cases[] = {
        {locatedAt("http://192.168.1.1:5431"), "Fail to parseURl: http://192.168.1.1:5431\n"},
        {locatedAt("http://192.168.1.1/desc.xml"), "Fail to connect to 192.168.1.1:80 (using TCP)\n"},
        {locatedAt("http://localhost:5431/desc.xml"), "Fail to connect to localhost:5431 (using TCP)\n"},
        {{.description = {""}}, "The device descripe XML file is not a valid XML file. Cann't find root element.\n"},
        {{.description = {kDescription, Then::Flood}}, "The answer from 192.168.1.1:5431 is too long.\n"},
        {controlledAt("control"), "Fail to parseURl: http://192.168.1.1:5431control\n"},
        {controlledAt("http://192.168.1.1:9/"), "Fail to connect to 192.168.1.1:9 (using TCP)\n"},
        {{.action = [](int) { return Reply{kRefused}; }}, "Fail to del port mapping (UDP/40000)\n"},
    };
    for (const auto& [script, error] : cases) {
        const ScriptedGateway gateway(script);
        EXPECT_FALSE(FindService() && nat.unmap_port(40000, "UDP")) << error;
        ExpectLastError(error);
    }
}

TEST_F(UpnpNat, KeepsTheLinesBeforeAnEntryThatItCannotRead) {
    const ScriptedGateway gateway(
        {.action = [](int n) { return Reply{n == 0 ? Entry(1) : Replaced(Entry(2), "NewInternalClient", "other")}; }});
    ASSERT_TRUE(FindService());
    EXPECT_FALSE(nat.list_port_mappings());
    ExpectLastError("Fail to get mapping info from response data.(NO \"NewInternalClient\" node.)\n");
    EXPECT_THAT(Result().lines, ElementsAre("1/UDP[game]-->192.168.1.7:19800\r\n"));
}

TEST_F(UpnpNat, EndsAListingThatTheRouterNeverEnds) {
    const ScriptedGateway gateway({.action = [](int n) { return Reply{Entry(n)}; }});
    ASSERT_TRUE(FindService());
    testing::internal::CaptureStdout();
    const bool listed = nat.list_port_mappings();
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::EndsWith("\nmapping[1023]:1023/UDP[game]-->192.168.1.7:19800\r\n\n"));
    EXPECT_FALSE(listed);
    ExpectLastError("Fail to list more than 1024 mapping entries.\n");
    EXPECT_EQ(Result().lines.size(), 1024);
}

TEST_F(UpnpNat, DoesNotWaitForTheCloseAfterACompleteAnswer) {
    // Too long for one read.
    const std::string answer = WithLength(std::string(300'000, ' ') + kDescription.substr(kDescription.find('<')));
    const ScriptedGateway gateway({.description = {answer, Then::StayOpen}, .action = [](int) {
                                       return Reply{WithLength(""), Then::StayOpen};
                                   }});
    const auto start = steady_clock::now();
    ASSERT_TRUE(FindService());
    EXPECT_TRUE(nat.unmap_port(1, "UDP"));
    EXPECT_LT(steady_clock::now() - start, CUpnpNat::kAnswerTimeout);
    EXPECT_TRUE(Result().description == answer);
}

TEST_F(UpnpNat, ReadsChunkedAnswersAndPostsToABaseThatEndsInASlashWithOneSlash) {
    const std::string described =
        Replaced(kDescription, "</root>", "<URLBase>http://192.168.1.1:5431/</URLBase></root>");
    const std::string description = described.substr(described.find('<'));
    const std::string entry = Entry(7).substr(kAccepted.size());
    const ScriptedGateway gateway({.description = {Chunked(description), Then::StayOpen}, .action = [&](int n) {
                                       return n == 0 ? Reply{Chunked(entry), Then::StayOpen} : Reply{kRefused};
                                   }});
    const auto start = steady_clock::now();
    ASSERT_TRUE(FindService());
    EXPECT_TRUE(nat.list_port_mappings());
    EXPECT_LT(steady_clock::now() - start, CUpnpNat::kAnswerTimeout);

    EXPECT_THAT(Result().lines, ElementsAre("7/UDP[game]-->192.168.1.7:19800\r\n"));
    EXPECT_EQ(Result().description, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + description);
    const auto requests = gateway.Requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_THAT(requests[1], StartsWith("POST /uuid/WANIPConn1 HTTP/1.1\r\n"));
}

TEST_F(UpnpNat, MakesDoWithWhatADrippingRouterSentInTime) {
    const ScriptedGateway gateway({.description = {kDescription, Then::Drip}});
    const auto start = steady_clock::now();
    EXPECT_TRUE(FindService());
    EXPECT_LT(steady_clock::now() - start, 2 * CUpnpNat::kAnswerTimeout);
}

TEST_F(UpnpNat, DoesNotTakeSilenceForTheEndOfTheList) {
    const ScriptedGateway gateway({.action = [](int) { return Reply{"", Then::StayOpen}; }});
    ASSERT_TRUE(FindService());
    EXPECT_FALSE(nat.list_port_mappings());
    ExpectLastError("No answer from 192.168.1.1:5431 in time.\n");
}

TEST_F(UpnpNat, GivesUpOnAHostThatSwallowsEachTryToConnect) {
    Shell(
        "ip link add near type veth peer name far && ip link set near up && ip link set far up && "
        "ip address add 10.9.0.1/24 dev near && ip neighbour add 10.9.0.2 lladdr 02:00:00:00:00:02 dev near");
    const ScriptedGateway gateway({.searchAnswers = {{"192.168.1.1", SearchAnswer("http://10.9.0.2/")}}});
    nat.configure(2, 10);
    const auto start = steady_clock::now();
    EXPECT_FALSE(FindService());
    EXPECT_GT(steady_clock::now() - start, 2 * CUpnpNat::kConnectTimeout - 100ms);
    EXPECT_LT(steady_clock::now() - start, 15s);
    ExpectLastError("Fail to connect to 10.9.0.2:80 (using TCP)\n");
}

}  // namespace
}  // namespace velto::test
