#include "peers/CQuestionDesk.h"

#include <algorithm>

namespace velto {
namespace {

/// Only names that a question went out for are kept, a minute each, so the share's rate and the server's word bound
/// them far below this.
constexpr std::size_t kMostNamesPaced = 4096;
/// An IP keeps its place in the line for a while after its last datagram, so that a member who speaks only now and
/// then, such as by his keep-alives, comes nearer his turn each time.
constexpr auto kPlaceKept = 30s;
/// Only an IP that asked this lately holds back those behind it: one that has gone quiet keeps its place without
/// keeping a question from anyone.
constexpr auto kStillAsking = 2s;
/// A sender can take a place for each IP that it sends from; past this many at once, new IPs find no place until old
/// ones leave it.
constexpr std::size_t kMostInLine = 4096;
/// How far along the line a question looks for those still asking before it, so that a line of IPs gone quiet costs
/// no more than this.
constexpr std::size_t kMostLookedAt = 64;
/// Only members are doubted; the bound is for a server that told of very many.
constexpr std::size_t kMostServersInDoubt = 4096;

}  // namespace

CQuestionDesk::CQuestionDesk(AcknowledgementTest awaitsAcknowledgement)
    : awaitsAcknowledgement_(std::move(awaitsAcknowledgement)), namesAsked_(kNamePause, kMostNamesPaced) {
    shared_.time = platform::Now();
}

bool CQuestionDesk::AskDrawn(const Drawn& question, const Sender& send) {
    const ACE_Time_Value now = platform::Now();
    if (question.name.empty() || !namesAsked_.Allows(question.name, now)) return false;
    if (question.shared && !ShareAllows(question.by, now)) return false;

    ForgetAcknowledged();
    if (awaiting_.size() >= kMostAwaitingAcknowledgement) {
        // Its turn is not lost: the next datagram from it comes first.
        if (question.shared) JoinLine(question.by, now);
        return false;
    }
    const std::optional<QuestionFrames> sent = send();
    if (!sent) {
        // It had its turn, and the question was not one that we could send: nobody keeps a place by such questions.
        if (question.shared) TakeTurn(question.by, now);
        return false;
    }
    namesAsked_.Note(std::string(question.name), now);
    if (question.shared) TakeShare(question.by, now);
    awaiting_.push_back(*sent);
    return true;
}

/// The IPs that came before and still ask take the questions left first, and those that have gone quiet keep one
/// question between them for when they speak again; one IP waits its turn after each.
bool CQuestionDesk::ShareAllows(Ipv4 by, const ACE_Time_Value& now) {
    if (const auto turn = turns_.find(by); turn != turns_.end()) {
        const auto since = Between(turn->second, now);
        // After the clock was set back, the turn comes at once.
        if (since >= 0us && since < kTurnOfOneIp) return false;
    }
    const double left = SharedLeft(now);
    const auto self = waiting_.find(by);
    // One that comes back after a quiet while is the one that the question was kept for.
    const bool comesBack = self != waiting_.end() && !IsAsking(self->second, now);
    std::size_t asking = 0;
    bool quietAhead = false;
    const auto kept = [&] { return static_cast<double>(asking + (quietAhead && !comesBack ? 1 : 0)); };
    std::size_t lookedAt = 0;
    for (auto place = line_.begin(); place != line_.end() && kept() < left && lookedAt++ < kMostLookedAt;) {
        if (self != waiting_.end() && place->first == self->second.place) break;
        const auto other = waiting_.find(place->second);
        if (IsStale(other->second, now)) {
            waiting_.erase(other);
            place = line_.erase(place);
            continue;
        }
        if (IsAsking(other->second, now)) {
            ++asking;
        } else {
            quietAhead = true;
        }
        ++place;
    }
    if (left >= kept() + 1) return true;
    JoinLine(by, now);
    return false;
}

bool CQuestionDesk::IsAsking(const Waiting& waiting, const ACE_Time_Value& now) {
    return Between(waiting.lastAsked, now) <= kStillAsking;
}

void CQuestionDesk::TakeShare(Ipv4 by, const ACE_Time_Value& now) {
    shared_.left -= 1;
    TakeTurn(by, now);
}

void CQuestionDesk::TakeTurn(Ipv4 by, const ACE_Time_Value& now) {
    turns_.insert_or_assign(by, now);
    if (const auto self = waiting_.find(by); self != waiting_.end()) {
        line_.erase(self->second.place);
        waiting_.erase(self);
    }
}

/// A bucket that refills at a steady rate.
double CQuestionDesk::SharedLeft(const ACE_Time_Value& now) {
    const double refill = std::chrono::duration<double>(Between(shared_.time, now)).count();
    shared_.time = now;
    // A clock that was set back refills nothing.
    shared_.left = std::min(kSharedBurst, shared_.left + std::max(refill, 0.0) * kSharedPerSecond);
    return shared_.left;
}

void CQuestionDesk::JoinLine(Ipv4 by, const ACE_Time_Value& now) {
    if (const auto self = waiting_.find(by); self != waiting_.end()) {
        self->second.lastAsked = now;
    } else if (waiting_.size() < kMostInLine) {
        const std::uint64_t place = nextPlace_++;
        waiting_.emplace(by, Waiting{place, now});
        line_.emplace(place, by);
    }
}

bool CQuestionDesk::IsStale(const Waiting& waiting, const ACE_Time_Value& now) const {
    return Between(waiting.lastAsked, now) > kPlaceKept;
}

void CQuestionDesk::ForgetAcknowledged() {
    std::erase_if(awaiting_, [this](const QuestionFrames& frames) { return !awaitsAcknowledgement_(frames); });
}

bool CQuestionDesk::MayIntroduce(std::string_view target, bool byName, const std::function<bool()>& needsNoRoom) const {
    if (pendingIntroductions_.contains(target)) return false;
    // Strangers choose names only, so names get half of the room and cannot keep this host's own frames from asking,
    // nor the members that the server or the index server told of.
    const std::size_t room = byName ? kMostPendingIntroductions / 2 : kMostPendingIntroductions;
    return pendingIntroductions_.size() < room || (byName && needsNoRoom());
}

void CQuestionDesk::NoteIntroductionAsked(const std::string& target) {
    pendingIntroductions_.insert_or_assign(target, platform::Now());
}

bool CQuestionDesk::IsNewServerDoubt(std::string_view user, Ipv4 named) const {
    const auto doubt = serversInDoubt_.find(user);
    return doubt != serversInDoubt_.end() ? doubt->second.asked != named : serversInDoubt_.size() < kMostServersInDoubt;
}

void CQuestionDesk::NoteServerDoubt(const std::string& user, Ipv4 named, Ipv4 told) {
    serversInDoubt_.insert_or_assign(user, ServerInDoubt{named, told});
}

void CQuestionDesk::HearServerOfWord(std::string_view user, Ipv4 server) {
    const auto doubt = serversInDoubt_.find(user);
    if (doubt != serversInDoubt_.end() && doubt->second.told != server) serversInDoubt_.erase(doubt);
}

bool CQuestionDesk::TakeOwnInfoTurn() {
    const ACE_Time_Value now = platform::Now();
    if (ownInfoAsked_) {
        const auto since = Between(*ownInfoAsked_, now);
        // After the clock was set back, the next request may go at once.
        if (since >= 0us && since < kOwnInfoPause) return false;
    }
    ownInfoAsked_ = now;
    return true;
}

void CQuestionDesk::ForgetOld() {
    const ACE_Time_Value now = platform::Now();
    std::erase_if(pendingIntroductions_,
                  [&](const auto& entry) { return Elapsed(entry.second, now) > kIntroductionPause; });
    namesAsked_.ForgetOld(now);
    std::erase_if(turns_, [&](const auto& turn) { return Between(turn.second, now) >= kTurnOfOneIp; });
    for (auto place = line_.begin(); place != line_.end();) {
        const auto waiting = waiting_.find(place->second);
        if (IsStale(waiting->second, now)) {
            waiting_.erase(waiting);
            place = line_.erase(place);
        } else {
            ++place;
        }
    }
}

void CQuestionDesk::ForgetNamesAsked() {
    namesAsked_.Clear();
    serversInDoubt_.clear();
}

// ---- Proofs ----

namespace {

/// A member's socket acknowledges a reliable frame before anything else, within a round trip.
constexpr auto kProofLife = 5s;
/// Answers to unproven senders are bounded by what they send us; past this many awaiting acknowledgement, the
/// oldest, whose acknowledgement is the least likely to come, makes room.
constexpr std::size_t kMostProofsPending = 8192;
/// A member who reaches us directly proves himself again within his keep-alive or his path tests.
constexpr auto kProvenLife = 5min;
/// Past this many, new IPs are turned away and the proven keep their standing.
constexpr std::size_t kMostProven = 4096;

/// A time in the future is over, as after the clock was set back.
bool IsWithin(const ACE_Time_Value& since, const ACE_Time_Value& now, std::chrono::microseconds life) {
    const auto age = Between(since, now);
    return age >= 0us && age <= life;
}

}  // namespace

void CQuestionDesk::NoteProofSent(int number, const ACE_INET_Addr& to) {
    if (const auto same = proofs_.find(number); same != proofs_.end()) {
        proofsByAge_.erase(same->second.order);
        proofs_.erase(same);
    }
    if (proofs_.size() >= kMostProofsPending) DropOldestProof();
    const std::uint64_t order = nextProofOrder_++;
    proofs_.insert_or_assign(number, PendingProof{to, platform::Now(), order});
    proofsByAge_.emplace(order, number);
}

void CQuestionDesk::DropOldestProof() {
    if (proofsByAge_.empty()) return;
    proofs_.erase(proofsByAge_.begin()->second);
    proofsByAge_.erase(proofsByAge_.begin());
}

bool CQuestionDesk::TakeProof(const ACE_INET_Addr& from, int number) {
    const auto proof = proofs_.find(number);
    // A wrong sender takes nothing: he could otherwise spoil the proofs of others.
    if (proof == proofs_.end() || proof->second.to != from) return false;
    const ACE_Time_Value now = platform::Now();
    const bool fresh = IsWithin(proof->second.sent, now, kProofLife);
    proofsByAge_.erase(proof->second.order);
    proofs_.erase(proof);
    if (!fresh) return false;

    const Ipv4 ip = IpOf(from);
    if (!proven_.contains(ip) && proven_.size() >= kMostProven) ForgetExpiredProven(now);
    if (!proven_.contains(ip) && proven_.size() >= kMostProven) return true;
    proven_.insert_or_assign(ip, now);
    return true;
}

void CQuestionDesk::ForgetExpiredProven(const ACE_Time_Value& now) {
    std::erase_if(proven_, [&](const auto& entry) { return !IsWithin(entry.second, now, kProvenLife); });
}

bool CQuestionDesk::IsProven(Ipv4 ip) const {
    const auto entry = proven_.find(ip);
    return entry != proven_.end() && IsWithin(entry->second, platform::Now(), kProvenLife);
}

}  // namespace velto
