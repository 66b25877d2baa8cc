#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/Endpoint.h"
#include "platform/Descriptor.h"

namespace velto::test {

using Texts = std::vector<std::string>;

/// "STUN;" number ";" type ";" body NUL
std::string Frame(int sequence, char type, std::string_view body);

/// A server, member or stranger at a local address, scripted in literal bytes. Loopback delivers at once, so nothing
/// here waits.
class UdpPeer {
public:
    UdpPeer(const char* ip, std::uint16_t port);

    const ACE_INET_Addr& Address() const { return address_; }
    /// The port of 127.0.0.1 that this one talks to.
    void AimAt(std::uint16_t port) { target_ = port; }

    void SendDatagram(std::string_view bytes) const;
    /// Sends a message body in an unreliable frame.
    void Say(std::string_view body) const { SendDatagram(Frame(1, 'U', body)); }

    /// The datagrams that have come since the last look.
    Texts Datagrams() const;
    /// The same without acknowledgements, each as its type letter, ";" and body. Acknowledges what asks for it.
    Texts Messages() const;

private:
    ACE_INET_Addr address_;
    platform::Descriptor socket_;
    std::uint16_t target_ = 0;
};

}  // namespace velto::test
