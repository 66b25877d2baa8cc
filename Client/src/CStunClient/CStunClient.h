#pragma once

#include <condition_variable>
#include <optional>
#include <set>

#include "CStunClient/CReceiverSlot.h"
#include "CStunClient/CStunBase.h"
#include "CStunClient/Messages.h"
#include "CStunClient/Status.h"
#include "base/CEtherFrame.h"
#include "hostnet/CRouteManager.h"
#include "hostnet/CTapDevice.h"
#include "hostnet/ClientMapping.h"
#include "index/CIndexClient.h"
#include "peers/CPathTestState.h"
#include "peers/CQuestionDesk.h"
#include "wire/CMessageParser.h"

namespace velto {

/// Makes the next "Register" of this process say that it is a first login.
void MarkFirstLogin();

/// One login of one user. It is at work when its constructor returns: it has begun to look for a server.
///
/// The operations are grouped by the source that holds them. Those that are not marked otherwise run inside the event
/// step, under the client's lock.
class CStunClient final : public CStunBase, public IIndexOwner, public ITapOwner, public IRouteOwner {
public:
    explicit CStunClient(const std::string& registryPath);
    /// Says goodbye, undoes the changes to the host and waits for the client's threads. The loop must have ended.
    ~CStunClient() override;

    // ---- For any thread; each takes the lock if it needs it ----

    ClientStatus Status() const { return status_; }
    bool IsContactingIndexServer() const { return indexContactFlag_; }
    /// 0 when a status change was taken from the count of those not yet waited for, -1 when the time ran out.
    int WaitStatusChange(std::chrono::milliseconds limit);
    /// Ends every such wait, now and later.
    void DestroyStatusSemaphore();

    std::map<std::string, StunNode> CopyConnectedMembers();
    /// Null when the port is open already.
    std::shared_ptr<CReceiverSlot> OpenUserPort(int port);
    /// False when the port is not open with that slot.
    bool CloseUserPort(int port, const CReceiverSlot& slot);
    /// False when nothing was sent.
    bool SendUsrData(int port, const char* peer, std::string_view data);

    std::unique_lock<std::recursive_mutex> Lock() override { return std::unique_lock(lock_); }
    int GetConnectedMembers(ConnectedMembers* copy) override;
    void SetConnectedMembers(const ConnectedMembers& members) override;
    void SendServerLinkPkt(CRttSampleSet& probes, const std::string& host, std::uint16_t port) override;
    void RefreshLocalListenPort() override;
    void IndexServerContactResult(const std::string& code, const std::string& server, const std::string& port) override;

    void InjectIpPacket(CBiDirectionString* packet, Ipv4 gateway) override;
    std::string CopyVirtualIP() override;
    bool ChoosesGateways() const override { return settings_->EnableStaticIP != 0; }
    void ForEachMember(const std::function<void(const MemberAddresses&)>& visit) override;

    // ---- For the socket and the adapter ----

    const IPAndNetmask& VirtualAddress() const override { return virtualAddress_; }
    void ProcessDataMsg(std::unique_ptr<CPacketBuffer> frame, const ACE_INET_Addr& sender) override;
    void msg_tx_error_dealer(const ACE_INET_Addr& destination) override;
    const std::string& AdapterId() const override { return settings_->DeviceID; }
    bool UsesStaticAddress() const override { return settings_->EnableStaticIP == 1; }
    void ProcessTapFrame(CBiDirectionString& frame) override;
    void OnAdapterOpenFailed() override;

    // ---- For the dispatcher ----

    /// The source of the message that is being handled.
    const ACE_INET_Addr& Sender() const { return socket_->CurrentSender(); }
    bool IsFromMyServer() const;

