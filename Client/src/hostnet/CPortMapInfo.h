#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "hostnet/ClientMapping.h"

namespace velto {

/// One request to the home router, owned by the thread that carries it out.
struct CPortMapInfo {
    enum class Kind { Add, Delete, List };

    CPortMapInfo(Kind what, std::string label, std::string client, std::uint16_t routerPort, std::uint16_t clientPort,
                 std::string transport)
        : kind(what),
          description(std::move(label)),
          localIP(std::move(client)),
          externalPort(routerPort),
          localPort(clientPort),
          protocol(std::move(transport)) {}

    CPortMapInfo(Kind what, std::uint16_t routerPort, std::string transport)
        : CPortMapInfo(what, {}, {}, routerPort, 0, std::move(transport)) {}

    Kind kind;
    std::string description;
    std::string localIP;
    std::uint16_t externalPort;
    std::uint16_t localPort;
    std::string protocol;
    /// For an addition or a deletion on behalf of a client; empty otherwise.
    std::optional<ClientMapping::Ticket> turn;
};

}  // namespace velto
