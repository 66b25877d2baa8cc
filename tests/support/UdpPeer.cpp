#include "support/UdpPeer.h"

#include <array>

#include "base/Text.h"
#include "support/WebServer.h"

namespace velto::test {

std::string Frame(int sequence, char type, std::string_view body) {
    return Format("STUN;%09d;%c;", sequence, type).append(body) + '\0';
}

UdpPeer::UdpPeer(const char* ip, std::uint16_t port)
    : address_(MakeEndpoint(Ipv4(inet_addr(ip)), port)), socket_(BoundSocket(SOCK_DGRAM, ip, port)) {}

void UdpPeer::SendDatagram(std::string_view bytes) const {
    const sockaddr_in to{AF_INET, htons(target_), {htonl(INADDR_LOOPBACK)}, {}};
    sendto(socket_.Get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

Texts UdpPeer::Datagrams() const {
    Texts datagrams;
    std::array<char, 4096> buffer{};
    for (ssize_t size = 0; (size = recv(socket_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT)) >= 0;) {
        datagrams.emplace_back(buffer.data(), size);
    }
    return datagrams;
}

Texts UdpPeer::Messages() const {
    Texts messages;
    for (const std::string& datagram : Datagrams()) {
        const char type = datagram.at(15);
        if (type == 'R' || type == 'S') SendDatagram(datagram.substr(0, 15) + "A;" + '\0');
        if (type != 'A') messages.push_back(datagram.substr(15, datagram.size() - 16));
    }
    return messages;
}

}  // namespace velto::test
