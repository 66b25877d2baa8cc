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
    using Mapped = std::multimap<Ipv4, StunNode*>;

    /// Replaces the member of the same name. Null for no node or a nameless one.
    StunNode* Insert(std::unique_ptr<StunNode> node);
    void Remove(const StunNode* node);
    /// Gives the entry that followed.
    Members::const_iterator RemoveEntry(Members::const_iterator entry);

    StunNode* FindByName(std::string_view name) const;
    StunNode* FindByInternalIP(Ipv4 internal) const;
    /// The members with a mapped port that a server told of, at the public IP that it gave, as pairs of that IP and
    /// the node; several may share one NAT.
    auto FindMappedAt(Ipv4 publicIp) const {
        struct Found {
            Mapped::const_iterator first;
            Mapped::const_iterator last;
            Mapped::const_iterator begin() const { return first; }
            Mapped::const_iterator end() const { return last; }
        };
        const auto [first, last] = mapped_.equal_range(publicIp);
        return Found{first, last};
    }

    /// In the byte order of the names.
    Members::const_iterator begin() const { return members_.begin(); }
    Members::const_iterator end() const { return members_.end(); }
    std::size_t size() const { return members_.size(); }

private:
    static bool IsMapped(const StunNode& node) {
        return node.MappedPort != 0 && node.IsConfirmed() && !node.PublicIp.IsZero();
    }

    Members members_;
    std::map<Ipv4, StunNode*> index_;
    /// By public IP. A node's mapped port, public IP and confirmation are set before it is inserted, and stay.
    Mapped mapped_;
};

}  // namespace velto
