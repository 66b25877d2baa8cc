#include "peers/CQuestionDesk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <utility>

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
constexpr std::size_t kShares = 3;
/// A proof's number is a hash in all digits but the last, which holds its count: nine digits in all, below the
/// highest sequence number.
constexpr std::uint64_t kProofHashes = 99'999'999;

constexpr std::size_t QuestionsOfAShareInAPause() {
    return static_cast<std::size_t>(CQuestionDesk::kSharedPerSecond * (CQuestionDesk::kNamePause / 1s) +
                                    CQuestionDesk::kSharedBurst);
}
/// Only names that a question went out for are kept, a minute each until the purge after it, and every such question
/// takes from a share. So the table never fills.
constexpr std::size_t kMostNamesPaced = 2 * kShares * QuestionsOfAShareInAPause();

std::int64_t Microseconds(const ACE_Time_Value& time) {
    return static_cast<std::int64_t>(time.sec()) * 1'000'000 + time.usec();
}

/// Whether a time lies in the past, and not longer ago than the age. A time in the future reads as long ago: the
/// clock was set back, and nothing that waited on it is to wait for an hour.
bool IsWithin(std::int64_t time, std::int64_t now, std::chrono::microseconds age) {
    return time <= now && now - time <= age.count();
}

bool IsYoungerThan(const ACE_Time_Value& time, const ACE_Time_Value& now, std::chrono::microseconds age) {
    const auto since = Between(time, now);
    return since >= 0us && since < age;
}

std::uint64_t AddressKey(const ACE_INET_Addr& address) {
    return (static_cast<std::uint64_t>(IpOf(address).Value()) << 16) | address.get_port_number();
}

std::size_t Index(CQuestionDesk::Share share) {
    return static_cast<std::size_t>(share);
}

}  // namespace

CQuestionDesk::CQuestionDesk(AcknowledgementTest awaitsAcknowledgement)
    : awaitsAcknowledgement_(std::move(awaitsAcknowledgement)), namesAsked_(kNamePause, kMostNamesPaced) {
    const ACE_Time_Value now = platform::Now();
    members_.bucket.time = now;
    known_.bucket.time = now;
    server_.time = now;
    CountProofsIn(ProofPeriodAt(now));
}

bool CQuestionDesk::AskDrawn(const Drawn& question, const Sender& send) {
    const ACE_Time_Value now = platform::Now();
    if (question.name.empty() || (question.namePaced && !namesAsked_.Allows(question.name, now))) return false;
    // The introduction is on its way: the question could not go, and costs nobody a turn.
    if (IsPending(question.name)) return false;
    Age(now);
    if (!ShareAllows(question, now) || !HasPlaceAwaiting(question, now)) {
        Wait(question, now);
        return false;
    }
    const std::optional<QuestionFrames> sent = send();
    if (!sent) {
        // Nobody keeps a place ahead of others by questions that cannot go, nor spends the share by them.
        if (Turns* turns = TurnsOf(question.share)) turns->Leave(question.by);
        return false;
    }
    if (question.namePaced) namesAsked_.Note(std::string(question.name), now);
    TakeShare(question, now);
    awaiting_.push_back({*sent, question.share});
    return true;
}

/// Everything that time changes, before anything is judged.
void CQuestionDesk::Age(const ACE_Time_Value& now) {
    for (Turns* turns : {&members_, &known_}) {
        turns->bucket.Refill(now);
        // Only a question that went stamps a turn, so the share's rate and burst bound those kept.
        std::erase_if(turns->last, [&](const auto& turn) { return !IsYoungerThan(turn.second, now, kTurnOfOneIp); });
        turns->proven.Age(now);
        turns->unproven.Age(now);
    }
    server_.Refill(now);
    std::erase_if(awaiting_, [this](const Awaiting& asked) { return !awaitsAcknowledgement_(asked.frames); });
}

/// The shares whose questions the IPs take in turn; our server's has one IP.
const CQuestionDesk::Turns* CQuestionDesk::TurnsOf(Share share) const {
    switch (share) {
        case Share::Members:
            return &members_;
        case Share::Known:
            return &known_;
        case Share::Server:
            return nullptr;
    }
    return nullptr;
}

