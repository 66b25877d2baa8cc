#pragma once

#include <atomic>

#include "hostnet/CRouteManager.h"
#include "hostnet/IRouteOwner.h"

namespace velto {

/// Fetches the group's routing table and turns it into the manager's commands. When no record asks for a choice of
/// gateway it ends and leaves them; otherwise it runs until the flag is cleared and then deletes them all. Gives 0.
int Routing_Table_Thread_Proc(CRouteManager& manager, IRouteOwner& owner, const RoutingQuery& query,
                              const std::atomic<bool>& runFlag);

}  // namespace velto
