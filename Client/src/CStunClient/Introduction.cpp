// How two members learn of each other through their servers.

#include "CStunClient/CStunClient.h"
#include "base/Log.h"
#include "base/Text.h"

namespace velto {
namespace {

constexpr std::size_t kLongestTarget = 1023;
/// Reading the host's addresses costs several times what a datagram does, and anyone can make us send them, so they
/// are read again only once they are this old, or were read for another port.
constexpr auto kLocalAddressesLife = 1s;

}  // namespace

const std::string& CStunClient::LocalAddressList() {
    const ACE_Time_Value now = platform::Now();
    LocalAddresses& kept = localAddresses_;
    if (!kept.read || Elapsed(*kept.read, now) > kLocalAddressesLife || kept.port != settings_->localPort) {
        kept = {settings_->GetLocalAddressList().value_or(""), settings_->localPort, now};
    }
    return kept.list;
}

std::string CStunClient::MappingPortText() const {
    return settings_->MappingPort != 0 ? std::to_string(settings_->MappingPort) : "";
}

std::optional<QuestionFrames> CStunClient::SendIntroduceReq(const std::string& target, Introduce by) {
    if (target.size() > kLongestTarget) return std::nullopt;
    // The members that the server or the index server told of need no room.
    const auto isSomebody = [&] {
        const StunNode* known = FindStunNodeByName(target);
        return (known != nullptr && known->IsConfirmed()) || IsSomebodysName(target);
    };
    if (!questions_.MayIntroduce(target, by == Introduce::ByName, isSomebody) || !CheckOnline()) return std::nullopt;
    questions_.NoteIntroductionAsked(target);

    if (Verbose()) LogDebug("Send IntroduceReq, ask server introduce me to %s\n", target.c_str());
    CMessageBuilder request(
        by == Introduce::ByName ? "IntroduceReqByName" : "IntroduceReqByIP",
        {settings_->groupname, settings_->username, target, LocalAddressList(), EndpointText(MyServer()),
         settings_->enable_encrypt != 0 ? "encrypt" : "nocrypt", kCoreVersion, MappingPortText()});
    if (SendMsgToServer(request.Body(), FrameType::Reliable) < 0) return std::nullopt;
    const CMessageSock::FrameNumbers& numbers = socket_->LastNumbers();
    return QuestionFrames{MyServer(), numbers.first, numbers.last};
}

bool CStunClient::IsAnotherMember(const MemberDescription& member) const {
    return !virtualAddress_.IP().IsZero() && member.internal != virtualAddress_.IP();
}

void CStunClient::RxIntroduceAck(const Introduction& introduction) {
    const MemberDescription& member = introduction.member;
    LogDebug("CryptDbg This is in RxIntroduceAck from: %s:%s\n", member.name.c_str(), member.internal.Text().c_str());
    if (introduction.cryptParameters != nullptr) {
        LogDebug("CryptDbg This is in RxIntroduceAck, Crypt paras: %s\n", introduction.cryptParameters);
    }
    if (IsAnotherMember(member)) Meet(introduction, AgreeAfterIntroduceAck(introduction));
}

void CStunClient::RxContactReq(const Introduction& introduction) {
    const MemberDescription& member = introduction.member;
    LogDebug("RX ContactReq from %s %s\n", member.name.c_str(), member.internal.Text().c_str());
    if (!IsAnotherMember(member)) return;
    Meet(introduction, SendContactAckNak(introduction, /*agree=*/true));
}

/// The server's word puts the member on the list, so that its Hellos and frames are its own from now on.
void CStunClient::Meet(const Introduction& introduction, const std::optional<CCryptogram>& crypt) {
    const MemberDescription& member = introduction.member;
    // An empty table admits everyone; one entry would make it shut out all others.
    if (!connectedMembers_.empty()) ListMember(member.internal.Text(), member.name);
    CreateStunNode(member, crypt);
    GreetNewMember(member, introduction.localAddresses);
}

std::optional<CCryptogram> CStunClient::SendContactAckNak(const Introduction& introduction, bool agree) {
    const std::string& name = introduction.member.name;
    LogDebug("CryptDbg This is in SendContactAckNak from: %s:%s\n", name.c_str(),
             introduction.member.internal.Text().c_str());
    if (introduction.cryptParameters != nullptr) {
        LogDebug("CryptDbg This is in SendContactAckNak, Crypt paras: %s\n", introduction.cryptParameters);
    }
    if (Verbose()) {
        LogDebug(agree ? "Now send ContactAck OK to server, I agree to talk with:%s\n"
                       : "Now send ContactAck Refuse to server, I disagree to talk with:%s\n",
                 name.c_str());
    }

    std::string parameters;
    auto crypt = AgreeInContactAck(introduction, parameters);
    LogDebug("CryptDbg  crypt paras %s in SendContactAckNak\n", parameters.c_str());
    CMessageBuilder answer(
        "ContactAck", {settings_->groupname, settings_->username, name, agree ? "OK" : "Refuse", LocalAddressList(),
                       agree ? EndpointText(MyServer()) : "", parameters, kCoreVersion, MappingPortText()});
    SendMsgToServer(answer.Body(), FrameType::Reliable);
    return crypt;
}

void CStunClient::RxIntroduceNak(const char* target, char* reason, const char* flag) {
    LowerCaseInPlace(reason);
    LogDebug("RX IntroduceNak, Introduct request to %s refused, reason:\"%s\"\n", target, reason);
    if (IsNullOrEmpty(flag) || std::string_view(reason) != "no such user") return;

    if (std::string_view(flag) != "0") return ReIntroducePeer(target);
    const StunNode* member = FindStunNodeByIP(Ipv4::Parse(target).value_or(Ipv4()));
    if (member != nullptr) ReIntroducePeer(std::string(member->UserName));
}

void CStunClient::RxUserQuit(const char* user) {
    StunNode* member = FindStunNodeByName(user);
    if (IsFromMyServer() || (member != nullptr && VoiceOf(*member, Sender()) != Voice::None)) ReIntroducePeer(user);
}

void CStunClient::ReIntroduceTimer(const std::string& user) {
    const StunNode* member = FindStunNodeByName(user);
    if (settings_->ForceForward == 1 || member == nullptr || member->IsDirect()) return;
    LogAlways("Ask server to re-introduce %s to me!\n", user.c_str());
    SendIntroduceReq(user, Introduce::ByName);
}

void CStunClient::SendRequestPeerInfoByName(FrameType type) {
    LogDebug("Sending RequestPeerInfoByName\n");
    CMessageBuilder request("RequestPeerInfoByName", {settings_->groupname, settings_->username});
    SendMsgToServer(request.Body(), type);
}

void CStunClient::ProcessRequestPeerInfoByName(char* group, char* user) {
    LowerCaseInPlace(group);
    LowerCaseInPlace(user);
    LogDebug("This is in CStunClient::ProcessRequestPeerInfoByName  %s : %s\n", group, user);
    if (settings_->GetRegServerIP().empty() || !IsMe(group, user)) return;

    // A server that asks about its own client has forgotten it.
    if (IsFromMyServer()) {
        LogAlways("Calling RxServerQuit to relogin");
        return RxServerQuit();
    }
    if (Status() != ONLINE_STATUS) return;
    // Until our server answers ours, anyone could make us ask it again for each request that they send.
    if (MyRegSrvID.empty()) {
        if (questions_.TakeOwnInfoTurn()) SendRequestPeerInfoByName(FrameType::Unreliable);
        return;
    }
    CMessageBuilder answer("RequestPeerInfoByNameAck", {group, user, virtualAddress_.IPText(), externalIp_,
                                                        std::to_string(externalPort_), MyRegSrvID});
    AnswerUnproven(Sender(), answer, Proof::None);
}

}  // namespace velto