CQuestionDesk::Turns* CQuestionDesk::TurnsOf(Share share) {
    return const_cast<Turns*>(std::as_const(*this).TurnsOf(share));
}

bool CQuestionDesk::ShareAllows(const Drawn& question, const ACE_Time_Value& now) const {
    const Turns* turns = TurnsOf(question.share);
    return turns != nullptr ? TurnAllows(*turns, question.by, now) : server_.left >= 1;
}

/// Among each kind, the IPs that came before and still ask take the questions left first, and those that have gone
/// quiet keep one question between them for when they speak again; one IP waits its turn after each.
bool CQuestionDesk::TurnAllows(const Turns& turns, Ipv4 by, const ACE_Time_Value& now) const {
    if (turns.IsInPause(by, now)) return false;
    const bool proven = IsProvenAt(by, now);
    const Line& own = proven ? turns.proven : turns.unproven;
    // One that comes back after a quiet while is the one that the question was kept for.
    const bool comesBack = turns.proven.IsQuiet(by) || turns.unproven.IsQuiet(by);
    const double left = turns.bucket.left;
    const auto most = static_cast<std::size_t>(left) + 1;
    const Line::Ahead ahead = own.Before(turns.PlaceOf(by), most);
    const Line::Ahead first = ProvenAhead(turns, by, now, most);
    const std::size_t kept = ahead.asking + (ahead.quiet && !comesBack ? 1 : 0) + first.asking + (first.quiet ? 1 : 0);
    return left >= static_cast<double>(kept + 1);
}

/// The proven go first, in the order they came: for one who has not proven itself, all who have and wait are ahead.
CQuestionDesk::Line::Ahead CQuestionDesk::ProvenAhead(const Turns& turns, Ipv4 by, const ACE_Time_Value& now,
                                                      std::size_t most) const {
    if (IsProvenAt(by, now)) return {};
    return turns.proven.Before(std::nullopt, most);
}

/// Each share keeps one of the places for itself while it holds none, so that neither our server's datagrams nor
/// others' keep another share's questions waiting. While one that proved itself waits, the others leave the share's
/// last place to it.
bool CQuestionDesk::HasPlaceAwaiting(const Drawn& question, const ACE_Time_Value& now) const {
    std::array<std::size_t, kShares> taken{};
    for (const Awaiting& asked : awaiting_) ++taken[Index(asked.share)];
    std::size_t keptForOthers = 0;
    for (std::size_t share = 0; share < kShares; ++share) {
        if (share != Index(question.share) && taken[share] == 0) ++keptForOthers;
    }
    const std::size_t free = kMostAwaitingAcknowledgement - std::min(awaiting_.size(), kMostAwaitingAcknowledgement);
    const std::size_t left = free > keptForOthers ? free - keptForOthers : 0;
    const Turns* turns = TurnsOf(question.share);
    const bool leavesOneToTheProven = turns != nullptr && ProvenAhead(*turns, question.by, now, 1).asking > 0;
    return left >= (leavesOneToTheProven ? 2U : 1U);
}

/// Its turn is not lost: the next datagram from it comes first. One that proved itself and asks again while it waits
/// its turn keeps its place too, and so the question that comes when the turn is over: many members may share its
/// address. One that proved itself while it waited goes on waiting among the proven, in its place.
void CQuestionDesk::Wait(const Drawn& question, const ACE_Time_Value& now) {
    Turns* turns = TurnsOf(question.share);
    if (turns == nullptr) return;
    const bool proven = IsProvenAt(question.by, now);
    if (!proven && turns->IsInPause(question.by, now)) return;
    Line& own = proven ? turns->proven : turns->unproven;
    Line& other = proven ? turns->unproven : turns->proven;
    const std::optional<std::uint64_t> place = other.Leave(question.by);
    own.Join(question.by, now, place.value_or(turns->nextPlace++));
}

void CQuestionDesk::TakeShare(const Drawn& question, const ACE_Time_Value& now) {
    if (Turns* turns = TurnsOf(question.share)) {
        turns->bucket.left -= 1;
        turns->last.insert_or_assign(question.by, now);
        turns->Leave(question.by);
        return;
    }
    server_.left -= 1;
}

