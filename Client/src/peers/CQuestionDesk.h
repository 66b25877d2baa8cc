#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
/// Anyone can send us a datagram under any name, and each question that it draws costs our server an answer and
/// takes a place in the one reliable queue to it, which our own heartbeats, requests and acknowledgements share. So
/// the desk holds every question that a received datagram draws to these rules:
///   - a name is asked about at most once a minute, whichever datagram draws it;
///   - questions about names that the server has not told of lately share a few a second for the whole client,
///     taken in turn by the IP addresses whose datagrams draw them, each IP at most one a second; our server's own
///     datagrams stay outside the share;
///   - only a few drawn questions await the server's acknowledgement at once, so that our own messages never wait
///     behind more.
/// A question that a rule holds back is not sent; the next datagram may draw it again. Only a question that went out
/// is stamped. Our own frames' requests, the front end's, repairs and the server's word pass the pending
/// introductions alone.
///
/// The owner's lock guards it; its time is the platform clock's.
class CQuestionDesk {
public:
    /// Whether the server has not yet acknowledged every frame of a question.
    using AcknowledgementTest = std::function<bool(const QuestionFrames&)>;
    /// Sends a question; nothing when it did not go.
    using Sender = std::function<std::optional<QuestionFrames>()>;

    /// A question that a received datagram draws.
    struct Drawn {
        std::string_view name;
        /// Whose datagram drew it.
        Ipv4 by;
        /// False for our server's datagrams and for names that it told of lately.
        bool shared = true;
    };

    static constexpr auto kNamePause = 60s;
    static constexpr double kSharedPerSecond = 3;
    static constexpr double kSharedBurst = 3;
    static constexpr auto kTurnOfOneIp = 1s;
    static constexpr std::size_t kMostAwaitingAcknowledgement = 4;
    static constexpr auto kOwnInfoPause = 1s;
    /// A target is not asked for again until the next purge after this time.
    static constexpr auto kIntroductionPause = 10000ms;
    /// Of these, names that nobody vouches for get half.
    static constexpr std::size_t kMostPendingIntroductions = 2048;

    explicit CQuestionDesk(AcknowledgementTest awaitsAcknowledgement);

    /// Sends the question through `send` when every rule allows, and stamps it when it went. True when it went.
    bool AskDrawn(const Drawn& question, const Sender& send);

    /// Whether an introduction for the target may be asked for now: it is not pending, and there is room for it.
    /// `needsNoRoom` tells whether the target is somebody's, which a full table still lets in; it is asked only when
    /// the table is full.
    bool MayIntroduce(std::string_view target, bool byName, const std::function<bool()>& needsNoRoom) const;
    bool IsPending(std::string_view target) const { return pendingIntroductions_.contains(target); }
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

    /// For the periodic purge.
    void ForgetOld();
    /// After a login every member is introduced anew: what was asked about names no longer holds. The share and the
    /// questions that await acknowledgement stay: they are the server's load, which a login does not lighten.
    void ForgetNamesAsked();

    /// A proof went out to `to` under `number`: an answer to an unproven sender, as a reliable frame sent once.
    void NoteProofSent(int number, const ACE_INET_Addr& to);
    /// For an acknowledgement that matched nothing pending. True when it proved its sender's IP: a proof of that number
    /// went to exactly that IP and port a few seconds ago at most, and it was not yet taken (each proof counts once).
    bool TakeProof(const ACE_INET_Addr& from, int number);
    /// Whether the IP has proven lately (some minutes after its last proof) that it receives what we send it.
    bool IsProven(Ipv4 ip) const;

private:
    struct Waiting {
        std::uint64_t place;
        ACE_Time_Value lastAsked;
    };

    bool ShareAllows(Ipv4 by, const ACE_Time_Value& now);
    void TakeShare(Ipv4 by, const ACE_Time_Value& now);
    void TakeTurn(Ipv4 by, const ACE_Time_Value& now);
    double SharedLeft(const ACE_Time_Value& now);
    void JoinLine(Ipv4 by, const ACE_Time_Value& now);
    bool IsStale(const Waiting& waiting, const ACE_Time_Value& now) const;
    static bool IsAsking(const Waiting& waiting, const ACE_Time_Value& now);
    void ForgetAcknowledged();

    AcknowledgementTest awaitsAcknowledgement_;
    NamePace namesAsked_;
    struct {
        double left = kSharedBurst;
        ACE_Time_Value time;
    } shared_;
    /// When each IP last had its turn; kept for a turn's length, so the share's rate bounds it.
    std::map<Ipv4, ACE_Time_Value> turns_;
    /// The IPs that found no question left, in the order they came; by IP and by place.
    std::map<Ipv4, Waiting> waiting_;
    std::map<std::uint64_t, Ipv4> line_;
    std::uint64_t nextPlace_ = 0;
    std::vector<QuestionFrames> awaiting_;
    std::map<std::string, ACE_Time_Value, std::less<>> pendingIntroductions_;
    struct ServerInDoubt {
        /// The server that a probe named and that we asked about.
        Ipv4 asked;
        /// The server that the server's word named when we asked.
        Ipv4 told;
    };
    std::map<std::string, ServerInDoubt, std::less<>> serversInDoubt_;
    std::optional<ACE_Time_Value> ownInfoAsked_;

    // Proofs. A host that sees none of our traffic cannot guess a proof's number, so only one that receives what we
    // send it can acknowledge it.
    struct PendingProof {
        ACE_INET_Addr to;
        ACE_Time_Value sent;
        /// Its key among the proofs by age.
        std::uint64_t order;
    };
    void DropOldestProof();
    void ForgetExpiredProven(const ACE_Time_Value& now);
    /// By number, and by age.
    std::map<int, PendingProof> proofs_;
    std::map<std::uint64_t, int> proofsByAge_;
    std::uint64_t nextProofOrder_ = 0;
    /// When each IP last proved itself.
    std::map<Ipv4, ACE_Time_Value> proven_;
};

}  // namespace velto
