#include "peers/CQuestionDesk.h"

#include <algorithm>
#include <limits>

namespace velto {
namespace {

/// An IP keeps its place in the line for a while after its last datagram, so that a member who speaks only now and
/// then, such as by his keep-alives, comes nearer his turn each time.
constexpr auto kPlaceKept = 30s;
/// An IP that asked this lately holds back those behind it. One that has gone quiet keeps its place, and those gone
/// quiet keep one question between them for the first of them who speaks again.
constexpr auto kStillAsking = 2s;
/// Only members are doubted; the bound is for a server that told of very many.
constexpr std::size_t kMostServersInDoubt = 4096;

constexpr std::size_t QuestionsOfAShareInAPause() {
    return static_cast<std::size_t>(CQuestionDesk::kSharedPerSecond * (CQuestionDesk::kNamePause / 1s) +
                                    CQuestionDesk::kSharedBurst);
}
/// Only names that a question went out for are kept, a minute each. The two shares bound those of others' datagrams
/// and of our server's, and the names that the server told of lately, which draw outside them, are at most the words
/// kept, and as many again that took the place of words grown old within the minute. So the table never fills.
constexpr std::size_t kMostNamesPaced = 2 * CQuestionDesk::kMostWordsKept + 2 * QuestionsOfAShareInAPause();

/// Whether a time lies in the past, and not longer ago than the age. A time in the future reads as long ago: the
/// clock was set back, and nothing that waited on it is to wait for an hour.
bool IsWithin(const ACE_Time_Value& time, const ACE_Time_Value& now, std::chrono::microseconds age) {
    const auto since = Between(time, now);
    return since >= 0us && since <= age;
}

std::int64_t Microseconds(const ACE_Time_Value& time) {
    return static_cast<std::int64_t>(time.sec()) * 1'000'000 + time.usec();
}

bool IsYoungerThan(const ACE_Time_Value& time, const ACE_Time_Value& now, std::chrono::microseconds age) {
    const auto since = Between(time, now);
    return since >= 0us && since < age;
}

}  // namespace

CQuestionDesk::CQuestionDesk(AcknowledgementTest awaitsAcknowledgement)
    : awaitsAcknowledgement_(std::move(awaitsAcknowledgement)), namesAsked_(kNamePause, kMostNamesPaced) {
    members_.time = platform::Now();
    server_.time = members_.time;
}

bool CQuestionDesk::AskDrawn(const Drawn& question, const Sender& send) {
    const ACE_Time_Value now = platform::Now();
    if (question.name.empty() || !namesAsked_.Allows(question.name, now)) return false;
    // The introduction is on its way: the question could not go, and costs nobody a turn.
    if (IsPending(question.name)) return false;
    if (!ShareAllows(question, now)) return false;

    if (!HasPlaceAwaiting(question)) {
        // Its turn is not lost: the next datagram from it comes first.
        if (question.share == Share::Members) JoinLine(question.by, now);
        return false;
    }
    const std::optional<QuestionFrames> sent = send();
    if (!sent) {
        // It had its turn, and the question was not one that we could send: nobody keeps a place by such questions.
        if (question.share == Share::Members) TakeTurn(question.by, now);
        return false;
    }
    namesAsked_.Note(std::string(question.name), now);
    TakeShare(question, now);
    awaiting_.push_back({*sent, question.share});
    return true;
}

bool CQuestionDesk::ShareAllows(const Drawn& question, const ACE_Time_Value& now) {
    switch (question.share) {
        case Share::Members:
            return MembersShareAllows(question.by, now);
        case Share::Server:
            return server_.Left(now) >= 1;
        case Share::None:
            return true;
    }
    return false;
}

/// The proven go first, in the order they came. Among each kind, the IPs that came before and still ask take the
/// questions left first, and those that have gone quiet keep one question between them for when they speak again;
/// one IP waits its turn after each.
bool CQuestionDesk::MembersShareAllows(Ipv4 by, const ACE_Time_Value& now) {
    const double left = members_.Left(now);
    provenLine_.Age(now);
    unprovenLine_.Age(now);
    const bool proven = IsProvenAt(by, now);
    if (const auto turn = turns_.find(by); turn != turns_.end() && IsYoungerThan(turn->second, now, kTurnOfOneIp)) {
        // One that proved itself and asks again while it waits its turn keeps its place, and so the question that
        // comes when the turn is over: many members may share its address.
        if (proven) {
            unprovenLine_.Leave(by);
            provenLine_.Join(by, now, nextPlace_++);
        }
        return false;
    }

    Line& own = proven ? provenLine_ : unprovenLine_;
    Line& other = proven ? unprovenLine_ : provenLine_;
    // One that comes back after a quiet while is the one that the question was kept for.
    const bool comesBack = own.IsQuiet(by) || other.IsQuiet(by);
    // One that proved itself while it waited goes on waiting among the proven, in its place.
    if (const auto place = other.Leave(by)) own.Join(by, now, *place);

    const auto most = static_cast<std::size_t>(left) + 1;
    const Line::Ahead ahead = own.Before(by, most);
    std::size_t kept = ahead.asking + (ahead.quiet && !comesBack ? 1 : 0);
    if (!proven) {
        const Line::Ahead first = provenLine_.Before(by, most);
        kept += first.asking + (first.quiet ? 1 : 0);
    }
    if (left >= static_cast<double>(kept + 1)) return true;
    own.Join(by, now, nextPlace_++);
    return false;
}

/// A share takes at most three of the four places, so that neither our server's datagrams nor others' keep the
/// other's questions waiting. While one that proved itself waits, the others leave the share's last place to it.
bool CQuestionDesk::HasPlaceAwaiting(const Drawn& question) {
    std::erase_if(awaiting_, [this](const Awaiting& asked) { return !awaitsAcknowledgement_(asked.frames); });
    if (awaiting_.size() >= kMostAwaitingAcknowledgement) return false;
    if (question.share == Share::None) return true;
    const auto taken = static_cast<std::size_t>(std::ranges::count(awaiting_, question.share, &Awaiting::share));
    const bool leavesOneToTheProven =
        question.share == Share::Members && !IsProven(question.by) && provenLine_.Before(question.by, 1).asking > 0;
    return taken + (leavesOneToTheProven ? 1 : 0) < kMostAwaitingOfAShare;
}

void CQuestionDesk::TakeShare(const Drawn& question, const ACE_Time_Value& now) {
    switch (question.share) {
        case Share::Members:
            members_.left -= 1;
            return TakeTurn(question.by, now);
        case Share::Server:
            server_.left -= 1;
            return;
        case Share::None:
            return;
    }
}

void CQuestionDesk::TakeTurn(Ipv4 by, const ACE_Time_Value& now) {
    turns_.insert_or_assign(by, now);
    provenLine_.Leave(by);
    unprovenLine_.Leave(by);
}

void CQuestionDesk::JoinLine(Ipv4 by, const ACE_Time_Value& now) {
    (IsProvenAt(by, now) ? provenLine_ : unprovenLine_).Join(by, now, nextPlace_++);
}

double CQuestionDesk::Bucket::Left(const ACE_Time_Value& now) {
    const double refill = std::chrono::duration<double>(Between(time, now)).count();
    time = now;
    // A clock that was set back refills nothing.
    left = std::min(kSharedBurst, left + std::max(refill, 0.0) * kSharedPerSecond);
    return left;
}

CQuestionDesk::Line::Ahead CQuestionDesk::Line::Before(Ipv4 by, std::size_t most) const {
    const auto self = waiting_.find(by);
    const std::uint64_t mine = self != waiting_.end() ? self->second.place : std::numeric_limits<std::uint64_t>::max();
    Ahead ahead;
    for (auto place = asking_.begin(); place != asking_.end() && place->first < mine && ahead.asking < most; ++place)
        ++ahead.asking;
    ahead.quiet = !quiet_.empty() && quiet_.begin()->first < mine;
    return ahead;
}

bool CQuestionDesk::Line::IsQuiet(Ipv4 by) const {
    const auto self = waiting_.find(by);
    return self != waiting_.end() && !self->second.asking;
}

void CQuestionDesk::Line::Join(Ipv4 by, const ACE_Time_Value& now, std::uint64_t place) {
    if (const auto self = waiting_.find(by); self != waiting_.end()) {
        place = self->second.place;
        Remove(self);
    } else if (waiting_.size() >= kMostInLine) {
        Remove(waiting_.find(At(heard_.begin()->second)));
    }
    waiting_.emplace(by, Waiting{place, now, true});
    asking_.emplace(place, by);
    heard_.emplace(Microseconds(now), place);
    askingHeard_.emplace(Microseconds(now), place);
}

std::optional<std::uint64_t> CQuestionDesk::Line::Leave(Ipv4 by) {
    const auto self = waiting_.find(by);
    if (self == waiting_.end()) return std::nullopt;
    const std::uint64_t place = self->second.place;
    Remove(self);
    return place;
}

void CQuestionDesk::Line::Age(const ACE_Time_Value& now) {
    const std::int64_t at = Microseconds(now);
    // Heard in the future is heard long ago.
    while (!heard_.empty() && heard_.rbegin()->first > at) Remove(waiting_.find(At(heard_.rbegin()->second)));
    const std::int64_t kept = at - std::chrono::microseconds(kPlaceKept).count();
    while (!heard_.empty() && heard_.begin()->first < kept) Remove(waiting_.find(At(heard_.begin()->second)));
    const std::int64_t asking = at - std::chrono::microseconds(kStillAsking).count();
    while (!askingHeard_.empty() && askingHeard_.begin()->first < asking) {
        const std::uint64_t place = askingHeard_.begin()->second;
        askingHeard_.erase(askingHeard_.begin());
        const Ipv4 by = asking_.extract(place).mapped();
        quiet_.emplace(place, by);
        waiting_.at(by).asking = false;
    }
}

Ipv4 CQuestionDesk::Line::At(std::uint64_t place) const {
    const auto asking = asking_.find(place);
    return asking != asking_.end() ? asking->second : quiet_.at(place);
}

void CQuestionDesk::Line::Remove(std::map<Ipv4, Waiting>::iterator entry) {
    const Waiting& waiting = entry->second;
    const Heard heard{Microseconds(waiting.lastAsked), waiting.place};
    heard_.erase(heard);
    if (waiting.asking) {
        askingHeard_.erase(heard);
        asking_.erase(waiting.place);
    } else {
        quiet_.erase(waiting.place);
    }
    waiting_.erase(entry);
}

bool CQuestionDesk::MayIntroduce(std::string_view target, bool byName, const std::function<bool()>& needsNoRoom) const {
    if (IsPending(target)) return false;
    // Strangers choose names only, so names get half of the room and cannot keep this host's own frames from asking,
    // nor the members that the server or the index server told of.
    const std::size_t room = byName ? kMostPendingIntroductions / 2 : kMostPendingIntroductions;
    return pendingIntroductions_.size() < room || (byName && needsNoRoom());
}

/// Until the purge after its pause. One asked for in the future was asked for long ago.
bool CQuestionDesk::IsPending(std::string_view target) const {
    const auto pending = pendingIntroductions_.find(target);
    return pending != pendingIntroductions_.end() && Between(pending->second, platform::Now()) >= 0us;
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
    if (ownInfoAsked_ && IsYoungerThan(*ownInfoAsked_, now, kOwnInfoPause)) return false;
    ownInfoAsked_ = now;
    return true;
}

/// A full table drops the oldest: a proof is worth its place only while an answer can still come.
void CQuestionDesk::NoteProofSent(int number, const ACE_INET_Addr& to) {
    const ACE_Time_Value now = platform::Now();
    ForgetOldProofs(now);
    if (const auto known = proofsAwaited_.find(number); known != proofsAwaited_.end()) {
        proofOrder_.erase(known->second.order);
        proofsAwaited_.erase(known);
    }
    if (proofsAwaited_.size() >= kMostProofsAwaited) {
        proofsAwaited_.erase(proofOrder_.begin()->second);
        proofOrder_.erase(proofOrder_.begin());
    }
    const std::uint64_t order = nextProof_++;
    proofsAwaited_.emplace(number, Proof{to, now, order});
    proofOrder_.emplace(order, number);
}

/// An acknowledgement from elsewhere leaves the proof for the one that it went to. A full table turns away new IPs,
/// never those already proven: only a host that really receives our answers can be in it.
bool CQuestionDesk::TakeProof(const ACE_INET_Addr& from, int number) {
    const auto proof = proofsAwaited_.find(number);
    if (proof == proofsAwaited_.end() || proof->second.to != from) return false;
    const ACE_Time_Value now = platform::Now();
    const bool inTime = IsWithin(proof->second.sent, now, kProofWait);
    proofOrder_.erase(proof->second.order);
    proofsAwaited_.erase(proof);
    if (!inTime) return false;

    const Ipv4 ip = IpOf(from);
    if (const auto known = proven_.find(ip); known != proven_.end()) {
        known->second = now;
        return true;
    }
    if (proven_.size() >= kMostProven) ForgetOldProven(now);
    if (proven_.size() >= kMostProven) return false;
    proven_.emplace(ip, now);
    return true;
}

bool CQuestionDesk::IsProven(Ipv4 ip) const {
    return IsProvenAt(ip, platform::Now());
}

bool CQuestionDesk::IsProvenAt(Ipv4 ip, const ACE_Time_Value& now) const {
    const auto proven = proven_.find(ip);
    return proven != proven_.end() && IsWithin(proven->second, now, kProvenLife);
}

/// They went in the order of their times, but for a clock that was set back, whose proofs go first.
void CQuestionDesk::ForgetOldProofs(const ACE_Time_Value& now) {
    while (!proofOrder_.empty()) {
        const auto oldest = proofsAwaited_.find(proofOrder_.begin()->second);
        if (IsWithin(oldest->second.sent, now, kProofWait)) return;
        proofsAwaited_.erase(oldest);
        proofOrder_.erase(proofOrder_.begin());
    }
}

void CQuestionDesk::ForgetOld() {
    const ACE_Time_Value now = platform::Now();
    std::erase_if(pendingIntroductions_,
                  [&](const auto& entry) { return Elapsed(entry.second, now) > kIntroductionPause; });
    namesAsked_.ForgetOld(now);
    std::erase_if(turns_, [&](const auto& turn) { return !IsYoungerThan(turn.second, now, kTurnOfOneIp); });
    provenLine_.Age(now);
    unprovenLine_.Age(now);
    ForgetOldProofs(now);
    ForgetOldProven(now);
}

void CQuestionDesk::ForgetOldProven(const ACE_Time_Value& now) {
    std::erase_if(proven_, [&](const auto& entry) { return !IsWithin(entry.second, now, kProvenLife); });
}

void CQuestionDesk::ForgetNamesAsked() {
    namesAsked_.Clear();
    serversInDoubt_.clear();
}

}  // namespace velto
