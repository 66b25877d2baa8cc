#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GatewayTexts.h"
#include "platform/Descriptor.h"

namespace velto::test {

struct Reply {
    enum class Then { Close, StayOpen, Drip, Flood };

    std::string bytes;
    Then then = Then::Close;
};

struct GatewayScript {
    struct Datagram {
        std::string from;
        std::string bytes;
    };

    /// Sent, in this order, to whoever searches.
    std::vector<Datagram> searchAnswers{{"192.168.1.1", SearchAnswer()}};
    Reply description{kDescription};
    /// Answers the n-th SOAP request, counted from 0.
    std::function<Reply(int)> action = [](int) { return Reply{kAccepted}; };
};

/// A router at 192.168.1.1:5431, on loopback. It serves one request at a time and keeps all that it was sent.
class ScriptedGateway {
public:
    explicit ScriptedGateway(GatewayScript script = {});
    ~ScriptedGateway();

    std::vector<std::string> Searches() const;
    std::vector<std::string> Requests() const;

private:
    void Serve();
    void AnswerSearch();
    void AnswerRequest();

    const GatewayScript script_;
    platform::Descriptor searchSocket_;
    platform::Descriptor listener_;
    std::vector<platform::Descriptor> keptOpen_;
    int actions_ = 0;

    mutable std::mutex lock_;
    std::vector<std::string> searches_;
    std::vector<std::string> requests_;

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/// Waits for the command that lists, if one runs, and makes the process forget what earlier commands left.
void ResetUpnpState();

}  // namespace velto::test