    void AuthResult(const LoginAnswer& answer);
    /// The server's heartbeat changes nothing: a lost server shows in our own reliable messages.
    void OnServerHeartBeat() {}
    void UpdateMyExtIPPort(const char* group, const char* user, const char* ip, const char* port);
    void SetMyRegSrvID(const char* group, const char* user, const char* id);
    void RxServerQuit();
    void RxServerKickMeOut(const KickOutNotice& notice);
    void RxIntroduceAck(const Introduction& introduction);
    void RxContactReq(const Introduction& introduction);
    void RxIntroduceNak(const char* target, char* reason, const char* flag);
    void RxUserQuit(const char* user);
    void ProcessRequestPeerInfoByName(char* group, char* user);
    void RxHello(const HelloMessage& hello);
    void ProcessPathTest(const PathTestMessage& message);
    void ProcessPathTestAck(const char* group, const char* user, const char* messageId, const char* pathId);
    void RxCryptParaMsg(const char* sender, const char* senderIp, const char* receiver, const char* keySize,
                        CMessageParser& numbers);
    /// For an acknowledgement that matched nothing pending at its sender.
    void OnUnmatchedAck(const ACE_INET_Addr& sender, int sequence);
    void OnMatchedAck(const ACE_INET_Addr& sender);
    /// Whether the IP has shown lately that it receives what we send it.
    bool IsProven(Ipv4 ip) const { return questions_.IsProven(ip); }

private:
    /// Names the operation in whose words a refusal is logged.
    struct Caller {
        Caller(const char* name, unsigned atLine = __builtin_LINE(), const char* inFile = __builtin_FILE())
            : function(name), line(atLine), file(inFile) {}
        const char* function;
        unsigned line;
        const char* file;
    };
    enum class Force { No, Yes };
    enum class Introduce { ByIP, ByName };
    enum class HelloKind { Probe, Answer };
    enum class Road { Direct, OwnServer, PeerServer };
    /// Whose voice a datagram under a member's name is, by the road it came: a server's carries and keeps the member
    /// alive; only the member's own moves it. None is anyone's.
    enum class Voice { None, Server, Own };
    /// Whether an answer to an unproven sender carries a proof, which its acknowledgement makes his IP's.
    enum class Proof { None, Carried };
    /// Who told of a member: the server's word, or only the member's own Hello, which anyone can send.
    enum class Told { ByServer, ByHello };
    using ServerInfo = std::optional<ACE_INET_Addr>;
    using CRegServerRecord = ACE_INET_Addr;
    /// What the server last said of where a member is, and when.
    struct WordOnMember {
        Ipv4 publicIp;
        ACE_Time_Value time;
    };

    // CStunClient.cpp
    void Init();
    void StartPeriodicTimers();
    void LeaveTheNetwork();
    bool IsMe(std::string_view group, std::string_view user) const;

    // Status.cpp
    /// 0 when the action is allowed in the present status, else -1.
    int change_status(StatusAction action, OnServerLost onServerLost = OnServerLost::FindAnother);
    bool ApplyOrReport(StatusAction action, const Caller& caller,
                       OnServerLost onServerLost = OnServerLost::FindAnother);
    bool CheckOnline();
    int ShouldStop() const override;
    void ReleaseStatusSemaphore();
    ACE_INET_Addr MyServer() const;
    bool IsMyServersIp(const ACE_INET_Addr& address) const;
    /// Sends when online, or when forced, and the server is known; else -1, and the message is not kept. A reliable
    /// message gives the number of its frame, or of its last slice.
    int SendMsgToServer(CBiDirectionString& body, FrameType type, Force force = Force::No);
    int SendToServerAddress(CBiDirectionString& body, FrameType type);

    // Login.cpp
    void SendLoginMsgToSrv();
    void DeleteLoginTimer(const Caller& caller);
    void LoginTimeout();
    void OnLoginSucceeded(const LoginAnswer& answer);
    void OnLoginFailed(const LoginAnswer& answer);
    void TakeServiceLevel(const LoginAnswer& answer);
    void BringUpAdapter(bool sameAddress);
    void StartRoutingTables();
    void SetMyExtIPPort(const char* ip, const char* port);
    bool UsesPortMapping() const;
    void MapListenPortByUPnP();
    void SendHeartBeatMsg();
    void SendRefreshHeartBeat();
    void SendHeartBeat(FrameType type, bool refresh);
    void RouteRefreshTimer();
    static std::string GetGatewayIP();
    static std::string GetLocalLanID();

    // Fallback.cpp
    void ServerQuit();
    void LogServerQuitEvent(const Caller& caller) const;
    void ContactIndexServer();
    static void ResetIndexTries();
    void RestoreDefaultRoute();
    void OnIndexError(const std::string& code);
    std::chrono::milliseconds AdoptServer(const std::string& server, const std::string& port);
    std::chrono::milliseconds OnNobodyAnswered();
    void ScheduleLogin(std::chrono::milliseconds delay);
    void ReLoginThread();
    void OnDirectSendFailed(const CGroupMemberList& group, const ACE_INET_Addr& destination);
    void KickOutRefreshTimer();
    void SendUserQuitMsgToSrv();
    void SendUserQuitToPeers();

