#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/Endpoint.h"
#include "base/Ipv4.h"
#include "base/KeyedHash.h"
#include "base/NamePace.h"
#include "base/Time.h"

namespace velto {

/// The frames that carried one question to the server, numbered first to last in the order they were sent.
struct QuestionFrames {
    ACE_INET_Addr server;
    int first = 0;
    int last = 0;
};

/// What we ask our server about other members, and may be made to ask by anyone.
///
/// Anyone can send us a datagram under any name and from any source address, and each question that it draws costs
/// our server an answer and takes a place in the one reliable queue to it, which our own heartbeats, requests and
/// acknowledgements share. So the desk holds every question that a received datagram draws to these rules:
///   - a name is asked about at most once a minute, whichever datagram draws it;
///   - every drawn question takes from one of three shares of a few a second each: others' datagrams under names
///     that nobody told us of, others' datagrams about the members that we know of, and our server's datagrams;
///   - in the first two, the IP addresses whose datagrams draw the questions take them in turn, each IP at most one a
///     second, and an IP that has shown lately that it receives what we send it goes ahead of every IP that has not:
///     a forger who writes other hosts' addresses never sees our answers;
///   - only a few drawn questions await the server's acknowledgement at once, and each share can always take one of
///     those places, whatever the others hold, so that our own messages never wait behind more.
/// A question that a rule holds back is not sent; the next datagram may draw it again. Only a question that went out
/// stamps its IP's turn, and one that could not go leaves the IP's place in the line. The pending introductions bound
/// every request for an introduction: our own frames', the front end's, the repairs' and the re-introduction after a
/// failed send pass them alone.
///
/// The proof that an IP hears us is the acknowledgement of a reliable frame that we sent it once, under a number that
/// a keyed hash gives for its address and the time: nobody who sees none of our traffic can guess it, nothing of it is
/// kept but a count, and so no flood of proofs can push one out. An acknowledgement of a frame that was pending at its
/// sender proves the sender as well, so that a member that we talk to stays proven.
///
/// The owner's lock guards it. Its time is the platform clock's, and every age in it reads a time in the future as
/// over.
class CQuestionDesk {
public:
    /// Whether the server has not yet acknowledged every frame of a question.
    using AcknowledgementTest = std::function<bool(const QuestionFrames&)>;
    /// Sends a question; nothing when it did not go.
    using Sender = std::function<std::optional<QuestionFrames>()>;

    /// Whose share a drawn question takes.
    enum class Share {
        /// Others' datagrams under names that the server has not told of lately.
        Members,
        /// Our server's datagrams: its relays, and whatever claims to come from it.
        Server,
        /// Others' datagrams about the members that we know of: names that the server told of lately, members that we
        /// have a node for, and the keys that their frames show lost.
        Known,
    };

    /// A question that a received datagram draws.
    struct Drawn {
        std::string_view name;
        /// Whose datagram drew it.
        Ipv4 by;
        Share share = Share::Members;
        /// A request for new keys keeps to the pace of the pending introductions alone, as a repair must.
        bool namePaced = true;
    };

    static constexpr auto kNamePause = 60s;
    static constexpr double kSharedPerSecond = 3;
    static constexpr double kSharedBurst = 3;
    static constexpr auto kTurnOfOneIp = 1s;
    /// Of these, each share keeps one for itself while it holds none, so that one share takes two at most.
    static constexpr std::size_t kMostAwaitingAcknowledgement = 4;
    static constexpr auto kOwnInfoPause = 1s;
    /// A target is not asked for again until the next purge after this time.
    static constexpr auto kIntroductionPause = 10000ms;
    /// Of these, names that nobody vouches for get half.
    static constexpr std::size_t kMostPendingIntroductions = 2048;
    /// The names that the server told of lately, whose questions take from the share of the known.
    static constexpr std::size_t kMostWordsKept = 4096;
    /// A proof counts in the period in which it went and in the next: a member acknowledges at once.
    static constexpr auto kProofPeriod = 4s;
    /// The proofs to one address in one period are counted in the number's last digit; past the last count, the
    /// number repeats.
    static constexpr int kProofCounts = 10;
    /// The addresses whose proofs are counted in one period. For others, the number of the first count repeats.
    static constexpr std::size_t kMostProofCounts = 4096;
    /// The acknowledgements that may miss the proofs to one address in one period before its others are not checked.
    static constexpr int kMostGuessesOfAPeriod = 64;
    /// An IP stays proven this long after its last proof or its last acknowledgement of one of our pending frames.
    static constexpr auto kProvenLife = 5min;
    static constexpr std::size_t kMostProven = 4096;