bool CQuestionDesk::Turns::IsInPause(Ipv4 by, const ACE_Time_Value& now) const {
    const auto turn = last.find(by);
    return turn != last.end() && IsYoungerThan(turn->second, now, kTurnOfOneIp);
}

std::optional<std::uint64_t> CQuestionDesk::Turns::PlaceOf(Ipv4 by) const {
    if (auto place = proven.PlaceOf(by)) return place;
    return unproven.PlaceOf(by);
}

void CQuestionDesk::Turns::Leave(Ipv4 by) {
    proven.Leave(by);
    unproven.Leave(by);
}

void CQuestionDesk::Bucket::Refill(const ACE_Time_Value& now) {
    const double refill = std::chrono::duration<double>(Between(time, now)).count();
    time = now;
    // A clock that was set back refills nothing.
    left = std::min(kSharedBurst, left + std::max(refill, 0.0) * kSharedPerSecond);
}

CQuestionDesk::Line::Ahead CQuestionDesk::Line::Before(std::optional<std::uint64_t> place, std::size_t most) const {
    const std::uint64_t mine = place.value_or(std::numeric_limits<std::uint64_t>::max());
    Ahead ahead;
    for (auto entry = asking_.begin(); entry != asking_.end() && entry->first < mine && ahead.asking < most; ++entry)
        ++ahead.asking;
    ahead.quiet = !quiet_.empty() && quiet_.begin()->first < mine;
    return ahead;
}

