#pragma once

#include <span>
#include <string>

#include "base/IPAndNetmask.h"
#include "peers/StunNode.h"

/// The longer control messages, as the dispatcher hands them to the client. Texts lie in the received buffer; one that
/// the message does not have is null.
namespace velto {

inline constexpr char kCoreVersion[] = "2.6.0";

struct LoginAnswer {
    const char* result;
    IPAndNetmask address;
    const char* code;
    int heartbeatInterval;
    const char* freeText;
    const char* ispIdentityCode;
    const char* externalIp;
    const char* externalPort;
    const char* routingFlag;
    const char* rank;
    const char* maxPacketRate;
};

struct KickOutNotice {
    const char* group;
    const char* user;
    const char* firstId;
    const char* secondId;
    const char* origin;
    const char* flag;
};

/// "IntroduceAck" or "ContactReq": the server describes another member.
struct Introduction {
    MemberDescription member;
    const char* localAddresses;
    const char* cryptParameters;
};

struct HelloMessage {
    /// Its public address is the datagram's source.
    MemberDescription member;
    bool lanMark;
    bool isProbe;
    bool isAnswer;
    const char* localAddresses;
};

/// A path id from this number on is a port of the datagram service.
inline constexpr int kFirstUserPort = 10;

/// A probe, or a datagram of the front end's.
struct PathTestMessage {
    const char* group;
    const char* source;
    const char* destination;
    const char* messageId;
    const char* pathId;
    /// Of a probe: the sender's server, and the sender's public address when a server has relayed it.
    const char* server;
    const char* externalAddress;
    std::string_view userData;
};

}  // namespace velto