    explicit CQuestionDesk(AcknowledgementTest awaitsAcknowledgement);

    /// Sends the question through `send` when every rule allows, and stamps it when it went. True when it went.
    bool AskDrawn(const Drawn& question, const Sender& send);

    /// Whether an introduction for the target may be asked for now: it is not pending, and there is room for it.
    /// `needsNoRoom` tells whether the target is somebody's, which a full table still lets in; it is asked only when
    /// the table is full.
    bool MayIntroduce(std::string_view target, bool byName, const std::function<bool()>& needsNoRoom) const;
    bool IsPending(std::string_view target) const;
    void NoteIntroductionAsked(const std::string& target);

    /// A probe named another server for the member than the server's word did. True when that server was not yet
    /// doubted, and there is room to remember it.
    bool IsNewServerDoubt(std::string_view user, Ipv4 named) const;
    void NoteServerDoubt(const std::string& user, Ipv4 named, Ipv4 told);
    /// An introduction that names another server than the one we doubted lets the probes raise a doubt anew.
    void HearServerOfWord(std::string_view user, Ipv4 server);

    /// Our own information, which the server has not given yet: true when it may be asked for now, and then it counts
    /// as asked.
    bool TakeOwnInfoTurn();

    /// The number of the next proof to `to`, an answer to an unproven sender sent once as a reliable frame. Nothing
    /// when no keyed hash could be made. It counts only once `NoteProofSent` says that it went.
    std::optional<int> ProofFor(const ACE_INET_Addr& to);
    void NoteProofSent(const ACE_INET_Addr& to);
    /// For an acknowledgement that matched nothing pending. True when it proved its sender's IP: its number is that of
    /// a proof that went to exactly that IP and port in this period or the last, the address has not guessed wrong too
    /// often in that period, and the table of the proven has room for it.
    bool TakeProof(const ACE_INET_Addr& from, int number);
    /// An acknowledgement that one of our pending frames was waiting for: its sender receives what we send it.
    void NoteHearsUs(Ipv4 ip);
    /// Whether the IP has proven lately that it receives what we send it.
    bool IsProven(Ipv4 ip) const;

    /// For the periodic purge.
    void ForgetOld();
    /// After a login every member is introduced anew: what was asked about names no longer holds. The shares, the
    /// turns and who is proven stay: the first two are the server's load, which a login does not lighten, and the last
    /// is what the senders showed. The frames of the questions that await acknowledgement are dropped by the login,
    /// and with them their places.
    void ForgetNamesAsked();

    /// The IPs whose turn is kept; the shares' rates bound them.
    std::size_t TurnsKept() const;

private:
    /// The IPs that found no question left, in the order they came. Each datagram costs a few steps of a logarithm of
    /// its length. A full line makes room by the place heard from longest ago.
    class Line {
    public:
        struct Ahead {
            std::size_t asking = 0;
            bool quiet = false;
        };

        /// Those before the place that still ask, counted up to `most`, and whether one that has gone quiet is before
        /// it. No place stands behind all.
        Ahead Before(std::optional<std::uint64_t> place, std::size_t most) const;
        std::optional<std::uint64_t> PlaceOf(Ipv4 by) const;
        bool IsQuiet(Ipv4 by) const;
        /// Joins the line at the given place, or asks again in the place that it has.
        void Join(Ipv4 by, const ACE_Time_Value& now, std::uint64_t place);
        /// The place that the IP had, if it had one.
        std::optional<std::uint64_t> Leave(Ipv4 by);
        /// Those that have not asked for a while become quiet, and those quiet for long leave.
        void Age(const ACE_Time_Value& now);
        std::size_t Size() const { return waiting_.size(); }

        static constexpr std::size_t kMostInLine = 4096;

    private:
        struct Waiting {
            std::uint64_t place;
            ACE_Time_Value lastAsked;
            bool asking;
        };
        /// In microseconds of the clock, and the place: a time value would compare as the pointer that it converts to.
        using Heard = std::pair<std::int64_t, std::uint64_t>;

