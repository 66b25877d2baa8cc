// Agreeing on a key with a member. The member with the greater name leads:
//
//   leader -> other   offer          p, g, the leader's key
//   other  -> leader  reply          p, g, the other's key, the leader's key     the other is ready
//   leader -> other   confirmation   p, g, the leader's key, the other's key     the leader is ready
//
// A message without numbers asks the leader for an offer. An offer may also come with the introduction.

#include "CStunClient/CStunClient.h"
#include "base/CStringTokenizer.h"
#include "base/Log.h"
#include "base/Text.h"

namespace velto {
namespace {

constexpr std::string_view kEncrypt = "encrypt";
constexpr std::string_view kKeySize = "128";

/// The numbers that follow "encrypt" in an introduction; nothing when the member does not ask for encryption.
std::optional<KeyTexts> ParseCryptParameters(const char* parameters) {
    if (!std::string_view(OrEmpty(parameters)).starts_with(kEncrypt)) return std::nullopt;
    CStringTokenizer parts(parameters, ':');
    parts.NextToken();
    return KeyTexts{OrEmpty(parts.NextToken()), OrEmpty(parts.NextToken()), OrEmpty(parts.NextToken()),
                    OrEmpty(parts.NextToken())};
}

std::optional<CCryptogram> CryptogramOf(const StunNode* member) {
    return member != nullptr ? member->Crypt : std::nullopt;
}

bool IsAgreed(const std::optional<CCryptogram>& crypt, const KeyTexts& theirs) {
    return crypt && crypt->IsReady() && theirs.IsComplete() && crypt->Texts() == theirs.Mirrored();
}

bool IsOffer(const KeyTexts& theirs) {
    return theirs.HasOffer() && theirs.peerKey.empty();
}

/// The numbers to offer. A cryptogram whose offer is still open is kept, so that crossed offers are the same offer.
KeyTexts PrepareOffer(std::optional<CCryptogram>& crypt) {
    if (!crypt || crypt->IsReady() || !crypt->Texts().HasOffer()) crypt.emplace(CCryptogram::KeyPair::Now);
    KeyTexts offer = crypt->Texts();
    return offer.HasOffer() ? offer : KeyTexts();
}

/// A ready cryptogram for the leader's offer; nothing when its numbers are unsound.
std::optional<CCryptogram> AcceptOffer(const KeyTexts& theirs) {
    CCryptogram crypt(CCryptogram::KeyPair::Later);
    if (crypt.setEncryptParameters(theirs.p, theirs.g, theirs.ownKey) != 1) return std::nullopt;
    return crypt;
}

/// Our numbers, with the member's key worded as the member did.
KeyTexts EchoingTheirKey(const CCryptogram& crypt, const KeyTexts& theirs) {
    KeyTexts mine = crypt.Texts();
    mine.peerKey = theirs.ownKey;
    LogDebug("CryptDbg CryptPara: %s %s %s %s\n", mine.p.c_str(), mine.g.c_str(), mine.ownKey.c_str(),
             mine.peerKey.c_str());
    return mine;
}

/// Peers compare the addresses' bytes as a little-endian number: the last octet counts most.
bool OffersInContactAck(Ipv4 mine, Ipv4 theirs) {
    return __builtin_bswap32(ntohl(mine.Value())) > __builtin_bswap32(ntohl(theirs.Value()));
}

}  // namespace

bool CStunClient::LeadsAgreementWith(std::string_view user) const {
    return settings_->username > user;
}

CMessageBuilder CStunClient::CryptParaMessage(std::string_view user, const KeyTexts& numbers) const {
    CMessageBuilder message("CryptPara",
                            {settings_->groupname, settings_->username, user, virtualAddress_.IPText(), kKeySize});
    for (const std::string& number : numbers.InWireOrder()) message.AddField(number);
    return message;
}

void CStunClient::SendCryptPara(const StunNode& member, const KeyTexts& numbers) {
    CMessageBuilder message = CryptParaMessage(member.UserName, numbers);
    if (member.IsDirect()) {
        SendTo(member.Address(), message, FrameType::Reliable);
    } else {
        SendMsgToServer(message.Body(), FrameType::Reliable);
    }
}

std::optional<CCryptogram> CStunClient::AgreeAfterIntroduceAck(const Introduction& introduction) {
    const auto theirs = ParseCryptParameters(introduction.cryptParameters);
    if (!theirs) return std::nullopt;
    const std::string& user = introduction.member.name;
    auto crypt = CryptogramOf(FindStunNodeByName(user));
    if (IsAgreed(crypt, *theirs)) {
        LogDebug("CryptDbg The Crypt para is well, no crypt negotionation is required! in RxIntroduceAck\n");
        return crypt;
    }

    LogDebug("CryptDbg crypt negotioatio is launched\n");
    KeyTexts mine;
    if (LeadsAgreementWith(user)) {
        LogDebug("CryptDbg crypt negotioatio is launched and I am the boss, add the Init paras in RxIntroduceAck\n");
        mine = PrepareOffer(crypt);
        if (mine.HasOffer()) {
            LogDebug("CryptDbg CryptPara: %s %s %s in RxIntroduceAck\n", mine.p.c_str(), mine.g.c_str(),
                     mine.ownKey.c_str());
        }
    } else if (IsOffer(*theirs)) {
        LogDebug("CryptDbg crypt negotioatio is launched and Peer is the boss, add the Init paras in RxIntroduceAck\n");
        if (const auto accepted = AcceptOffer(*theirs)) {
            crypt = accepted;
            mine = accepted->Texts();
            LogDebug("CryptDbg CryptPara: %s %s %s %s in RxIntroduceAck\n", mine.p.c_str(), mine.g.c_str(),
                     mine.ownKey.c_str(), mine.peerKey.c_str());
        } else {
            LogDebug("CryptDbg Error in setEncryptParameters in RxIntroduceAck\n");
        }
    }
    SendMsgToServer(CryptParaMessage(user, mine).Body(), FrameType::Reliable);
    return crypt;
}

std::optional<CCryptogram> CStunClient::AgreeInContactAck(const Introduction& introduction, std::string& parameters) {
    const auto theirs = ParseCryptParameters(introduction.cryptParameters);
    if (settings_->enable_encrypt == 0 || !theirs) {
        parameters = "nocrypt";
        return std::nullopt;
    }
    auto crypt = CryptogramOf(FindStunNodeByName(introduction.member.name));
    if (crypt && crypt->IsReady() && theirs->IsComplete()) {
        LogDebug("CryptDbg There is Crypt para already in SendContactAckNak\n");
    }

    KeyTexts mine;
    if (IsAgreed(crypt, *theirs)) {
        LogDebug("CryptDbg The Crypt para is well, no crypt negotionation is required! in SendContactAckNak\n");
        mine = theirs->Mirrored();
    } else if (OffersInContactAck(virtualAddress_.IP(), introduction.member.internal)) {
        LogDebug("CryptDbg  I am the boss, launch the crypt paras negotioation in SendContactAckNak\n");
        mine = PrepareOffer(crypt);
    }
    parameters = kEncrypt;
    for (const std::string& number : mine.InWireOrder()) parameters += ':' + number;
    return crypt;
}

void CStunClient::RxCryptParaMsg(const char* sender, const char* senderIp, const char* receiver, const char* keySize,
                                 CMessageParser& numbers) {
    LogDebug("CryptDbg This is in RxCryptParaMsg from: %s:%s to %s\n", sender, senderIp, receiver);
    StunNode* member = FindStunNodeByName(sender);
    if (member == nullptr) return;
    // Whoever could change the key could read the frames, or stop them.
    if (TakeVoice(*member, Sender()) == Voice::None) return DoubtWhereMemberIs(*member);
    NoteHeard(*member);
    if (!member->Crypt || keySize != kKeySize) return;

    const KeyTexts theirs{OrEmpty(numbers.NextField()), OrEmpty(numbers.NextField()), OrEmpty(numbers.NextField()),
                          OrEmpty(numbers.NextField())};
    const KeyTexts mine = member->Crypt->Texts();
    LogDebug("CryptDbg peer's crypt paras: %s:%s:%s:%s   my crypt paras: %s:%s:%s:%s in RxCryptParaMsg\n",
             theirs.p.c_str(), theirs.g.c_str(), theirs.ownKey.c_str(), theirs.peerKey.c_str(), mine.p.c_str(),
             mine.g.c_str(), mine.peerKey.c_str(), mine.ownKey.c_str());
    if (IsAgreed(member->Crypt, theirs)) {
        LogDebug("CryptDbg  crypt paras negotioation succeed: %s %s %s %s in RxCryptParaMsg\n", theirs.p.c_str(),
                 theirs.g.c_str(), theirs.ownKey.c_str(), theirs.peerKey.c_str());
        return;
    }

    LogDebug("CryptDbg the crypt paras is not the same! in RxCryptParaMsg\n");
    if (!LeadsAgreementWith(sender)) {
        if (IsOffer(theirs)) AnswerOffer(*member, senderIp, theirs);
    } else if (theirs.p.empty()) {
        OfferKey(*member, senderIp);
    } else if (theirs.IsComplete() && theirs.p == mine.p && theirs.g == mine.g && theirs.peerKey == mine.ownKey) {
        ConfirmKey(*member, senderIp, theirs);
    }
}

void CStunClient::OfferKey(StunNode& member, const char* memberIp) {
    LogDebug("CryptDbg Begin negotionation, send crypt request to: %s:%s\n", member.UserName.c_str(), memberIp);
    const KeyTexts offer = PrepareOffer(member.Crypt);
    LogDebug("CryptDbg CryptPara: %s %s %s\n", offer.p.c_str(), offer.g.c_str(), offer.ownKey.c_str());
    SendCryptPara(member, offer);
}

/// Takes the first reply to our offer.
void CStunClient::ConfirmKey(StunNode& member, const char* memberIp, const KeyTexts& theirs) {
    if (member.Crypt->IsReady()) return;
    LogDebug("CryptDbg End negotionation from: %s:%s\n", member.UserName.c_str(), memberIp);
    if (member.Crypt->setEncryptParameters({}, {}, theirs.ownKey) != 0) return;
    SendCryptPara(member, EchoingTheirKey(*member.Crypt, theirs));
}

/// An offer that comes again gets the same reply.
void CStunClient::AnswerOffer(StunNode& member, const char* memberIp, const KeyTexts& theirs) {
    LogDebug("CryptDbg Send crypt reply to: %s:%s\n", member.UserName.c_str(), memberIp);
    const KeyTexts mine = member.Crypt->Texts();
    if (!member.Crypt->IsReady() || theirs.p != mine.p || theirs.g != mine.g || theirs.ownKey != mine.peerKey) {
        const auto accepted = AcceptOffer(theirs);
        if (!accepted) {
            LogDebug("CryptDbg Error! in setEncryptParameters, the peer is boss\n");
            return;
        }
        member.Crypt = accepted;
    }
    SendCryptPara(member, EchoingTheirKey(*member.Crypt, theirs));
}

}  // namespace velto