    // Members.cpp
    StunNode* FindStunNodeByName(std::string_view user) const;
    StunNode* FindStunNodeByIP(Ipv4 internal) const;
    bool HasGroup(std::string_view name) const;
    void ResetGroup(const std::string& name);
    void RemoveGroup(const std::string& name);
    void CreateStunNode(const MemberDescription& description, const std::optional<CCryptogram>& crypt = {},
                        Told told = Told::ByServer);
    void ReIntroducePeer(const std::string& user);
    void ForgetAllMembers();
    void MoveKeptRoute(Ipv4 to, Ipv4 from);
    void MoveMember(StunNode& member, const ACE_INET_Addr& address);
    /// False when the datagram came by none of the member's roads, and is to be dropped.
    bool TakeTrafficFrom(StunNode& member, const char* user, const ACE_INET_Addr& sender);
    void LogIfRelayedByMyServer(const char* user, const ACE_INET_Addr& sender) const;
    void NoteDirectContact(StunNode& member, const ACE_INET_Addr& sender, const ACE_Time_Value& now = platform::Now());
    void DumpLocalCache();

    // Introduction.cpp
    /// The request's frames, when it went out.
    std::optional<QuestionFrames> SendIntroduceReq(const std::string& target, Introduce by);
    bool IsAnotherMember(const MemberDescription& member) const;
    void Meet(const Introduction& introduction, const std::optional<CCryptogram>& crypt);
    std::optional<CCryptogram> SendContactAckNak(const Introduction& introduction, bool agree);
    void ReIntroduceTimer(const std::string& user);
    void SendRequestPeerInfoByName(FrameType type);
    /// The local port and the host's addresses, as the settings gave them lately.
    const std::string& LocalAddressList();
    std::string MappingPortText() const;

    // MemberRoads.cpp
    Voice VoiceOf(const StunNode& member, const ACE_INET_Addr& sender) const;
    Voice TakeVoice(StunNode& member, const ACE_INET_Addr& sender);
    void NoteOwnPort(StunNode& member, std::uint16_t port);
    /// For a datagram under the member's name that came by none of its roads.
    void DoubtWhereMemberIs(StunNode& member);
    /// Asks the server about a name for the datagram that is being handled, as the question desk allows. True when a
    /// request went out.
    bool AskDrawnAbout(const std::string& user);
    bool AskDrawn(const CQuestionDesk::Drawn& question);
    /// For a probe by one of the member's roads that names the server it is registered with.
    void DoubtMembersServer(StunNode& member, const ACE_INET_Addr& named);
    void HearServerOfWord(const std::string& user, Ipv4 server);
    void ForgetOldQuestions();
    void ForgetWhatWasAsked();
    void NoteHeard(StunNode& member, const ACE_Time_Value& now = platform::Now());
    void NoteHeardFromConfirmed(StunNode& member, const ACE_Time_Value& now);
    void RememberWord(const std::string& user, Ipv4 publicIp);
    void ForgetOldWords();
    /// Null when the server has not told of the name in a while.
    const WordOnMember* RecentWordOn(std::string_view user) const;
    bool MayCarryWithoutNode(std::string_view user, const ACE_INET_Addr& sender) const;
    bool WordCarriesDespiteHello(const StunNode& member, std::string_view user, const ACE_INET_Addr& sender) const;
    void FollowSecondLine(StunNode& member, Ipv4 seenAt);
    bool IsSomebodysName(std::string_view user) const;
    /// For a received datagram under a name that has no node, or only one that a Hello made.
    void AskAboutNameWithoutNode(const std::string& user);
    /// For a node that only a Hello made.
    void AskAboutNodeByHello(const std::string& user, Ipv4 internal);
    void ListMember(const std::string& internal, const std::string& user);
    /// For an answer to a sender that nothing proves, such as a name without a node. False, and nothing is sent, when
    /// it is too large.
    bool AnswerUnproven(const ACE_INET_Addr& destination, CMessageBuilder& answer, Proof proof);
    bool SendProof(const ACE_INET_Addr& destination, CMessageBuilder& answer);
    void TakeAckForMappedPort(const ACE_INET_Addr& sender, int sequence);
    void HoldAck(StunNode& member, std::uint16_t port, int sequence);

