#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

/// One record of a group's routing table: "destination,mask,gateway[,mode[,member:member...[,gateway...]]]".
struct RouteRecord {
    std::string destination;
    std::string mask;
    std::string gateway;
    std::optional<int> mode;
    /// By the mode, either the members that skip the record or the only ones that apply it.
    std::set<std::string> members;
    /// Dotted IPv4 only.
    std::vector<std::string> furtherGateways;

    bool AppliesTo(const std::string& ownAddress) const;
    bool IsHostRoute() const;
    bool ForbidsGatewayChoice() const;
};

/// The records of an index server's answer, which ";" separates. Takes any bytes. A record is left out unless its
/// destination, its mask and its gateway are dotted IPv4; a further gateway that is not is passed over.
std::vector<RouteRecord> ParseRoutingTable(std::string_view answer);

}  // namespace velto
