#pragma once

#include <netinet/in.h>

#include <future>
#include <mutex>

#include "velto/velto.h"

namespace velto {

/// What the port-mapping commands of a process share, as ProcessWide<UpnpState>().
struct UpnpState {
    /// Guards the rest. Never held during a wait.
    std::mutex lock;
    UPNPMappingResult lastListResult;
    /// Ready once the latest list command has ended; not valid before the first.
    std::shared_future<int> listThread;
    /// The only host whose answers to a search count, in network order; 0 for any host.
    in_addr_t responderFilter = 0;
};

}  // namespace velto
