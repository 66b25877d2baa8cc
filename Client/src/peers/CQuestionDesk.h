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
///   - questions about names that the server has not told of lately share a few a second for the whole client,
///     taken in turn by the IP addresses whose datagrams draw them, each IP at most one a second. An IP that has
///     shown lately that it receives what we send it goes ahead of every IP that has not: a forger who writes other
///     hosts' addresses never sees our answers;
///   - our server's own datagrams draw from a share of their own, so that whoever writes its address takes nothing
///     from the members';
///   - only a few drawn questions await the server's acknowledgement at once, and neither share takes all of those
///     places, so that our own messages never wait behind more.
/// A question that a rule holds back is not sent; the next datagram may draw it again. Only a question that went out
/// is stamped. The pending introductions bound every request for an introduction: our own frames', the front end's,
/// the repairs' and the re-introduction after a failed send pass them alone.
///
/// The proof that an IP hears us is the acknowledgement of a reliable frame that we sent it once, under a number that
/// nobody who sees none of our traffic can guess.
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
        /// Others' datagrams under names that the server told of lately: the members we are meeting.
        None,
    };

    /// A question that a received datagram draws.
    struct Drawn {
        std::string_view name;
        /// Whose datagram drew it.
        Ipv4 by;
        Share share = Share::Members;
    };

    static constexpr auto kNamePause = 60s;
    static constexpr double kSharedPerSecond = 3;
    static constexpr double kSharedBurst = 3;
    static constexpr auto kTurnOfOneIp = 1s;
    static constexpr std::size_t kMostAwaitingAcknowledgement = 4;
    /// Of those places, what one share may take.
    static constexpr std::size_t kMostAwaitingOfAShare = 3;
    static constexpr auto kOwnInfoPause = 1s;
    /// A target is not asked for again until the next purge after this time.
    static constexpr auto kIntroductionPause = 10000ms;
    /// Of these, names that nobody vouches for get half.
    static constexpr std::size_t kMostPendingIntroductions = 2048;
    /// The names that the server told of lately, which draw questions outside the shares.
    static constexpr std::size_t kMostWordsKept = 4096;
    /// A member acknowledges at once; a proof that waits longer is not worth its place.
    static constexpr auto kProofWait = 5s;
    /// An IP stays proven this long after its last proof. A member that reaches us directly proves itself again with
    /// each of its keep-alives.
    static constexpr auto kProvenLife = 5min;
    static constexpr std::size_t kMostProofsAwaited = 4096;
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

    /// A proof went out to `to` under `number`: an answer to an unproven sender, as a reliable frame sent once.
    void NoteProofSent(int number, const ACE_INET_Addr& to);
    /// For an acknowledgement that matched nothing pending. True when it proved its sender's IP: a proof of that number
    /// went to exactly that IP and port a few seconds ago at most, and it was not yet taken (each proof counts once).
    bool TakeProof(const ACE_INET_Addr& from, int number);
    /// Whether the IP has proven lately that it receives what we send it.
    bool IsProven(Ipv4 ip) const;

    /// For the periodic purge.
    void ForgetOld();
    /// After a login every member is introduced anew: what was asked about names no longer holds. The shares, the
    /// questions that await acknowledgement and who is proven stay: the first two are the server's load, which a login
    /// does not lighten, and the last is what the senders showed.
    void ForgetNamesAsked();

private:
    /// The IPs that found no question left, in the order they came. Each datagram costs a few steps of a logarithm of
    /// its length, however long it grows.
    class Line {
    public:
        struct Ahead {
            std::size_t asking = 0;
            bool quiet = false;
        };

        /// Those before the IP that still ask, counted up to `most`, and whether one that has gone quiet is before it.
        /// One that is not in the line stands behind all.
        Ahead Before(Ipv4 by, std::size_t most) const;
        bool IsQuiet(Ipv4 by) const;
        /// Joins the line at the given place, or asks again in the place that it has. A full line makes room by
        /// the place heard from longest ago.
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
        double Left(const ACE_Time_Value& now);
    };

    struct Awaiting {
        QuestionFrames frames;
        Share share;
    };

    bool ShareAllows(const Drawn& question, const ACE_Time_Value& now);
    bool MembersShareAllows(Ipv4 by, const ACE_Time_Value& now);
    bool HasPlaceAwaiting(const Drawn& question);
    void TakeShare(const Drawn& question, const ACE_Time_Value& now);
    void TakeTurn(Ipv4 by, const ACE_Time_Value& now);
    void JoinLine(Ipv4 by, const ACE_Time_Value& now);
    bool IsProvenAt(Ipv4 ip, const ACE_Time_Value& now) const;
    void ForgetOldProofs(const ACE_Time_Value& now);
    void ForgetOldProven(const ACE_Time_Value& now);

    AcknowledgementTest awaitsAcknowledgement_;
    NamePace namesAsked_;
    Bucket members_;
    Bucket server_;
    /// When each IP last had its turn; the purge drops those whose turn is over, so the share's rate bounds it.
    std::map<Ipv4, ACE_Time_Value> turns_;
    /// Those that have proven lately wait in a line of their own, ahead of the other.
    Line provenLine_;
    Line unprovenLine_;
    /// Places are numbered across both lines, so that one who moves to the other keeps his.
    std::uint64_t nextPlace_ = 0;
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

    struct Proof {
        ACE_INET_Addr to;
        ACE_Time_Value sent;
        std::uint64_t order;
    };
    /// By number, and by the order they went.
    std::unordered_map<int, Proof> proofsAwaited_;
    std::map<std::uint64_t, int> proofOrder_;
    std::uint64_t nextProof_ = 0;
    /// When each IP last proved itself. A full table makes room by the standings that have run out.
    std::map<Ipv4, ACE_Time_Value> proven_;
};

}  // namespace velto