std::optional<std::uint64_t> CQuestionDesk::Line::PlaceOf(Ipv4 by) const {
    const auto self = waiting_.find(by);
    if (self == waiting_.end()) return std::nullopt;
    return self->second.place;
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

/// Periods are counted on the clock, so that a clock set back gives an earlier period, in which no later proof counts.
std::int64_t CQuestionDesk::ProofPeriodAt(const ACE_Time_Value& now) const {
    const std::int64_t period = std::chrono::microseconds(kProofPeriod).count();
    const std::int64_t at = Microseconds(now);
    return at >= 0 ? at / period : (at - period + 1) / period;
}

/// The hash of the secret, the address, the period and the count; the count stands in the last digit, so that an
/// acknowledgement is checked by one hash for each period in which it may count.
std::optional<int> CQuestionDesk::ProofNumber(const ACE_INET_Addr& to, std::int64_t period, int count) const {
    std::array<std::uint8_t, sizeof(std::uint64_t) + sizeof period + 1> input{};
    const std::uint64_t address = AddressKey(to);
    std::memcpy(input.data(), &address, sizeof address);
    std::memcpy(input.data() + sizeof address, &period, sizeof period);
    input.back() = static_cast<std::uint8_t>(count);
    const std::optional<std::uint64_t> hash = proofKey_.Of(input);
    if (!hash) return std::nullopt;
    return static_cast<int>(*hash % kProofHashes * kProofCounts + static_cast<std::uint64_t>(count));
}

/// The counts of the period before stay for the acknowledgements that come late.
void CQuestionDesk::CountProofsIn(std::int64_t period) {
    if (period == proofs_.period) return;
    if (period == proofs_.period + 1) {
        lastProofs_ = std::move(proofs_);
    } else {
        lastProofs_ = {};
        lastProofs_.period = period - 1;
    }
    proofs_ = {};
    proofs_.period = period;
}

/// Two proofs to one address in one period have two numbers, for a receiver takes a number from one sender only once
/// in ten seconds. An address for which no count is kept, or whose counts ran out, repeats a number: no proof is lost
/// for it, and all that can count for one address at once are twice as many as the counts.
std::optional<int> CQuestionDesk::ProofFor(const ACE_INET_Addr& to) {
    const std::int64_t period = ProofPeriodAt(platform::Now());
    CountProofsIn(period);
    const auto counted = proofs_.counted.find(AddressKey(to));
    const int count = counted != proofs_.counted.end() ? std::min(counted->second.sent, kProofCounts - 1) : 0;
    return ProofNumber(to, period, count);
}

void CQuestionDesk::NoteProofSent(const ACE_INET_Addr& to) {
    CountProofsIn(ProofPeriodAt(platform::Now()));
    const std::uint64_t key = AddressKey(to);
    if (const auto counted = proofs_.counted.find(key); counted != proofs_.counted.end()) {
        counted->second.sent = std::min(counted->second.sent + 1, kProofCounts);
    } else if (proofs_.counted.size() < kMostProofCounts) {
        proofs_.counted.emplace(key, Counted{1, 0});
    } else {
        proofs_.uncounted = true;
    }
}

/// Only a count that went to the address can be acknowledged, and an address that has guessed wrong many times in a
/// period has no more guesses in it: a real receiver acknowledges what it got, and a forger who cannot see our proofs
/// would otherwise have all the time he likes to find one of the twenty numbers that count. An address without a count
/// has one number at most, and only while the table was full. Each acknowledgement costs two lookups and at most two
/// hashes.
bool CQuestionDesk::TakeProof(const ACE_INET_Addr& from, int number) {
    if (number < 0) return false;
    const ACE_Time_Value now = platform::Now();
    CountProofsIn(ProofPeriodAt(now));
    const std::uint64_t key = AddressKey(from);
    const int count = number % kProofCounts;
    for (ProofsOfAPeriod* proofs : {&proofs_, &lastProofs_}) {
        const auto counted = proofs->counted.find(key);
        if (counted == proofs->counted.end()) {
            if (proofs->uncounted && count == 0 && ProofNumber(from, proofs->period, 0) == number)
                return Prove(IpOf(from), now);
            continue;
        }
        Counted& sent = counted->second;
        if (sent.misses >= kMostGuessesOfAPeriod) continue;
        if (count < sent.sent && ProofNumber(from, proofs->period, count) == number) return Prove(IpOf(from), now);
        ++sent.misses;
    }
    return false;
}

void CQuestionDesk::NoteHearsUs(Ipv4 ip) {
    Prove(ip, platform::Now());
}

/// A full table makes room by the standings that have run out, oldest first, and then turns away new IPs, never those
/// already proven: only a host that really receives what we send can be in it. Each step is a logarithm of its size.
bool CQuestionDesk::Prove(Ipv4 ip, const ACE_Time_Value& now) {
    const std::int64_t at = Microseconds(now);
    if (const auto known = proven_.find(ip); known != proven_.end()) {
        provenByTime_.erase({known->second, ip});
        known->second = at;
        provenByTime_.emplace(at, ip);
        return true;
    }
    if (proven_.size() >= kMostProven) ForgetOldProven(now);
    if (proven_.size() >= kMostProven) return false;
    proven_.emplace(ip, at);
    provenByTime_.emplace(at, ip);
    return true;
}

bool CQuestionDesk::IsProven(Ipv4 ip) const {
    return IsProvenAt(ip, platform::Now());
}

bool CQuestionDesk::IsProvenAt(Ipv4 ip, const ACE_Time_Value& now) const {
    const auto proven = proven_.find(ip);
    return proven != proven_.end() && IsWithin(proven->second, Microseconds(now), kProvenLife);
}

/// Those proven in the future stand at the end of the times, those whose standing ran out at the start.
void CQuestionDesk::ForgetOldProven(const ACE_Time_Value& now) {
    const std::int64_t at = Microseconds(now);
    const auto forget = [this](auto entry) {
        proven_.erase(entry->second);
        return provenByTime_.erase(entry);
    };
    while (!provenByTime_.empty() && provenByTime_.rbegin()->first > at) forget(std::prev(provenByTime_.end()));
    const std::int64_t oldest = at - std::chrono::microseconds(kProvenLife).count();
    while (!provenByTime_.empty() && provenByTime_.begin()->first < oldest) forget(provenByTime_.begin());
}

void CQuestionDesk::ForgetOld() {
    const ACE_Time_Value now = platform::Now();
    std::erase_if(pendingIntroductions_,
                  [&](const auto& entry) { return Elapsed(entry.second, now) > kIntroductionPause; });
    namesAsked_.ForgetOld(now);
    for (Turns* turns : {&members_, &known_}) {
        turns->proven.Age(now);
        turns->unproven.Age(now);
    }
    CountProofsIn(ProofPeriodAt(now));
    ForgetOldProven(now);
}

void CQuestionDesk::ForgetNamesAsked() {
    namesAsked_.Clear();
    serversInDoubt_.clear();
}

std::size_t CQuestionDesk::TurnsKept() const {
    return members_.last.size() + known_.last.size();
}

}  // namespace velto
