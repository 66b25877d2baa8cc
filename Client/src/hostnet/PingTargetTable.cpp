#include "hostnet/PingTargetTable.h"

namespace velto {

PingTarget& PingTargetTable::GetOrCreate(const std::string& name, const std::string& gateway, const std::string& mask) {
    const auto [entry, isNew] = targets_.try_emplace(name);
    PingTarget& target = entry->second;
    if (isNew) {
        target.name = name;
        target.gateway = gateway;
        target.mask = mask;
    }
    return target;
}

PingTarget* PingTargetTable::Find(const std::string& name) {
    const auto found = targets_.find(name);
    return found != targets_.end() ? &found->second : nullptr;
}

}  // namespace velto