        Ipv4 At(std::uint64_t place) const;
        void Remove(std::map<Ipv4, Waiting>::iterator entry);

        std::map<Ipv4, Waiting> waiting_;
        /// By place, those still asking and those gone quiet.
        std::map<std::uint64_t, Ipv4> asking_;
        std::map<std::uint64_t, Ipv4> quiet_;
        /// By the time each was heard last: all, and those still asking.
        std::set<Heard> heard_;
        std::set<Heard> askingHeard_;
    };

    struct Bucket {
        double left = kSharedBurst;
        ACE_Time_Value time;

        /// Refills at a steady rate.
        void Refill(const ACE_Time_Value& now);
    };

    /// A share whose questions the IPs take in turn.
    struct Turns {
        Bucket bucket;
        /// When each IP last had its turn. Each question drops those whose turn is over before it is judged, so the
        /// share's rate bounds them.
        std::map<Ipv4, ACE_Time_Value> last;
        /// Those that have proven lately wait in a line of their own, ahead of the other.
        Line proven;
        Line unproven;
        /// Places are numbered across both lines, so that one who moves to the other keeps his.
        std::uint64_t nextPlace = 0;

        bool IsInPause(Ipv4 by, const ACE_Time_Value& now) const;
        std::optional<std::uint64_t> PlaceOf(Ipv4 by) const;
        void Leave(Ipv4 by);
    };

    struct Awaiting {
        QuestionFrames frames;
        Share share;
    };

    void Age(const ACE_Time_Value& now);
    const Turns* TurnsOf(Share share) const;
    Turns* TurnsOf(Share share);
    bool ShareAllows(const Drawn& question, const ACE_Time_Value& now) const;
    bool TurnAllows(const Turns& turns, Ipv4 by, const ACE_Time_Value& now) const;
    Line::Ahead ProvenAhead(const Turns& turns, Ipv4 by, const ACE_Time_Value& now, std::size_t most) const;
    bool HasPlaceAwaiting(const Drawn& question, const ACE_Time_Value& now) const;
    void Wait(const Drawn& question, const ACE_Time_Value& now);
    void TakeShare(const Drawn& question, const ACE_Time_Value& now);
    bool IsProvenAt(Ipv4 ip, const ACE_Time_Value& now) const;
    bool Prove(Ipv4 ip, const ACE_Time_Value& now);
    std::int64_t ProofPeriodAt(const ACE_Time_Value& now) const;
    std::optional<int> ProofNumber(const ACE_INET_Addr& to, std::int64_t period, int count) const;
    void CountProofsIn(std::int64_t period);
    void ForgetOldProven(const ACE_Time_Value& now);

    AcknowledgementTest awaitsAcknowledgement_;
    NamePace namesAsked_;
    Turns members_;
    Turns known_;
    Bucket server_;
    std::vector<Awaiting> awaiting_;
    std::map<std::string, ACE_Time_Value, std::less<>> pendingIntroductions_;
    struct ServerInDoubt {
        /// The server that a probe named and that we asked about.
        Ipv4 asked;
        /// The server that the server's word named when we asked.
        Ipv4 told;
    };
    std::map<std::string, ServerInDoubt, std::less<>> serversInDoubt_;
    std::optional<ACE_Time_Value> ownInfoAsked_;

    /// The secret of the proofs' numbers, drawn once.
    KeyedHash proofKey_;
    struct Counted {
        /// The counts that went.
        int sent = 0;
        /// The acknowledgements from the address that matched none of them.
        int misses = 0;
    };
    /// The proofs that went in one period, by address and port.
    struct ProofsOfAPeriod {
        std::int64_t period = 0;
        std::unordered_map<std::uint64_t, Counted> counted;
        /// Whether proofs went to addresses that found no room, whose number is that of the first count.
        bool uncounted = false;
    };
    ProofsOfAPeriod proofs_;
    ProofsOfAPeriod lastProofs_;
    /// When each IP last proved itself, in microseconds of the clock, and the same by time.
    std::map<Ipv4, std::int64_t> proven_;
    std::set<std::pair<std::int64_t, Ipv4>> provenByTime_;
};

}  // namespace velto