    // Hello.cpp
    int SendHello(const ACE_INET_Addr& destination, bool lanMark, HelloKind kind);
    bool MayGreet(const ACE_INET_Addr& destination) const;
    CMessageBuilder HelloTo(bool lanMark, HelloKind kind, std::string_view localAddresses,
                            std::string_view server) const;
    void AnswerUnprovenHello(bool lanMark);
    /// From a list of a port and dotted addresses.
    static std::vector<ACE_INET_Addr> LanAddressesOf(const char* localAddresses);
    void GreetNewMember(const MemberDescription& member, const char* localAddresses);
    void SendHelloBurst(Ipv4 external, std::uint16_t port, const std::vector<ACE_INET_Addr>& lan);
    void NoteHelloFrom(StunNode& member, const HelloMessage& hello, Voice voice);
    void AdmitByHello(const HelloMessage& hello);
    static bool IsPrivateIP(Ipv4 address);
    void KeepAlivePeers();
    void CheckPeerServerPath(StunNode& member);

    // PathTests.cpp
    std::string NextMsgID();
    void AddPathTestPeer(const std::string& user, bool withPeerServer);
    void RemovePathTestPeer(const std::string& user);
    void ResetPathTestTable();
    void PathTestTimer();
    void ProbeNextPath(StunNode& member, CPathTestState& state, const ACE_Time_Value& now);
    std::optional<ACE_INET_Addr> FirstHopOf(std::string_view pathId, const StunNode& member) const;
    int SendProbe(const ACE_INET_Addr& firstHop, const StunNode& member, std::string_view messageId,
                  std::string_view pathId, std::size_t fillerSize);
    void ChoosePath(StunNode& member, CPathTestState& state, const ACE_Time_Value& now);
    /// Whether the answer came by a road that its probe could have come back by.
    bool CarriesAnswerOf(StunNode& member, std::string_view pathId);
    /// Null while the path to the member is not measured.
    CRttSampleSet* ProbesOf(std::string_view user, std::string_view pathId);
    void RecordProbeAnswer(const char* user, const char* messageId, const char* pathId);
    void AnswerProbe(const PathTestMessage& probe, const StunNode* member);
    void LearnFromProbe(StunNode& member, const PathTestMessage& probe, Voice voice);
    void GreetSecondLine(StunNode& member, const char* externalAddress);

    // UserData.cpp
    CMessageBuilder UserDataMessage(std::string_view peer, int port, std::string_view data) const;
    void RouteLocalUserData(const PathTestMessage& message, int port);
    void SendUserDataOn(Road road, CMessageBuilder message, const StunNode& member);
    void SendUserDataByReach(CMessageBuilder message, const StunNode& member, bool twice);
    void DeliverUserData(const PathTestMessage& message, int port);

    // DataPath.cpp
    int ProcessArpRequest(const CEtherFrame& view);
    int ProcessUnicastPacket(const CEtherFrame& view, CBiDirectionString& frame);
    bool MayBeAMember(Ipv4 destination) const;
    void SendFrameToMember(CBiDirectionString& frame, Ipv4 destination, StunNode& member);
    void SendFrameToStranger(CBiDirectionString& frame, Ipv4 destination);
    bool IsSteered(const StunNode& member) const;
    std::optional<Road> ChosenRoad(const StunNode& member) const;
    std::optional<Road> RoadByReach(const StunNode& member) const;
    static Road RelayRoad(const StunNode& member);
    void SendFrameOn(Road road, CBiDirectionString& frame, Ipv4 destination, const StunNode& member);
    void ForceForwardToNode(CBiDirectionString& frame, Ipv4 destination, StunNode& member);
    void ForceForwardByMyServer(CBiDirectionString& frame, Ipv4 destination);
    bool AppendDataTrailer(CBiDirectionString& frame, StunNode* member);
    void ForwardByMyServer(CBiDirectionString& frame, Ipv4 destination);
    void ForwardByPeerServer(CBiDirectionString& frame, Ipv4 destination, const ServerInfo& server);
    bool PrepareRelay(CBiDirectionString& frame, Ipv4 destination);
    bool CheckPktRate(const ACE_Time_Value& now, int byteCount, int& newLevel) const;
    int SendMsgToPeerServer(CBiDirectionString& body, FrameType type, const ServerInfo& server);
    StunNode* IdentifySender(const char* user, const CPacketBuffer& body) const;
    bool Decrypt(CPacketBuffer& body, StunNode* member, int declaredLength);
    void AskForNewKeys(const StunNode* member);
    void WriteToAdapter(std::unique_ptr<CPacketBuffer> frame);

