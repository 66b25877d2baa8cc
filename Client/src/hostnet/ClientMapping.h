#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace velto {

/// The mapping that the router accepted for one client and that no command of that client has deleted since. The
/// client hands it to its port-mapping commands, which may outlive the client; only they read or write it.
struct ClientMapping {
    /// Held by a command for all its work, so that the commands of one client change the router one after another
    /// and a deletion cannot overtake the addition that it is to undo.
    std::mutex turn;
    /// 0 while the router holds none.
    std::uint16_t externalPort = 0;
    std::string protocol;

    bool Is(std::uint16_t port, const std::string& transport) const {
        return externalPort != 0 && externalPort == port && protocol == transport;
    }
};

}  // namespace velto
