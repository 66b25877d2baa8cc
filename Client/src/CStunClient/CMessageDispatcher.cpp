#include "CStunClient/CMessageDispatcher.h"

#include <algorithm>

#include "CStunClient/CStunClient.h"
#include "base/Log.h"
#include "base/Text.h"

namespace velto {
namespace {

template <std::size_t Count>
std::array<char*, Count> ReadFields(CMessageParser& parser) {
    std::array<char*, Count> fields{};
    for (char*& field : fields) field = parser.NextField();
    return fields;
}

bool AllFilled(std::initializer_list<const char*> fields) {
    return std::ranges::none_of(fields, IsNullOrEmpty);
}

void LowerCase(std::initializer_list<char*> fields) {
    std::ranges::for_each(fields, LowerCaseInPlace);
}

bool Begins(const char* field, char mark) {
    return field != nullptr && *field == mark;
}

enum class NameCase { Kept, Lowered };

/// Nothing when a required field is missing or an address is not dotted IPv4.
std::optional<Introduction> ReadIntroduction(CMessageParser& parser, NameCase nameCase) {
    const auto [user, virtualIp, externalIp, port, localAddresses, isp, server, crypt, version, mapped] =
        ReadFields<10>(parser);
    if (!AllFilled({user, virtualIp, externalIp, port})) return std::nullopt;
    const auto internal = Ipv4::Parse(virtualIp);
    const auto external = Ipv4::Parse(externalIp);
    if (!internal || !external) return std::nullopt;

    if (nameCase == NameCase::Lowered) LowerCaseInPlace(user);
    LowerCaseInPlace(crypt);
    const std::uint16_t mappedPort = PortValue(OrEmpty(mapped));
    const MemberDescription member{.name = user,
                                   .internal = *internal,
                                   .external = *external,
                                   .port = mappedPort != 0 ? mappedPort : PortValue(port),
                                   .mappedPort = mappedPort,
                                   .ispIdentityCode = OrEmpty(isp),
                                   .server = ParseEndpoint(OrEmpty(server)),
                                   .version = OrEmpty(version)};
    return Introduction{member, localAddresses, crypt};
}

}  // namespace

void CMessageDispatcher::OnMessage(std::span<char> body) {
    using Self = CMessageDispatcher;
    struct Handler {
        std::string_view name;
        void (Self::*handle)(CMessageParser&);
    };
    static constexpr Handler kHandlers[] = {
        {"AuthResult", &Self::AuthResult_func},
        {"ServerQuit", &Self::ServerQuitFunc},
        {"IntroduceNak", &Self::IntroduceNak_func},
        {"IntroduceAck", &Self::IntroduceAck_func},
        {"ContactReq", &Self::ContactReq_func},
        {"Hello", &Self::Hello_func},
        {"UserQuit", &Self::UserQuit_func},
        {"CryptPara", &Self::CryptPara_func},
        {"ServerHearBeat", &Self::ServerHearBeat_func},
        {"KickOutYou", &Self::KickOutYou_func},
        {"NetRTTTestAck", &Self::NetRTTTestAck_func},
        {"PathTest", &Self::PathTest_func},
        {"PathTestAck", &Self::PathTestAck_func},
        {"UpdateYourIPPort", &Self::UpdateYourIPPort_func},
        {"RequestPeerInfoByName", &Self::RequestPeerInfoByName_func},
        {"RequestPeerInfoByNameAck", &Self::RequestPeerInfoByNameAck_func},
    };

    if (client_.VirtualAddress().IsVirtual(IpOf(client_.Sender()))) return;
    CMessageParser parser(body);
    const char* name = parser.FirstField();
    if (name == nullptr) return;
    const auto* handler = std::ranges::find(kHandlers, name, &Handler::name);
    if (handler != std::end(kHandlers)) (this->*handler->handle)(parser);
}

void CMessageDispatcher::OnUnmatchedAck(const ACE_INET_Addr& sender, int sequence) {
    client_.OnUnmatchedAck(sender, sequence);
}

void CMessageDispatcher::OnMatchedAck(const ACE_INET_Addr& sender) {
    client_.OnMatchedAck(sender);
}

void CMessageDispatcher::AuthResult_func(CMessageParser& parser) {
    const auto [result, ip, netmask, code, heartbeat, text, unused, isp, externalIp, externalPort, routing, rank,
                rate] = ReadFields<13>(parser);
    if (!AllFilled({result, ip, netmask, code}) || !client_.IsFromMyServer()) return;
    LogDebug("Received auth result:AuthResult=%s,InternalIP=%s,LogInResultCode=%s!\n", result, ip, code);
    client_.AuthResult({result, IPAndNetmask(ip, netmask), code, DecimalValue(OrEmpty(heartbeat)), text, isp,
                        externalIp, externalPort, routing, rank, rate});
}

void CMessageDispatcher::ServerQuitFunc(CMessageParser& /*parser*/) {
    // Nothing that a stranger sends may fill the disk.
    if (client_.IsFromMyServer()) LogAlways("we are in ServerQuitFunc\n");
    client_.RxServerQuit();
}

void CMessageDispatcher::IntroduceNak_func(CMessageParser& parser) {
    const auto [target, reason, flag] = ReadFields<3>(parser);
    if (reason != nullptr && client_.IsFromMyServer()) client_.RxIntroduceNak(target, reason, flag);
}

void CMessageDispatcher::IntroduceAck_func(CMessageParser& parser) {
    if (!client_.IsFromMyServer()) return;
    if (const auto introduction = ReadIntroduction(parser, NameCase::Lowered)) client_.RxIntroduceAck(*introduction);
}

void CMessageDispatcher::ContactReq_func(CMessageParser& parser) {
    if (!client_.IsFromMyServer()) return;
    if (const auto introduction = ReadIntroduction(parser, NameCase::Kept)) client_.RxContactReq(*introduction);
}

void CMessageDispatcher::Hello_func(CMessageParser& parser) {
    const auto [user, virtualIp, lanMark, isp, replyMark, version, localAddresses, server] = ReadFields<8>(parser);
    const auto internal = Ipv4::Parse(OrEmpty(virtualIp));
    if (IsNullOrEmpty(user) || !internal) return;
    LowerCaseInPlace(user);
    const MemberDescription member{.name = user,
                                   .internal = *internal,
                                   .external = IpOf(client_.Sender()),
                                   .port = client_.Sender().get_port_number(),
                                   .ispIdentityCode = OrEmpty(isp),
                                   .server = ParseEndpoint(OrEmpty(server)),
                                   .version = OrEmpty(version)};
    client_.RxHello({member, Begins(lanMark, '1'), Begins(replyMark, '0'), Begins(replyMark, '1'), localAddresses});
}

void CMessageDispatcher::UserQuit_func(CMessageParser& parser) {
    if (const char* user = parser.NextField(); !IsNullOrEmpty(user)) client_.RxUserQuit(user);
}

void CMessageDispatcher::CryptPara_func(CMessageParser& parser) {
    const auto [group, sender, receiver, senderIp, keySize] = ReadFields<5>(parser);
    if (!AllFilled({group, sender, receiver, senderIp, keySize})) return;
    LowerCase({group, sender, receiver, keySize});
    client_.RxCryptParaMsg(sender, senderIp, receiver, keySize, parser);
}

void CMessageDispatcher::ServerHearBeat_func(CMessageParser& /*parser*/) {
    client_.OnServerHeartBeat();
}

void CMessageDispatcher::KickOutYou_func(CMessageParser& parser) {
    const auto [group, user, firstId, secondId, origin, flag] = ReadFields<6>(parser);
    if (!AllFilled({group, user, firstId, secondId, origin, flag})) return;
    LowerCase({group, user, firstId, secondId, origin, flag});
    client_.RxServerKickMeOut({group, user, firstId, secondId, origin, flag});
}

void CMessageDispatcher::NetRTTTestAck_func(CMessageParser& parser) {
    LogDebug("This is in NetRTTTestAck_func\n");
    const auto [mark, probeId, host] = ReadFields<3>(parser);
    OnNetRTTTestAck(mark, probeId, host, client_.Sender());
}

void CMessageDispatcher::PathTest_func(CMessageParser& parser) {
    LogDebug("This is in PathTest_func\n");
    const auto [group, destination, source, messageId, pathId] = ReadFields<5>(parser);
    if (!AllFilled({group, source, messageId, pathId})) return;
    LowerCase({group, destination, source, messageId, pathId});
    PathTestMessage message{group, source, destination, messageId, pathId, nullptr, nullptr, {}};

    if (DecimalValue(pathId) >= kFirstUserPort) {
        const std::span<char> rest = parser.RestOfBuffer();
        if (rest.size() < kFrameEnd.size()) return;
        message.userData = {rest.data(), rest.size() - kFrameEnd.size()};
    } else {
        const auto [server, filler, externalAddress] = ReadFields<3>(parser);
        message.server = server;
        message.externalAddress = externalAddress;
    }
    client_.ProcessPathTest(message);
}

void CMessageDispatcher::PathTestAck_func(CMessageParser& parser) {
    LogDebug("This is in PathTestAck_func\n");
    const auto [group, prober, user, messageId, pathId] = ReadFields<5>(parser);
    if (!AllFilled({group, user, messageId, pathId})) return;
    LowerCase({group, user, messageId, pathId});
    client_.ProcessPathTestAck(group, user, messageId, pathId);
}

void CMessageDispatcher::UpdateYourIPPort_func(CMessageParser& parser) {
    const auto [group, user, ip, port] = ReadFields<4>(parser);
    if (!AllFilled({group, user, ip, port})) return;
    LowerCase({group, user, ip, port});
    client_.UpdateMyExtIPPort(group, user, ip, port);
}

void CMessageDispatcher::RequestPeerInfoByName_func(CMessageParser& parser) {
    LogDebug("This is in RequestPeerInfoByName_func\n");
    const auto [group, user] = ReadFields<2>(parser);
    if (AllFilled({group, user})) client_.ProcessRequestPeerInfoByName(group, user);
}

void CMessageDispatcher::RequestPeerInfoByNameAck_func(CMessageParser& parser) {
    LogDebug("This is in RequestPeerInfoByNameAck_func\n");
    const auto [group, user, virtualIp, externalIp, externalPort, id] = ReadFields<6>(parser);
    if (AllFilled({group, user, externalIp, externalPort, id})) client_.SetMyRegSrvID(group, user, id);
}

}  // namespace velto
