#pragma once

#include <ace/INET_Addr.h>

#include <span>

namespace velto {

/// Where a message socket delivers control messages.
class CMessageDispatcherBase {
public:
    virtual ~CMessageDispatcherBase() = default;

    /// The body ends with ";" and NUL. It may be changed in place, and is gone after the call.
    virtual void OnMessage(std::span<char> body) = 0;
    /// An acknowledgement that matched nothing pending at its sender. The owner of the messages may know that the
    /// sender speaks for another destination; the socket does not.
    virtual void OnUnmatchedAck(const ACE_INET_Addr& /*sender*/, int /*sequence*/) {}
    /// An acknowledgement of a frame that was pending at its sender: the sender receives what we send it.
    virtual void OnMatchedAck(const ACE_INET_Addr& /*sender*/) {}
};

}  // namespace velto
