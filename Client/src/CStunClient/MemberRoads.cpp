// Who may speak for a member.
//
// We believe our server's word: its introductions, contact requests and relays. Every other datagram that names a
// member counts only when it comes by one of the roads that this word gave:
//   - the member's public address, at any port: a NAT may give the member a new port, and a member with a fixed port
//     sends from others;
//   - its second line, the public address at which a server that relayed its latest probe saw it;
//   - an address on its LAN that it announced, and only when it is behind our own public address;
//   - our server and the member's, by address alone, since a server may relay or answer from another port.
// A server's road carries and keeps the member alive, but never moves it or makes it direct. A datagram by none of
// these roads changes nothing of the member and is not answered: anyone can write a member's name.
// A node that only a Hello made has no roads and a short life, which nothing lengthens: until the server's word on it
// comes, the word's IP carries for it as for a name without a node.

#include <algorithm>
#include <utility>

#include "CStunClient/CStunClient.h"
#include "base/Log.h"

namespace velto {
namespace {

/// How long the server's word on a member's address lets the member's datagrams in while it has no node: members met
/// before one side logged in again go on talking while they are introduced anew.
constexpr auto kWordLife = 10min;
/// An answer to a sender that nothing proves is at most this many times the size of the datagram that it answers, so
/// that nobody can make us send another more than they send us.
constexpr std::size_t kAnswerGrowth = 3;
/// How long an acknowledgement for a mapped port waits for the member's next datagram to show that its port is his,
/// and how many wait: a member acknowledges his first few frames within a round trip, as his own datagrams come.
constexpr auto kAckHeld = 3s;
constexpr std::size_t kMostAcksHeld = 8;

}  // namespace

/// For a datagram that is taken as the member's when it passes: his own voice shows the port that his NAT sends from.
CStunClient::Voice CStunClient::TakeVoice(StunNode& member, const ACE_INET_Addr& sender) {
    const Voice voice = VoiceOf(member, sender);
    if (voice == Voice::Own) NoteOwnPort(member, sender.get_port_number());
    return voice;
}

/// The acknowledgements held for that port were his; those for others were not.
void CStunClient::NoteOwnPort(StunNode& member, std::uint16_t port) {
    member.OwnPort = port;
    if (member.HeldAcks.empty()) return;
    const ACE_Time_Value now = platform::Now();
    const ACE_INET_Addr mapped = MakeEndpoint(member.PublicIp, member.MappedPort);
    for (const StunNode::HeldAck& held : std::exchange(member.HeldAcks, {})) {
        const auto age = Between(held.time, now);
        if (held.port == port && age >= 0us && age <= kAckHeld) socket_->AcknowledgeAt(mapped, held.sequence);
    }
}

CStunClient::Voice CStunClient::VoiceOf(const StunNode& member, const ACE_INET_Addr& sender) const {
    const Ipv4 ip = IpOf(sender);
    // External is one of the member's own roads, and on the frames' road it is the one that matches.
    if (IsMyServersIp(sender)) return Voice::Server;
    // A word that gave 0.0.0.0 gave no road.
    if (member.IsConfirmed() && !ip.IsZero() &&
        (ip == member.External || ip == member.PublicIp || ip == member.SecondLine)) {
        return Voice::Own;
    }
    if (member.LanIsOurs && std::ranges::any_of(member.LanAddresses, [ip](const auto& lan) { return IpOf(lan) == ip; }))
        return Voice::Own;
    if (const Ipv4 server = member.ServerIp(); !server.IsZero() && ip == server) return Voice::Server;
    return Voice::None;
}

/// The member may really have moved, to a new public address or a new server, and only our server can say where it
/// is now. A stranger who keeps naming it must not make us renew its node, its path choice and its key each time, so
/// we ask only after its roads have been silent for a while, and then not often.
void CStunClient::DoubtWhereMemberIs(StunNode& member) {
    // Only a Hello told of it, which anyone can send: as good as no node.
    if (!member.IsConfirmed()) return AskAboutNodeByHello(member.UserName, member.Internal);
    const std::chrono::milliseconds silence(settings_->heartBeatToPeersTxInterval);
    if (Elapsed(member.LastHeard) >= silence) AskDrawnAbout(member.UserName);
}

/// The pace belongs to the name, not to the node: the introduction that the question brings replaces the node, and a
/// stranger who goes on would otherwise be answered with a new introduction as soon as the new node fell silent.
/// What comes from our server's address draws from a share of its own: anyone can write that address. Names that the
/// server told of lately and members that we have a node for are those we are meeting or know, and draw from the
/// share of the known, which a flood under new names cannot take.
bool CStunClient::AskDrawnAbout(const std::string& user) {
    using Share = CQuestionDesk::Share;
    const StunNode* node = FindStunNodeByName(user);
    const bool known = RecentWordOn(user) != nullptr || (node != nullptr && node->IsConfirmed());
    const Share share = IsMyServersIp(Sender()) ? Share::Server : known ? Share::Known : Share::Members;
    return AskDrawn({user, IpOf(Sender()), share});
}

/// Offline there is nobody to ask, and a refusal would be logged for every datagram that a stranger chose to send.
bool CStunClient::AskDrawn(const CQuestionDesk::Drawn& question) {
    if (Status() != ONLINE_STATUS) return false;
    const std::string user(question.name);
    return questions_.AskDrawn(question, [&] { return SendIntroduceReq(user, Introduce::ByName); });
}

/// A server may answer from another port than the one that the server's word gave: the probe then names the same
/// server, and tells its port. Another server means that the member may have moved, which our server can confirm. We
/// ask once for each server named, or an answer that keeps the old server would have us ask again and again.
void CStunClient::DoubtMembersServer(StunNode& member, const ACE_INET_Addr& named) {
    const Ipv4 told = member.ServerIp();
    if (IpOf(named) == told) {
        member.RegSrvInfo = named;
        return;
    }
    if (!questions_.IsNewServerDoubt(member.UserName, IpOf(named))) return;
    const std::string user = member.UserName;
    if (AskDrawnAbout(user)) questions_.NoteServerDoubt(user, IpOf(named), told);
}

void CStunClient::HearServerOfWord(const std::string& user, Ipv4 server) {
    questions_.HearServerOfWord(user, server);
}

void CStunClient::ForgetOldQuestions() {
    questions_.ForgetOld();
}

/// After a login every member is introduced anew: nothing that we doubted or asked about a name before holds.
void CStunClient::ForgetWhatWasAsked() {
    questions_.ForgetNamesAsked();
}

/// Once and in one datagram, kept nowhere: the sender may never acknowledge, and slices would be kept for resending.
/// With a proof, the answer's acknowledgement shows that its receiver gets what we send to that address. Without, the
/// answer's number is drawn at random: the sender may be anyone, and must learn nothing of the numbers that we send to
/// others. False when nothing went.
bool CStunClient::AnswerUnproven(const ACE_INET_Addr& destination, CMessageBuilder& answer, Proof proof) {
    const auto body = static_cast<std::size_t>(answer.Body().length());
    // Its acknowledgement, and any answer before this one, count too.
    const std::size_t drawn = socket_->CurrentDrawn() + kFrameHeaderSize + body + 1;
    if (!answer.IsComplete() || body > kSliceSize || drawn > kAnswerGrowth * socket_->CurrentSize()) return false;
    if (proof == Proof::Carried) return SendProof(destination, answer);
    return socket_->SendWithDrawnNumber(answer.Body(), destination) == 0;
}

bool CStunClient::SendProof(const ACE_INET_Addr& destination, CMessageBuilder& answer) {
    const std::optional<int> number = questions_.ProofFor(destination);
    if (!number) {
        if (!std::exchange(proofFailureTold_, true))
            LogAlways("No proof can be numbered: no keyed hash could be made\n");
        return false;
    }
    if (socket_->SendProof(answer.Body(), destination, *number) != 0) return false;
    questions_.NoteProofSent(destination);
    return true;
}

/// Only an acknowledgement that no pending frame took may be a proof's, and a proof's is no member's.
void CStunClient::OnUnmatchedAck(const ACE_INET_Addr& sender, int sequence) {
    if (!questions_.TakeProof(sender, sequence)) TakeAckForMappedPort(sender, sequence);
}

/// Nobody who does not receive our frames can know their numbers, which the counter gives from a random start.
void CStunClient::OnMatchedAck(const ACE_INET_Addr& sender) {
    questions_.NoteHearsUs(IpOf(sender));
}

/// Only the server's word gives a member a long life: a node that only a Hello made keeps its own short one, whoever
/// relays for it.
void CStunClient::NoteHeard(StunNode& member, const ACE_Time_Value& now) {
    if (member.IsConfirmed()) return NoteHeardFromConfirmed(member, now);
    member.LastHeard = now;
}

/// Also for each of the member's own frames, which only a member that the server told of can send.
void CStunClient::NoteHeardFromConfirmed(StunNode& member, const ACE_Time_Value& now) {
    member.Life = settings_->maxLifeValue;
    member.LastHeard = now;
}

void CStunClient::RememberWord(const std::string& user, Ipv4 publicIp) {
    if (wordsOnMembers_.size() >= CQuestionDesk::kMostWordsKept && !wordsOnMembers_.contains(user)) return;
    wordsOnMembers_.insert_or_assign(user, WordOnMember{publicIp, platform::Now()});
}

void CStunClient::ForgetOldWords() {
    const ACE_Time_Value now = platform::Now();
    std::erase_if(wordsOnMembers_, [&](const auto& entry) { return Elapsed(entry.second.time, now) > kWordLife; });
}

const CStunClient::WordOnMember* CStunClient::RecentWordOn(std::string_view user) const {
    const auto word = wordsOnMembers_.find(user);
    return word != wordsOnMembers_.end() && Elapsed(word->second.time) <= kWordLife ? &word->second : nullptr;
}

/// A sender without a node: our server's relays, and a member that the server told of lately, at the address it gave.
bool CStunClient::MayCarryWithoutNode(std::string_view user, const ACE_INET_Addr& sender) const {
    if (IsMyServersIp(sender)) return true;
    const WordOnMember* word = RecentWordOn(user);
    return word != nullptr && !word->publicIp.IsZero() && word->publicIp == IpOf(sender);
}

/// A node that only a Hello made is worth no more than none: what the server's recent word carries without a node, it
/// still carries. Such a datagram is not the member's own road, so it confirms, moves and makes direct nothing.
bool CStunClient::WordCarriesDespiteHello(const StunNode& member, std::string_view user,
                                          const ACE_INET_Addr& sender) const {
    return !member.IsConfirmed() && MayCarryWithoutNode(user, sender);
}

/// The second line is where the server that relayed the member's latest probe saw it, unless that is its public
/// address. A line that the server no longer reports may be anyone's by now: a member still on it goes back to its
/// public address, and is reached through the server until it speaks from there. No send to it failed, so the front
/// end is not told so, and it neither asks for a new introduction nor counts towards moving our port.
void CStunClient::FollowSecondLine(StunNode& member, Ipv4 seenAt) {
    const Ipv4 gone = std::exchange(member.SecondLine, seenAt != member.PublicIp ? seenAt : Ipv4());
    if (gone.IsZero() || gone == member.SecondLine || member.External != gone) return;
    socket_->DropPendingFor(member.Address());
    MoveMember(member, MakeEndpoint(member.PublicIp, member.ExternalPort));
    member.MarkUntested();
}

/// A router may forward a fixed port to a member while his NAT sends from another, so the member acknowledges what we
/// send to the mapped port from there. Only the public address that the server gave for him may acknowledge for him,
/// from the port that his own datagrams last came from, and only what is pending at his mapped port: no other sender
/// stands for a member. One from another port waits a moment for his next datagram to show that port his.
void CStunClient::TakeAckForMappedPort(const ACE_INET_Addr& sender, int sequence) {
    const Ipv4 ip = IpOf(sender);
    if (myGroup_ == nullptr || ip.IsZero()) return;
    const std::uint16_t port = sender.get_port_number();
    for (const auto& [publicIp, member] : myGroup_->FindMappedAt(ip)) {
        const ACE_INET_Addr mapped = MakeEndpoint(ip, member->MappedPort);
        // Until his own datagrams have shown a port, none is his: when we first meet, his acknowledgements of our first
        // frames may come before them, and count from his public IP at any port.
        if (member->OwnPort != 0 && member->OwnPort != port) {
            if (socket_->AwaitsAcknowledgement(mapped, sequence, sequence)) HoldAck(*member, port, sequence);
            continue;
        }
        // Numbers are not reused among destinations, so at most one member's frame can be the one.
        if (socket_->AcknowledgeAt(mapped, sequence)) return;
    }
}

void CStunClient::HoldAck(StunNode& member, std::uint16_t port, int sequence) {
    auto& held = member.HeldAcks;
    if (held.size() >= kMostAcksHeld) held.erase(held.begin());
    held.push_back({port, sequence, platform::Now()});
}

/// A name is somebody's when the index server lists it, or when our server told of it lately. An introduction and a
/// contact request add their member to the list.
bool CStunClient::IsSomebodysName(std::string_view user) const {
    return RecentWordOn(user) != nullptr || listedNames_.contains(user);
}

/// One virtual address has one name: the name that it had before leaves the index.
void CStunClient::ListMember(const std::string& internal, const std::string& user) {
    auto [entry, added] = connectedMembers_.try_emplace(internal, user);
    if (!added) {
        if (entry->second == user) return;
        listedNames_.erase(listedNames_.find(entry->second));
        entry->second = user;
    }
    listedNames_.insert(user);
}

/// Anyone can send a datagram under any name, and each question costs our server an answer and us a place in the one
/// reliable queue to it, which our own messages share. So a name that is nobody's asks nothing while the index server
/// lists the members; without a list, every name may ask, as the question desk allows.
void CStunClient::AskAboutNameWithoutNode(const std::string& user) {
    if (Status() != ONLINE_STATUS || user.empty() || questions_.IsPending(user)) return;
    if (!connectedMembers_.empty() && !IsSomebodysName(user)) return;
    AskDrawnAbout(user);
}

/// Its Hellos usually come because the server has just told the member of us, upon our own frame's request by its
/// virtual address; the answer to that will tell of it.
void CStunClient::AskAboutNodeByHello(const std::string& user, Ipv4 internal) {
    if (!questions_.IsPending(internal.Text())) AskAboutNameWithoutNode(user);
}

}  // namespace velto
