#include "wire/Http.h"

#include <gmock/gmock.h>
#include <sys/mount.h>

#include "base/Time.h"
#include "support/Sandbox.h"
#include "support/WebServer.h"

namespace velto {
namespace {

using std::chrono::steady_clock;
using test::Ok;
using test::Send;
using test::WebServer;
using testing::ElementsAre;

const std::string kUrl = "http://127.0.0.1:8080/a.php?b=c%20d";
constexpr auto kPatient = 60s;

std::ptrdiff_t EntriesOf(const char* folder) {
    return std::distance(std::filesystem::directory_iterator(folder), {});
}

/// Every test must give its descriptors back.
class Http : public testing::Test {
protected:
    void TearDown() override {
        EXPECT_TRUE(test::Eventually([this] { return EntriesOf("/proc/self/fd") == descriptors_; }));
    }

    const std::ptrdiff_t descriptors_ = EntriesOf("/proc/self/fd");
};

TEST_F(Http, RequestBytes) {
    WebServer server("127.0.0.1", Ok("x"));
    EXPECT_EQ(HttpGet(kUrl, kPatient, "index.example"), "x");
    EXPECT_EQ(HttpGet(kUrl, kPatient, ""), "x");
    EXPECT_EQ(HttpGetWithTimeout(kUrl, kPatient), "x");

    const std::string plain = "GET /a.php?b=c%20d HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: HttpClient\r\n\r\n";
    EXPECT_THAT(server.Requests(), ElementsAre("GET /a.php?b=c%20d HTTP/1.1\r\nHost:   index.example\r\nAccept: */*\r\n"
                                               "User-Agent:  Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n\r\n",
                                               plain, plain));
}

TEST_F(Http, OnlyAWholeBodyWithStatus200IsAnAnswer) {
    const WebServer elsewhere("127.0.0.2", Ok("moved"));
    test::WriteFile(test::StateFolder() / "secret", "secret");
    const std::string fileUrl = "file://" + (test::StateFolder() / "secret").string();
    const std::string largest(1024 * 1024, 'x');
    const std::pair<std::string, std::string> cases[] = {
        {Ok("OK\r\n12\r\n"), "OK\r\n12"},
        {Ok("\r\n\n \ta\n\nb \n"), "a\r\n\r\nb"},
        {Ok(" \r\n"), ""},
        {Ok(largest), largest},
        {Ok(largest + "x"), ""},
        {"HTTP/1.0 200 OK\r\n\r\nuntil the end", "until the end"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n1\r\nb\r\n0\r\n\r\n", "ab"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\nAuthResult;00;10.0.0.1;8", ""},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\npage", ""},
        {"HTTP/1.1 206 Partial Content\r\nContent-Length: 4\r\n\r\npage", ""},
        {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.2:8080/\r\nContent-Length: 1\r\n\r\n-", "moved"},
        {"HTTP/1.1 302 Found\r\nLocation: /again\r\nConnection: close\r\n\r\n", ""},
        {"no header at all", ""},
        {"", ""},
    };
    for (const auto& [answer, text] : cases) {
        const WebServer server("127.0.0.1", answer);
        EXPECT_TRUE(HttpGetWithTimeout(kUrl, kPatient) == text) << answer.substr(0, 80);
    }
    for (const std::string& url : {kUrl, fileUrl, std::string()}) EXPECT_EQ(HttpGetWithTimeout(url, kPatient), "");
}

TEST_F(Http, AServerThatNeverFinishesIsGivenUp) {
    const auto endlessBody = [](std::size_t piece, std::chrono::milliseconds pause) {
        return [=](int client) {
            Send(client, "HTTP/1.0 200 OK\r\n\r\n");
            while (Send(client, std::string(piece, 'x'))) std::this_thread::sleep_for(pause);
        };
    };
    const struct {
        const char* name;
        std::function<void(int)> answer;
        std::chrono::milliseconds timeout, atLeast;
    } cases[] = {
        {"silent", test::StaySilent, 300ms, 300ms},
        {"dripping", endlessBody(1, 10ms), 300ms, 300ms},
        {"flooding", endlessBody(65536, 5ms), 30s, 0ms},
    };
    for (const auto& [name, answer, timeout, atLeast] : cases) {
        const WebServer server("127.0.0.1", answer);
        const auto start = steady_clock::now();
        EXPECT_EQ(HttpGet(kUrl, timeout, "name"), "") << name;
        EXPECT_GE(steady_clock::now() - start, atLeast) << name;
        EXPECT_LT(steady_clock::now() - start, 10s) << name;
    }
}

TEST_F(Http, TimeOutHoldsWhileTheNameLookupHangs) {
    const auto settings = test::StateFolder() / "resolv.conf";
    test::WriteFile(settings, "nameserver 127.0.0.53\noptions timeout:30 attempts:1\n");
    ASSERT_EQ(mount(settings.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
    const auto nameServer = test::BoundSocket(SOCK_DGRAM, "127.0.0.53", 53);

    const auto start = steady_clock::now();
    EXPECT_EQ(HttpGetWithTimeout("http://index.velto.test./", 1s), "");
    EXPECT_GE(steady_clock::now() - start, 1s);
    EXPECT_LT(steady_clock::now() - start, 15s);

    // A late "no such name" ends the lookup, which must then tidy up by itself.
    char query[512];
    sockaddr asker{};
    socklen_t askerSize = sizeof asker;
    const ssize_t size = recvfrom(nameServer.Get(), query, sizeof query, 0, &asker, &askerSize);
    query[2] = '\x81';
    query[3] = '\x83';
    EXPECT_GT(sendto(nameServer.Get(), query, size, 0, &asker, askerSize), 0);
    umount2("/etc/resolv.conf", MNT_DETACH);
}

TEST_F(Http, GoesThroughTheConfiguredProxyAndPastItsCache) {
    WebServer proxy("127.0.0.1", Ok("x"));
    setenv("http_proxy", "http://127.0.0.1:8080", 1);
    EXPECT_EQ(HttpGetWithTimeout("http://index.velto.test/a", kPatient), "x");
    unsetenv("http_proxy");
    EXPECT_THAT(proxy.Requests(), ElementsAre(AllOf(testing::StartsWith("GET http://index.velto.test/a HTTP/1.1\r\n"),
                                                    testing::HasSubstr("\r\nCache-Control: no-cache\r\n"))));
}

}  // namespace
}  // namespace velto
