#pragma once

#include "wire/CMessageDispatcherBase.h"
#include "wire/CMessageParser.h"

namespace velto {

class CStunClient;

/// Finds a control message's handler by its name. Each handler reads the fields, drops a message that lacks a required
/// one, and calls the client.
class CMessageDispatcher final : public CMessageDispatcherBase {
public:
    explicit CMessageDispatcher(CStunClient& client) : client_(client) {}

    void OnMessage(std::span<char> body) override;
    void OnUnmatchedAck(const ACE_INET_Addr& sender, int sequence) override;
    void OnMatchedAck(const ACE_INET_Addr& sender) override;

private:
    void AuthResult_func(CMessageParser& parser);
    void ServerQuitFunc(CMessageParser& parser);
    void IntroduceNak_func(CMessageParser& parser);
    void IntroduceAck_func(CMessageParser& parser);
    void ContactReq_func(CMessageParser& parser);
    void Hello_func(CMessageParser& parser);
    void UserQuit_func(CMessageParser& parser);
    void CryptPara_func(CMessageParser& parser);
    void ServerHearBeat_func(CMessageParser& parser);
    void KickOutYou_func(CMessageParser& parser);
    void NetRTTTestAck_func(CMessageParser& parser);
    void PathTest_func(CMessageParser& parser);
    void PathTestAck_func(CMessageParser& parser);
    void UpdateYourIPPort_func(CMessageParser& parser);
    void RequestPeerInfoByName_func(CMessageParser& parser);
    void RequestPeerInfoByNameAck_func(CMessageParser& parser);

    CStunClient& client_;
};

}  // namespace velto
