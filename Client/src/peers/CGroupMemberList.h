#pragma once

#include <map>
#include <memory>
#include <string_view>

#include "peers/StunNode.h"

namespace velto {

/// The known members of one group, by name and by virtual address.
class CGroupMemberList {
public:
    using Members = std::map<std::string, std::unique_ptr<StunNode>, std::less<>>;

    /// Replaces the member of the same name. Null for no node or a nameless one.
    StunNode* Insert(std::unique_ptr<StunNode> node);
    void Remove(const StunNode* node);
    /// Gives the entry that followed.
    Members::const_iterator RemoveEntry(Members::const_iterator entry);

    StunNode* FindByName(std::string_view name) const;
    StunNode* FindByInternalIP(Ipv4 internal) const;

    /// In the byte order of the names.
    Members::const_iterator begin() const { return members_.begin(); }
    Members::const_iterator end() const { return members_.end(); }
    std::size_t size() const { return members_.size(); }

private:
    Members members_;
    std::map<Ipv4, StunNode*> index_;
};

}  // namespace velto
