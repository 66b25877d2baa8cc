/*
 * Owns the nodes of a group by name and keeps two indexes of plain pointers to them, by internal
 * address and by public IP. Insert and RemoveEntry update all three together, taking the keys from
 * the node itself, so those fields must not change while it is listed, or an index would keep a
 * dangling pointer.
 */
#include "peers/CGroupMemberList.h"

#include <algorithm>

namespace velto {

StunNode* CGroupMemberList::Insert(std::unique_ptr<StunNode> node) {
    if (!node || node->UserName.empty()) return nullptr;
    // The map's emplace does not replace an entry, so a namesake has to go first.
    Remove(FindByName(node->UserName));
    StunNode* inserted = node.get();
    members_.emplace(inserted->UserName, std::move(node));
    if (!inserted->Internal.IsZero()) index_[inserted->Internal] = inserted;
    if (IsMapped(*inserted)) mapped_.emplace(inserted->PublicIp, inserted);
    return inserted;
}

void CGroupMemberList::Remove(const StunNode* node) {
    if (node == nullptr) return;
    if (const auto entry = members_.find(node->UserName); entry != members_.end()) RemoveEntry(entry);
}

CGroupMemberList::Members::const_iterator CGroupMemberList::RemoveEntry(Members::const_iterator entry) {
    const StunNode* node = entry->second.get();
    // The address may have passed to another member since.
    if (node != nullptr && FindByInternalIP(node->Internal) == node) index_.erase(node->Internal);
    if (node != nullptr && IsMapped(*node)) {
        const auto [first, last] = mapped_.equal_range(node->PublicIp);
        // Nodes behind one NAT share the key, so the node's own entry is found by its pointer.
        const auto self = std::find_if(first, last, [node](const auto& mapped) { return mapped.second == node; });
        if (self != last) mapped_.erase(self);
    }
    return members_.erase(entry);
}

StunNode* CGroupMemberList::FindByName(std::string_view name) const {
    const auto entry = members_.find(name);
    return entry != members_.end() ? entry->second.get() : nullptr;
}

StunNode* CGroupMemberList::FindByInternalIP(Ipv4 internal) const {
    const auto entry = index_.find(internal);
    return entry != index_.end() ? entry->second : nullptr;
}

}  // namespace velto
