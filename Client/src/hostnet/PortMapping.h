#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

#include "hostnet/CPortMapInfo.h"
#include "velto/velto.h"

/// Port mappings on the home router. Each command runs on a thread of its own, which uses nothing of its caller's and
/// may outlive it. True means that the command was started; what the router said goes to the log or the list result.
namespace velto {

/// Does not wait. From now on only `responderFilter` (network order; 0 for any host) is taken for the router.
/// With a client, the command waits for the client's earlier ones to end, and the mapping that the router accepted for
/// the client before goes first, when it is another: a client holds one mapping at most.
bool AddUPnPPortMapping(const std::string& description, const std::string& localIP, std::uint16_t externalPort,
                        std::uint16_t localPort, const std::string& protocol, in_addr_t responderFilter,
                        std::shared_ptr<ClientMapping> client = nullptr);

/// Waits up to 2 s; the command goes on after that. With a client, it waits for the client's earlier commands to end
/// and then deletes the mapping that the router accepted for the client, whichever port is named, and nothing else.
bool DeleteUPnPPortMapping(std::uint16_t externalPort, const std::string& protocol,
                           std::shared_ptr<ClientMapping> client = nullptr);

/// Waits up to 3 s for an earlier listing to end, then up to 5 s for a new one. When either takes longer, the result
/// is that of the last listing that ended before the call. The result may be null.
bool QueryUPnPPortMappings(UPNPMappingResult* result, const std::string& protocol);

/// Carries out a command: 0, or -1 when no router with a connection service was found.
int PortMappingCmd_Thread_Proc(std::unique_ptr<CPortMapInfo> command);

}  // namespace velto
