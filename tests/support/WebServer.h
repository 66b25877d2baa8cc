#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Descriptor.h"

namespace velto::test {

inline platform::Descriptor BoundSocket(int type, const char* address, std::uint16_t port) {
    platform::Descriptor bound(socket(AF_INET, type | SOCK_CLOEXEC, 0));
    const int on = 1;
    setsockopt(bound.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in local{AF_INET, htons(port), {inet_addr(address)}, {}};
    EXPECT_EQ(bind(bound.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0) << address;
    return bound;
}

/// False once the client has gone.
inline bool Send(int client, std::string_view bytes) {
    return send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

inline void StaySilent(int client) {
    char byte = 0;
    recv(client, &byte, 1, 0);
}

inline std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

/// Listens on a loopback address, notes each request and lets a function answer it.
class WebServer {
public:
    WebServer(const char* address, std::function<void(int client)> answer, std::uint16_t port = 8080)
        : listener_(BoundSocket(SOCK_STREAM, address, port)), answer_(std::move(answer)) {
        listen(listener_.Get(), 8);
        thread_ = std::jthread([this] {
            while (const platform::Descriptor client{accept(listener_.Get(), nullptr, nullptr)}) Serve(client.Get());
        });
    }
    WebServer(const char* address, const std::string& answer)
        : WebServer(address, [answer](int client) { Send(client, answer); }) {}
    ~WebServer() { shutdown(listener_.Get(), SHUT_RDWR); }

    std::vector<std::string> Requests() {
        const std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Serve(int client) {
        std::string request;
        for (char byte = 0; !request.ends_with("\r\n\r\n") && recv(client, &byte, 1, 0) == 1;) request += byte;
        {
            const std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        answer_(client);
    }

    platform::Descriptor listener_;
    std::function<void(int client)> answer_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::jthread thread_;
};

}  // namespace velto::test
