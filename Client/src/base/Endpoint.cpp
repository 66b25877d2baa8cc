#include "base/Endpoint.h"

#include "base/CStringTokenizer.h"
#include "base/Text.h"

namespace velto {

ACE_INET_Addr MakeEndpoint(Ipv4 ip, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = ip.Value();
    return {&address, sizeof address};
}

std::optional<ACE_INET_Addr> ParseEndpoint(std::string_view text) {
    const auto parts = SplitHostAndPort(text);
    if (!parts) return std::nullopt;
    const auto ip = Ipv4::Parse(parts->host);
    const int port = DecimalValue(parts->port);
    if (!ip || port < 1 || port > UINT16_MAX) return std::nullopt;
    return MakeEndpoint(*ip, port);
}

std::string EndpointText(const ACE_INET_Addr& endpoint) {
    return IpOf(endpoint).Text() + ':' + std::to_string(endpoint.get_port_number());
}

std::uint16_t PortValue(std::string_view text) {
    return static_cast<std::uint16_t>(DecimalValue(text));
}

std::optional<HostAndPort> SplitHostAndPort(std::string_view text) {
    CStringTokenizer parts(text, ':');
    const char* host = parts.NextToken();
    const char* port = parts.NextToken();
    if (IsNullOrEmpty(host) || IsNullOrEmpty(port)) return std::nullopt;
    return HostAndPort{host, port};
}

}  // namespace velto
