#include "ScriptedGateway.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <array>

#include "base/ProcessWide.h"
#include "hostnet/UpnpState.h"
#include "support/Sandbox.h"
#include "support/WebServer.h"

namespace velto::test {

ScriptedGateway::ScriptedGateway(GatewayScript script) : script_(std::move(script)) {
    Shell("ip address replace 192.168.1.1/24 dev lo && ip route replace 224.0.0.0/4 dev lo src 192.168.1.1");

    searchSocket_ = BoundSocket(SOCK_DGRAM, "239.255.255.250", 1900);
    const ip_mreq group{{inet_addr("239.255.255.250")}, {inet_addr("192.168.1.1")}};
    EXPECT_EQ(setsockopt(searchSocket_.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group), 0);
    listener_ = BoundSocket(SOCK_STREAM, "192.168.1.1", 5431);
    listen(listener_.Get(), SOMAXCONN);
    thread_ = std::thread([this] { Serve(); });
}

ScriptedGateway::~ScriptedGateway() {
    stop_ = true;
    thread_.join();
}

std::vector<std::string> ScriptedGateway::Searches() const {
    const std::lock_guard locked(lock_);
    return searches_;
}

std::vector<std::string> ScriptedGateway::Requests() const {
    const std::lock_guard locked(lock_);
    return requests_;
}

void ScriptedGateway::Serve() {
    while (!stop_) {
        std::array<pollfd, 2> waits{{{searchSocket_.Get(), POLLIN, 0}, {listener_.Get(), POLLIN, 0}}};
        poll(waits.data(), waits.size(), 10);
        if (waits[0].revents != 0) AnswerSearch();
        if (waits[1].revents != 0) AnswerRequest();
    }
}

void ScriptedGateway::AnswerSearch() {
    std::array<char, 2000> buffer{};
    sockaddr asker{};
    socklen_t askerSize = sizeof asker;
    const auto size = recvfrom(searchSocket_.Get(), buffer.data(), buffer.size(), 0, &asker, &askerSize);
    ASSERT_GT(size, 0);
    {
        const std::lock_guard locked(lock_);
        searches_.emplace_back(buffer.data(), size);
    }
    for (const auto& [from, bytes] : script_.searchAnswers) {
        sendto(BoundSocket(SOCK_DGRAM, from.c_str(), 0).Get(), bytes.data(), bytes.size(), 0, &asker, askerSize);
    }
}

void ScriptedGateway::AnswerRequest() {
    platform::Descriptor connection(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    // One read, as simple routers do: a request has to come in one piece.
    std::array<char, 4000> buffer{};
    const auto size = recv(connection.Get(), buffer.data(), buffer.size(), 0);
    ASSERT_GT(size, 0);
    const std::string request(buffer.data(), size);
    {
        const std::lock_guard locked(lock_);
        requests_.push_back(request);
    }

    const Reply reply = request.starts_with("GET") ? script_.description : script_.action(actions_++);
    Send(connection.Get(), reply.bytes);
    if (reply.then == Reply::Then::StayOpen) {
        keptOpen_.push_back(std::move(connection));
    } else if (reply.then != Reply::Then::Close) {
        const bool drip = reply.then == Reply::Then::Drip;
        while (!stop_ && Send(connection.Get(), std::string(drip ? 1 : 65536, ' '))) {
            if (drip) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

void ResetUpnpState() {
    auto& state = ProcessWide<UpnpState>();
    if (state.listThread.valid()) state.listThread.wait();
    const std::lock_guard locked(state.lock);
    state.lastListResult = {};
    state.responderFilter = 0;
}

}  // namespace velto::test