    // KeyAgreement.cpp. The first two give the cryptogram for the member's new node, if there is to be one.
    std::optional<CCryptogram> AgreeAfterIntroduceAck(const Introduction& introduction);
    std::optional<CCryptogram> AgreeInContactAck(const Introduction& introduction, std::string& parameters);
    bool LeadsAgreementWith(std::string_view user) const;
    CMessageBuilder CryptParaMessage(std::string_view user, const KeyTexts& numbers) const;
    void SendCryptPara(const StunNode& member, const KeyTexts& numbers);
    void OfferKey(StunNode& member, const char* memberIp);
    void ConfirmKey(StunNode& member, const char* memberIp, const KeyTexts& theirs);
    void AnswerOffer(StunNode& member, const char* memberIp, const KeyTexts& theirs);

    std::atomic<ClientStatus> status_ = OFFLINE_STATUS;
    struct {
        std::mutex mutex;
        std::condition_variable changed;
        unsigned count = 0;
        bool destroyed = false;
    } statusSemaphore_;

    // The way to a server.
    std::unique_ptr<CIndexClient> indexClient_;
    std::atomic<bool> indexContactFlag_ = false;
    int loginTimerId_ = 0;
    bool loginNoticeShown_ = false;
    ACE_Time_Value lastHeartbeat_;

    // What the last login told.
    CRegServerRecord regServerRecord_ = MakeEndpoint({}, 0);
    IPAndNetmask virtualAddress_;
    std::string externalIp_;
    std::uint16_t externalPort_ = 0;
    /// Which of the ports that it was known by the router maps; its own commands keep it.
    std::shared_ptr<ClientMapping> portMapping_ = std::make_shared<ClientMapping>();
    std::string MyRegSrvID;
    std::string ISPIdentityCode{kUnknownIsp};
    /// 1 or less: direct only. 2: relays and path tests too. 3 or more: the path tests steer the frames.
    std::uint8_t MyRank = 2;
    /// Relayed bits per millisecond; 0 or less is no limit.
    int MyMaxPktRate = 0;

    // The members. My group is null only while the client is being destroyed.
    CGroupMemberList* myGroup_ = nullptr;
    ConnectedMembers connectedMembers_;
    /// The names of the connected members, beside their table by virtual address.
    std::multiset<std::string, std::less<>> listedNames_;
    /// The public address that the server last gave for each name; it outlives the nodes.
    std::map<std::string, WordOnMember, std::less<>> wordsOnMembers_;
    /// What others' datagrams make us ask the server, and the introductions that we wait for.
    CQuestionDesk questions_{[this](const QuestionFrames& frames) {
        return socket_ != nullptr && socket_->AwaitsAcknowledgement(frames.server, frames.first, frames.last);
    }};
    /// A proof that could not be numbered is told of once.
    bool proofFailureTold_ = false;
    std::map<std::string, CPathTestState, std::less<>> pathTests_;
    struct LocalAddresses {
        std::string list;
        std::uint16_t port = 0;
        std::optional<ACE_Time_Value> read;
    } localAddresses_;
    unsigned nextMessageId_ = 0;

    // The frames' road.
    static constexpr int kRelayBucketBits = 40960;
    const std::string dataHeader_;
    const std::string relayHeader_;
    /// Kept because making such an address for every frame shows in the throughput.
    ACE_INET_Addr lastDirectTarget_ = MakeEndpoint({}, 0);
    int relayLevel_ = 0;
    ACE_Time_Value relayTime_ = platform::Now();
    std::unique_ptr<CTapDevice> adapter_;
    CRouteManager routes_;
    std::map<int, std::shared_ptr<CReceiverSlot>> userPorts_;
};

}  // namespace velto
