// The local cache of members, and the table of those that the index server lists.

#include "CStunClient/CStunClient.h"
#include "base/Log.h"

namespace velto {

StunNode* CStunClient::FindStunNodeByName(std::string_view user) const {
    return myGroup_ != nullptr ? myGroup_->FindByName(user) : nullptr;
}

StunNode* CStunClient::FindStunNodeByIP(Ipv4 internal) const {
    return myGroup_ != nullptr ? myGroup_->FindByInternalIP(internal) : nullptr;
}

bool CStunClient::HasGroup(std::string_view name) const {
    return groups_.contains(name);
}

void CStunClient::ResetGroup(const std::string& name) {
    groups_[name] = {};
}

void CStunClient::RemoveGroup(const std::string& name) {
    const auto lock = Lock();
    if (!HasGroup(name)) return;
    if (myGroup_ == &groups_.at(name)) myGroup_ = nullptr;
    groups_.erase(name);
}

void CStunClient::SetConnectedMembers(const ConnectedMembers& members) {
    const auto lock = Lock();
    connectedMembers_ = members;
    listedNames_.clear();
    for (const auto& [internal, user] : connectedMembers_) listedNames_.insert(user);
}

int CStunClient::GetConnectedMembers(ConnectedMembers* copy) {
    const auto lock = Lock();
    if (copy != nullptr) *copy = connectedMembers_;
    return static_cast<int>(connectedMembers_.size());
}

std::map<std::string, StunNode> CStunClient::CopyConnectedMembers() {
    const auto lock = Lock();
    std::map<std::string, StunNode> copies;
    for (const auto& [name, member] : *myGroup_) copies.emplace(name, *member);
    return copies;
}

void CStunClient::ForEachMember(const std::function<void(const MemberAddresses&)>& visit) {
    const auto lock = Lock();
    if (myGroup_ == nullptr) return;
    for (const auto& [name, member] : *myGroup_) {
        // 0.0.0.0 is nobody's address, and no route is kept for it.
        if (member->IsConfirmed() && !member->External.IsZero()) visit({member->External, member->ServerIp()});
    }
}

/// Makes the member's node, in place of the one it has. It gets the given cryptogram, or else a fresh one if wanted.
/// A node that only a Hello made takes nothing from the Hello but the name: it waits, briefly, for the server's word.
void CStunClient::CreateStunNode(const MemberDescription& description, const std::optional<CCryptogram>& crypt,
                                 Told told) {
    // The addresses were dotted texts, or there would be no description.
    if (settings_->ForceForward == 1 || myGroup_ == nullptr || description.name.empty()) return;
    if (Verbose()) LogDebug("Create new stunnode for :%s\n", description.name.c_str());

    const bool byServer = told == Told::ByServer;
    auto node = std::make_unique<StunNode>(description, byServer ? settings_->maxLifeValue : kUnconfirmedLife,
                                           settings_->enable_encrypt != 0 && !crypt);
    if (crypt) node->Crypt = crypt;
    if (byServer) {
        node->ToldByServer = true;
        node->PublicIp = description.external;
        node->LanIsOurs = Ipv4::Parse(externalIp_) == description.external;
        RememberWord(description.name, description.external);
        HearServerOfWord(description.name, node->ServerIp());
        const StunNode* old = FindStunNodeByName(description.name);
        const bool hadRoutes = old != nullptr && old->IsConfirmed();
        MoveKeptRoute(node->ServerIp(), hadRoutes ? old->ServerIp() : Ipv4());
        MoveKeptRoute(node->External, hadRoutes ? old->External : Ipv4());
        // The port that his own datagrams came from stays his while his public IP does.
        if (hadRoutes && old->PublicIp == node->PublicIp) node->OwnPort = old->OwnPort;
    } else {
        node->RegSrvInfo.reset();
    }
    myGroup_->Insert(std::move(node));

    if (byServer && MyRank >= 2) {
        AddPathTestPeer(description.name, description.server && *description.server != regServerRecord_);
    }
}

/// Forgets the member. The next frame for it or from it asks for a new introduction.
void CStunClient::ReIntroducePeer(const std::string& user) {
    if (user.empty()) return;
    RemovePathTestPeer(user);
    if (const StunNode* member = FindStunNodeByName(user); member != nullptr && member->IsConfirmed()) {
        MoveKeptRoute({}, member->External);
        MoveKeptRoute({}, member->ServerIp());
    }
    KickOut(settings_->groupname, user);
}

void CStunClient::ForgetAllMembers() {
    ResetPathTestTable();
    for (auto entry = myGroup_->begin(); entry != myGroup_->end();) entry = myGroup_->RemoveEntry(entry);
}

/// Keeps one address on the physical route in place of another, while the default route leads into the tunnel.
void CStunClient::MoveKeptRoute(Ipv4 to, Ipv4 from) {
    const auto text = [](Ipv4 address) { return address.IsZero() ? std::string() : address.Text(); };
    if (to != from) routes_.UpdateServerRoutes(text(to), text(from));
}

void CStunClient::MoveMember(StunNode& member, const ACE_INET_Addr& address) {
    MoveKeptRoute(IpOf(address), member.External);
    member.External = IpOf(address);
    member.ExternalPort = address.get_port_number();
}

/// A datagram by one of the member's roads keeps it alive. One from its own address shows where it is now, and that the
/// direct road works.
bool CStunClient::TakeTrafficFrom(StunNode& member, const char* user, const ACE_INET_Addr& sender) {
    const Voice voice = TakeVoice(member, sender);
    if (voice == Voice::None) {
        if (WordCarriesDespiteHello(member, user, sender)) return true;
        DoubtWhereMemberIs(member);
        return false;
    }
    const ACE_Time_Value now = platform::Now();
    if (voice == Voice::Server) {
        NoteHeard(member, now);
        LogIfRelayedByMyServer(user, sender);
        return true;
    }
    NoteHeardFromConfirmed(member, now);
    NoteDirectContact(member, sender, now);
    return true;
}

void CStunClient::LogIfRelayedByMyServer(const char* user, const ACE_INET_Addr& sender) const {
    if (IsMyServersIp(sender)) LogDebug("Received a packet from %s, relayed by my TS server\n", user);
}

/// The member's own datagram, by one of his own roads. A NAT that gives each destination a port of its own sends it
/// from another port than the one that the server saw, and only the one that it came from reaches the member.
void CStunClient::NoteDirectContact(StunNode& member, const ACE_INET_Addr& sender, const ACE_Time_Value& now) {
    if (!member.SameLan && member.MappedPort == 0 && !member.IsAt(sender)) {
        socket_->DropPendingFor(member.Address());
        MoveMember(member, sender);
    }
    member.ChangeStatus(RX_DIRECT_TRAFFIC_EVENT);
    member.LastContact = now;
}

void CStunClient::DumpLocalCache() {
    ForgetOldWords();
    ForgetOldQuestions();
    if (!IsDebugLogOn()) return;

    LogDebug("\n\n***MyRank: %u MyMaxPktRate: %d MyRegSrvID: %s CurStatus: %d ***\n", MyRank, MyMaxPktRate,
             MyRegSrvID.c_str(), Status());
    LogDebug("Current Online Users in Local cache:\n");
    for (const auto& [groupName, group] : groups_) {
        for (const auto& [name, member] : group) {
            LogDebug(
                "<Group:%s, UserName:%s Version: %s>: Internal:%s, External:%s/%d(Life:%d) CurrPathID: %s "
                "DirectReach: %d, SameLan: %d, IsPath2Reachable: %d, RegSrvInfo: %s\n",
                groupName.c_str(), name.c_str(), member->Version.c_str(), member->Internal.Text().c_str(),
                member->External.Text().c_str(), member->ExternalPort, member->Life, member->CurrPathID.c_str(),
                member->DirectReach, member->SameLan, member->IsPath2Reachable,
                member->RegSrvInfo ? EndpointText(*member->RegSrvInfo).c_str() : "");
        }
    }
    LogDebug("***************end************\n");
}

}  // namespace velto
